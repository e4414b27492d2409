/*
 * Parses argument vectors with CommandLine and checks which ones are refused with the syntax code,
 * and what the parsed model then holds. Covered are option spellings and values, the command text
 * built from everything after its start, the settings implied by -http and -silent, help as the
 * default activity, and the point at which the security-level step runs. Option's name rendering
 * and matching and the option table's rows are checked on their own. Each parse takes a callback
 * that acts as that step.
 */
#include "CLICommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "CLIException.h"
#include "CodeOf.h"

using RIDAVIZ::Client::ArgumentVector;
using RIDAVIZ::Client::CommandLine;
using RIDAVIZ::Client::Option;
using RIDAVIZ::Testing::codeOf;

namespace {

// Prepends the program name, so index 0 is "ridaviz" and user arguments start at 1, as the
// sensitive-index and refusal-position checks count them.
ArgumentVector argv(std::initializer_list<const char*> args) {
  ArgumentVector result{"ridaviz"};
  result.insert(result.end(), args.begin(), args.end());
  return result;
}

// 0 when parsing succeeds, else the code of the CLIException.
int parseCode(CommandLine& commandLine, const ArgumentVector& args) {
  // Parses with a step that does nothing. codeOf's -1, which the cases below also read as parsing,
  // becomes 0.
  const int code = codeOf([&] { commandLine.parse(args, [](const CommandLine&) {}); });
  return code == -1 ? 0 : code;
}

// The CLIException code every rejected command line in these tests carries.
const int kSyntax = 0x1000018;

}  // namespace

TEST(CommandLine, RejectedArgumentVectors) {
  const std::vector<ArgumentVector> cases = {
      argv({"-de", "x"}),  // -destination and -default
      argv({"-ce"}),       // four certificate options
      argv({"-cert"}),
      argv({"--"}),  // matches nothing, no valid command start
      argv({"-"}),
      argv({"1abc"}),  // command must start with a letter or "/"
      argv({"'show"}),
      argv({"/net/if\""}),
      argv({""}),
      argv({"-version", "-certList"}),  // two activities
      argv({"-h", "/net/if", "show"}),  // help topic, then a command
      argv({"-sslPolicy", "Accept", "show"}),
      argv({"-sslPolicy", "never", "show"}),
      argv({"-UPLOAD", "-f", "a", "t"}),  // selected case-blind, then rejected as typed
      argv({"-upload"}),
      argv({"-upload", "-f", "a", "t", "-version"}),  // the switch swallows the rest: no value for it
      argv({"-upload", "-f", "a", "t", "run", "extra"}),
      argv({"-download", "t", "-upload"}),
      argv({"9net", "show"}),
      argv({"-version", "-h"}),
      argv({"-UPLOAD", "-h"}),
      argv({"-upload", "-h", "x"}),
      argv({"-upload", "target"}),
      argv({"-upload", "-f", "file.txt", "target", "-help"}),
      argv({"-download", "-f"}),
      argv({"-upload", "-h", "-download", "-h"}),
  };
  for (const ArgumentVector& args : cases) {
    CommandLine commandLine;
    std::string joined;
    // Brackets each argument so empty and space-holding ones show in a failure message.
    for (const std::string& a : args) joined += "[" + a + "]";
    EXPECT_EQ(parseCode(commandLine, args), kSyntax) << joined;
  }
}

// The security-level step sees the model once its one activity is chosen and the implied settings
// are applied, and before the remaining values are checked; a second activity stops the run first.
TEST(CommandLine, SecurityLevelStepRunsOnceTheActivityIsChosen) {
  const struct {
    ArgumentVector args;
    int steps;
    int code;  // -1: parses
  } cases[] = {
      {argv({"--securityLevel", "low"}), 1, -1},
      {argv({"--getSecurityLevel"}), 1, -1},
      {argv({"-silent", "show"}), 1, -1},
      {argv({"--securityLevel", "low", "-version"}), 0, kSyntax},
      {argv({"--securityLevel", "low", "-sslPolicy", "never"}), 1, kSyntax},
  };
  for (const auto& c : cases) {
    CommandLine commandLine;
    int steps = 0;
    std::string policySeen;
    int code = codeOf([&] {
      // Counting calls shows whether parse reached the step, and reading SslPolicy inside it shows
      // which settings were already in place.
      commandLine.parse(c.args, [&](const CommandLine& model) {
        ++steps;
        policySeen = model.getValue(CommandLine::SslPolicy);
      });
    });
    EXPECT_EQ(steps, c.steps) << c.args[1];
    EXPECT_EQ(code, c.code) << c.args[1];
    // With -silent and no -sslPolicy, the step already sees the implied reject policy.
    if (c.args[1] == "-silent") {
      EXPECT_EQ(policySeen, "reject");
    }
  }
}

// By the cases, an offset is "auto" in lower case, or an optional single sign, hours 0 to 13 in
// one or two digits, and optional two-digit minutes of 00, 30 or 45. Surrounding spaces and
// newlines are refused.
TEST(CommandLine, GmtOffsetValues) {
  const struct {
    const char* value;
    bool accepted;
  } cases[] = {
      {"auto", true},   {"5", true},    {"+5", true},       {"-05", true},     {"13", true},
      {"10", true},     {"09", true},   {"+13:00", true},   {"-3:30", true},   {"5:45", true},
      {"-13:45", true}, {"0", true},    {"+0", true},       {"-0:30", true},   {"14", false},
      {"20", false},    {"009", false}, {"5:15", false},    {"5:3", false},    {"05:3", false},
      {"5:", false},    {":30", false}, {"5:30:00", false}, {"5::30", false},  {"+-5", false},
      {"-+5", false},   {"++5", false}, {"+", false},       {"-", false},      {"", false},
      {" 5", false},    {"5 ", false},  {"5\n", false},     {"5:30\n", false}, {"AUTO", false},
      {"x5", false},    {"5h", false},  {"1:30 ", false},   {"\n5", false},    {"0x5", false},
  };
  for (const auto& c : cases) {
    CommandLine commandLine;
    EXPECT_EQ(parseCode(commandLine, argv({"-gmtoff", c.value, "show"})), c.accepted ? 0 : kSyntax)
        << "[" << c.value << "]";
  }
}

TEST(CommandLine, OptionSpellingsSelectTheirOption) {
  struct Case {
    const char* spelling;
    CommandLine::OptionId id;
  } cases[] = {
      {"-D", CommandLine::Destination},
      {"-DESTINATION", CommandLine::Destination},
      {"-Destination", CommandLine::Destination},
      {"-dest", CommandLine::Destination},
      {"-po", CommandLine::Port},
      {"-p", CommandLine::Password},
      {"-u", CommandLine::User},
      {"-s", CommandLine::Syntax},
      {"-t", CommandLine::Timeout},
      {"-tim", CommandLine::Timeout},
  };
  // Spellings are matched case-blind and as prefixes: -D and -DESTINATION pick Destination, and -p
  // picks Password, so Port needs -po. The value after each is kept unchanged.
  for (const Case& c : cases) {
    CommandLine commandLine;
    ASSERT_EQ(parseCode(commandLine, argv({c.spelling, "Value-Kept", "show"})), 0) << c.spelling;
    EXPECT_TRUE(commandLine.isSpecified(c.id)) << c.spelling;
    EXPECT_EQ(commandLine.getValue(c.id), "Value-Kept") << c.spelling;
  }
  // -si selects Silent, and -certl selects the certificate listing, which parses without a
  // command.
  CommandLine commandLine;
  ASSERT_EQ(parseCode(commandLine, argv({"-si", "show"})), 0);
  EXPECT_TRUE(commandLine.isSpecified(CommandLine::Silent));
  CommandLine certificates;
  ASSERT_EQ(parseCode(certificates, argv({"-certl"})), 0);
  EXPECT_TRUE(certificates.isSpecified(CommandLine::CertificateList));
}

TEST(CommandLine, ValuesAreTakenAsTyped) {
  CommandLine commandLine;
  ASSERT_EQ(parseCode(commandLine, argv({"-u", "Admin", "-p", "-Secret", "/net/if", "show"})), 0);
  EXPECT_EQ(commandLine.getValue(CommandLine::User), "Admin");
  EXPECT_EQ(commandLine.getValue(CommandLine::Password), "-Secret");
  // Index 4 is "-Secret", counted with the program name at 0; a value starting with '-' after -p
  // is still taken as the password.
  EXPECT_EQ(commandLine.getSensitiveArgumentIndexes(), std::vector<std::size_t>{4});
  EXPECT_EQ(commandLine.getCommand(), "/net/if show");
}

TEST(CommandLine, CommandTakesEverythingAfterItsStart) {
  CommandLine commandLine;
  // Once /net/if starts the command, -d is command text, not the destination option. Arguments
  // holding a space, a tab or nothing are double-quoted in the joined text.
  ASSERT_EQ(parseCode(commandLine, argv({"/net/if", "show", "-d", "x", "a b", "", "tab\there"})), 0);
  EXPECT_EQ(commandLine.getCommand(), "/net/if show -d x \"a b\" \"\" \"tab\there\"");
  EXPECT_FALSE(commandLine.isSpecified(CommandLine::Destination));
  EXPECT_FALSE(commandLine.isSpecified(CommandLine::Usage));
}

// The command text escapes nothing, so an argument whose double quote would begin or end quoting
// on the server's side is refused; one the text carries as typed is sent as before.
TEST(CommandLine, DoubleQuotesTheCommandTextCannotCarry) {
  const struct {
    std::vector<const char*> arguments;
    const char* command;  // nullptr: refused, with the reason naming this argument
    int position;
  } cases[] = {
      {{"-name", "a\"b"}, "/net/if show -name a\"b", 0},
      {{"-name", "ab\""}, "/net/if show -name ab\"", 0},
      {{"-name", "it's"}, "/net/if show -name it's", 0},
      {{"-name", "a b"}, "/net/if show -name \"a b\"", 0},
      {{"-name", "\"x"}, nullptr, 4},
      {{"\""}, nullptr, 3},
      {{"-contact", "Hall B \"east\""}, nullptr, 4},
      {{"-contact", "a\"\tb"}, nullptr, 4},
      {{"-contact", "a\"\rb"}, nullptr, 4},
      {{"-contact", "a\"\nb"}, nullptr, 4},
      // Each passes a rule that looks at quoted arguments only; together they set a contact.
      {{"-name", "\"x", " -contact evil"}, nullptr, 4},
  };
  // The case arguments follow /net/if show, so their positions start at 3.
  for (const auto& c : cases) {
    ArgumentVector args = argv({"/net/if", "show"});
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    CommandLine commandLine;
    std::string joined;
    for (const std::string& a : args) joined += "[" + a + "]";
    if (c.command) {
      ASSERT_EQ(parseCode(commandLine, args), 0) << joined;
      EXPECT_EQ(commandLine.getCommand(), c.command) << joined;
      continue;
    }
    try {
      commandLine.parse(args, [](const CommandLine&) {});
      ADD_FAILURE() << "accepted: " << joined;
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), kSyntax) << joined;
      // The reason names the argv index of the first refused argument, so in {"-name", "\"x"} that
      // is index 4.
      EXPECT_EQ(e.getReason(), "argument " + std::to_string(c.position) +
                                   " of the command cannot be sent: it begins with a double quote, or holds "
                                   "one and must itself be quoted")
          << joined;
    }
  }
}

// Port is 443, or 80 with -http, unless -port gives one. -silent implies the reject policy and no
// header, and an explicit -sslPolicy overrides the policy.
TEST(CommandLine, ImpliedSettings) {
  struct Case {
    ArgumentVector args;
    const char* port;
    const char* policy;
    bool noHeader;
  } cases[] = {
      {argv({"show"}), "443", "interactive", false},
      {argv({"-http", "show"}), "80", "interactive", false},
      {argv({"-http", "-port", "8080", "show"}), "8080", "interactive", false},
      {argv({"-silent", "show"}), "443", "reject", true},
      {argv({"-silent", "-sslPolicy", "store", "show"}), "443", "store", true},
      {argv({"-port"}), "443", "interactive", false},  // last argument: keeps the default
  };
  for (const Case& c : cases) {
    CommandLine commandLine;
    ASSERT_EQ(parseCode(commandLine, c.args), 0);
    EXPECT_EQ(commandLine.getValue(CommandLine::Port), c.port);
    EXPECT_EQ(commandLine.getValue(CommandLine::SslPolicy), c.policy);
    EXPECT_EQ(commandLine.isSpecified(CommandLine::NoHeader), c.noHeader);
  }
  // -port as the last argument has no value, keeps 443 and still counts as specified.
  CommandLine last;
  ASSERT_EQ(parseCode(last, argv({"-port"})), 0);
  EXPECT_TRUE(last.isSpecified(CommandLine::Port));
}

TEST(CommandLine, HelpIsTheDefaultActivity) {
  CommandLine empty;
  // An empty argument list asks for general help, meaning Usage with an empty topic.
  ASSERT_EQ(parseCode(empty, argv({})), 0);
  EXPECT_TRUE(empty.isSpecified(CommandLine::Usage));
  EXPECT_EQ(empty.getValue(CommandLine::Usage), "");

  CommandLine topic;
  // The argument after -h becomes the help topic, not a command start.
  ASSERT_EQ(parseCode(topic, argv({"-h", "/net/if"})), 0);
  EXPECT_EQ(topic.getValue(CommandLine::Usage), "/net/if");
  EXPECT_TRUE(topic.getCommand().empty());

  CommandLine options;  // options without an activity still ask for help
  ASSERT_EQ(parseCode(options, argv({"-d", "10.0.0.5"})), 0);
  EXPECT_TRUE(options.isSpecified(CommandLine::Usage));
}

TEST(CommandLine, ValidCommandStarts) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"show", true},  {"/", true},    {"/net/if", true}, {"Z9", true},        {"", false},
               {"9net", false}, {"'x", false},  {"-x", false},     {"a b", false},      {"a\tb", false},
               {"a\"b", false}, {"a'b", false}, {"a\nb", false},   {"\xc3\xa9t", false}};
  // A command start begins with an ASCII letter or '/' and holds no space, tab, newline, quote or
  // non-ASCII byte, so "Z9" passes and "9net" does not.
  for (const Case& c : cases) EXPECT_EQ(CommandLine::isValidCommandStart(c.text), c.valid) << c.text;
}

TEST(Option, UsageNamesAndMatching) {
  Option help;
  // A default Option is the help option. usageNames lists its four names in braces in byte order,
  // while shortNamesText and longNamesText keep their own order.
  EXPECT_EQ(help.usageNames(), "{ --help | -? | -h | -help }");
  EXPECT_EQ(help.shortNamesText(), "-? | -h");
  EXPECT_EQ(help.longNamesText(), "-help | --help");
  // When the two names are equal, one name shows without braces.
  EXPECT_EQ(Option("443", "-port", "-port", true).usageNames(), "-port");
  EXPECT_EQ(Option("", "-d", "-destination", true).usageNames(), "{ -d | -destination }");

  struct Case {
    const char* argument;
    bool matches;
  } cases[] = {{"-h", true},      {"-?", true},  {"-he", true},    {"--h", true}, {"-help", true},
               {"-helpx", false}, {"-H", false}, {"-HELP", false}, {"h", false},  {"", false}};
  // Matching is case-sensitive and accepts any prefix of a name that keeps its dashes, so -he and
  // --h match but -H, -helpx and a dashless h do not. Matching never marks the option as
  // specified.
  for (const Case& c : cases) {
    const Option option;
    EXPECT_EQ(option.matches(c.argument), c.matches) << c.argument;
    EXPECT_FALSE(option.isSpecified()) << c.argument;
  }
}

// Every key of the option table has one row; only the password is sensitive, and only -silent
// and -cmdTime tell the storage system about themselves.
TEST(OptionTable, EveryKeyHasOneRow) {
  std::vector<int> ids;
  std::vector<std::string> hooks;
  // Each Row gives an option id, its long name, whether it is sensitive, and a hookParameter that
  // is null when the option has none.
  for (const CommandLine::Row& row : CommandLine::table()) {
    ids.push_back(row.id);
    EXPECT_EQ(row.sensitive, row.id == CommandLine::Password) << row.id;
    if (row.hookParameter) hooks.push_back(std::string(row.longName) + "=" + row.hookParameter);
  }
  std::sort(ids.begin(), ids.end());
  // The sorted ids must be exactly 0 to EnableStdErr, so no id is missing or repeated and
  // EnableStdErr stays the highest. An option placed after it needs this bound raised.
  std::vector<int> expected(CommandLine::EnableStdErr + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  EXPECT_EQ(ids, expected);
  // Hooks are compared in table order, written as long name = hook parameter.
  EXPECT_EQ(hooks, std::vector<std::string>({"-silent=Silent", "-cmdTime=CmdTime"}));
}
