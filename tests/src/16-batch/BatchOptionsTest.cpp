/*
 * Checks parseBatchOptions, which splits a batch command line into three parts. The batch's own
 * options (--json, --keep-going, --check, --help, --version, --pin-sha256, --password-fd) are
 * matched exactly and stored in BatchOptions fields. Client options pass on in clientArguments, in
 * their order and as typed. One bare word names the file of commands. Each refusal tested here
 * throws a CLIException with code kSyntax and a reason naming the option and, where one is close,
 * the nearest allowed name. The client options allowed and the usage text both come from
 * CommandLine's table rows marked batch, which the last test checks row by row.
 */
#include "BatchOptions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CLICommandLine.h"
#include "CLIException.h"
#include "CodeOf.h"

using RIDAVIZ::Client::ArgumentVector;
using RIDAVIZ::Client::BatchOptions;
using RIDAVIZ::Client::batchUsage;
using RIDAVIZ::Client::CommandLine;
using RIDAVIZ::Client::nearestBatchOption;
using RIDAVIZ::Client::parseBatchOptions;
using RIDAVIZ::Testing::codeOf;

namespace {

// Puts a program name first, as a real argv has; sensitiveArguments index this whole vector, so a
// single option's value sits at index 2.
ArgumentVector argv(std::initializer_list<const char*> args) {
  ArgumentVector result{"ridaviz-batch"};
  result.insert(result.end(), args.begin(), args.end());
  return result;
}

// The code every refused argument list in these tests must carry.
const int kSyntax = 0x1000018;

TEST(BatchOptions, OptionsOfOtherActivitiesAndUnknownOnesAreRefused) {
  const std::vector<ArgumentVector> cases = {
      argv({"-saveUser"}),
      argv({"-removeUser"}),
      argv({"-removeAllUsers"}),
      argv({"-default"}),
      argv({"-certList"}),
      argv({"-certDel", "x"}),
      argv({"-certClear"}),
      argv({"-certImport", "x"}),
      argv({"-v"}),
      argv({"-version"}),
      argv({"-h"}),
      argv({"-?"}),
      argv({"-help"}),
      argv({"--securityLevel", "low"}),
      argv({"--getSecurityLevel"}),
      argv({"-upload"}),
      argv({"-download"}),
      argv({"-ce"}),  // matches several
      argv({"--JSON"}),
      argv({"-unknown"}),
      argv({"a", "b"}),  // two files
  };
  for (const ArgumentVector& args : cases) {
    // args[1] is the first argument after the program name, the one each case is about.
    SCOPED_TRACE(args[1]);
    BatchOptions options;
    // Each list is refused, including options the client itself knows, an ambiguous prefix such as
    // -ce and two bare words naming two files.
    EXPECT_EQ(codeOf([&] { parseBatchOptions(args, options); }), kSyntax);
  }
}

TEST(BatchOptions, ConnectionAndOutputOptionsAreKeptWithTheirValues) {
  BatchOptions options;
  // Client options are accepted abbreviated or with changed case (-DEST, -por) and kept as typed;
  // --json and --keep-going are taken out; the last bare word becomes the file.
  parseBatchOptions(
      argv({"--json",    "-DEST",         "10.0.0.1",     "-por",       "8443",      "-u",      "me",
            "-p",        "secret",        "-http",        "-sslPolicy", "accept",    "-t",      "30",
            "-s",        "Keld",          "-gmtoff",      "+2",         "-noHeader", "-silent", "-cmdTime",
            "--nocolor", "-enableStdErr", "--keep-going", "cmds"}),
      options);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.keepGoing);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.version);
  EXPECT_EQ(options.file, "cmds");
  EXPECT_EQ(options.clientArguments,
            ArgumentVector({"-DEST",   "10.0.0.1", "-por",      "8443",         "-u",     "me",
                            "-p",      "secret",   "-http",     "-sslPolicy",   "accept", "-t",
                            "30",      "-s",       "Keld",      "-gmtoff",      "+2",     "-noHeader",
                            "-silent", "-cmdTime", "--nocolor", "-enableStdErr"}));
  // Index 9 of the argument vector, program name at 0, is the value after -p, recorded so it can
  // be wiped.
  EXPECT_EQ(options.sensitiveArguments, std::vector<std::size_t>({9}));
}

TEST(BatchOptions, OwnOptionsAreExactAndStandardInputIsTheDefault) {
  BatchOptions options;
  // "-" is kept as the file name as given, and -securePassword is a client option passed on.
  parseBatchOptions(argv({"--help", "--version", "--check", "-securePassword", "-"}), options);
  EXPECT_TRUE(options.help);
  EXPECT_TRUE(options.version);
  EXPECT_TRUE(options.check);
  EXPECT_EQ(options.file, "-");
  EXPECT_EQ(options.clientArguments, ArgumentVector({"-securePassword"}));

  BatchOptions none;
  // With no arguments the file stays empty and no flag is set.
  parseBatchOptions(argv({}), none);
  EXPECT_FALSE(none.check);
  EXPECT_EQ(none.file, "");
  EXPECT_TRUE(none.clientArguments.empty());
}

// The fingerprints are kept in one form whatever the form typed; a value that is none is refused
// with the reason, and a fingerprint never passes for the file or an option.
TEST(BatchOptions, PinnedFingerprints) {
  // One fingerprint written as colon-separated upper-case hex; bare below is the same bytes as
  // lower-case hex without colons.
  const std::string canonical =
      "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
  const std::string bare = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  BatchOptions options;
  parseBatchOptions(
      argv({"--pin-sha256", canonical.c_str(), "-noHeader", "--pin-sha256", bare.c_str(), "cmds"}), options);
  // Both forms end up stored in the colon form, and neither value is taken as the file or passed
  // on as a client option.
  EXPECT_EQ(options.pinnedFingerprints, std::vector<std::string>({canonical, canonical}));
  EXPECT_EQ(options.clientArguments, ArgumentVector({"-noHeader"}));
  EXPECT_EQ(options.file, "cmds");

  // A missing value, a file or option where the value should be, a shortened fingerprint, and a
  // case-changed or shortened option name are each refused.
  const std::vector<ArgumentVector> refused = {
      argv({"--pin-sha256"}),
      argv({"--pin-sha256", "cmds"}),
      argv({"--pin-sha256", "-noHeader", "cmds"}),
      argv({"--pin-sha256", canonical.substr(3).c_str()}),
      argv({"--PIN-SHA256", canonical.c_str()}),  // the batch's own options are exact
      argv({"--pin", canonical.c_str()}),
  };
  for (const ArgumentVector& args : refused) {
    BatchOptions refusedOptions;
    try {
      parseBatchOptions(args, refusedOptions);
      ADD_FAILURE() << "accepted: " << args.back();
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), kSyntax) << args.back();
    }
    // Even a refused parse must leave no fingerprint behind.
    EXPECT_TRUE(refusedOptions.pinnedFingerprints.empty()) << args.back();
  }
}

TEST(BatchOptions, RefusalsNameTheOptionAndTheNearestOne) {
  const std::vector<std::pair<ArgumentVector, std::string>> cases = {
      {argv({"-json"}), "unknown option -json (did you mean --json?)"},
      {argv({"--JSON"}), "unknown option --JSON (did you mean --json?)"},
      {argv({"--keepgoing"}), "unknown option --keepgoing (did you mean --keep-going?)"},
      {argv({"--pasword-fd", "3"}), "unknown option --pasword-fd (did you mean --password-fd?)"},
      {argv({"-h"}), "option -h does not apply to a batch (did you mean --help?)"},
      {argv({"-v"}), "option -v does not apply to a batch (did you mean --version?)"},
      {argv({"-certList"}), "option -certList does not apply to a batch"},
      {argv({"-qqqqq"}), "unknown option -qqqqq"},
      {argv({"-ce"}), "option -ce matches more than one option name"},
      {argv({"-upload"}), "option -upload is a transfer: transfers run with ridaviz"},
      {argv({"a", "b"}), "only one file of commands: a and b"},
      {argv({"-d", "10.0.0.1", "-p"}), "option -p needs a value"},
      {argv({"-sslPolicy"}), "option -sslPolicy needs a value"},
      {argv({"--password-fd"}), "option --password-fd needs a value"},
      {argv({"--password-fd", "x3"}), "--password-fd x3: not a descriptor number"},
      {argv({"--password-fd", "3", "-p", "pw"}), "--password-fd cannot be used with -p or -securePassword"},
      {argv({"-securePassword", "--password-fd", "3"}),
       "--password-fd cannot be used with -p or -securePassword"},
  };
  // Each reason is compared whole: a near-miss of an own option suggests it, a client option that
  // does not apply suggests --help or --version where those exist, and -p with --password-fd
  // conflict in either order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    BatchOptions options;
    try {
      parseBatchOptions(c.first, options);
      ADD_FAILURE() << "accepted";
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), kSyntax);
      EXPECT_EQ(e.getReason(), c.second);
    }
  }
}

TEST(BatchOptions, PasswordDescriptorIsKeptApart) {
  BatchOptions options;
  parseBatchOptions(argv({"-u", "admin", "--password-fd", "3", "cmds"}), options);
  // The descriptor number goes into passwordFd and is not passed on with the client arguments.
  EXPECT_EQ(options.passwordFd, 3);
  EXPECT_EQ(options.clientArguments, ArgumentVector({"-u", "admin"}));
  EXPECT_EQ(options.file, "cmds");
  // An empty result means no allowed option is close enough to suggest.
  EXPECT_EQ(nearestBatchOption("-x"), "");
  EXPECT_EQ(nearestBatchOption("-destnation"), "-destination");
}

// The batch takes the options of the table's batch rows and no other, each by its long name with
// its value, the sensitive one recorded for wiping; its usage lists exactly those, by their short
// names in table order. A new row marked for the batch needs nothing else.
TEST(BatchOptions, AllowedListAndUsageComeFromTheOptionTable) {
  // Used only to get each row's short names, in the form the usage text prints them.
  const CommandLine model;
  std::string listed;
  std::size_t allowed = 0;
  for (const CommandLine::Row& row : CommandLine::table()) {
    // A row without a long name is tried as -help.
    const std::string name = row.longName ? row.longName : "-help";
    SCOPED_TRACE(name);
    ArgumentVector args = argv({name.c_str()});
    // Value-taking rows get a value, so a missing value is never the reason for a refusal.
    if (row.takesValue) args.push_back("value");
    BatchOptions options;
    const int code = codeOf([&] { parseBatchOptions(args, options); });
    // Rows not marked for the batch must be refused, whatever the client does with them.
    if (!row.batch) {
      EXPECT_EQ(code, kSyntax);
      continue;
    }
    ++allowed;
    // An allowed row must parse with code -1, which here means nothing was thrown.
    EXPECT_EQ(code, -1);
    ArgumentVector expected{name};
    if (row.takesValue) expected.push_back("value");
    EXPECT_EQ(options.clientArguments, expected);
    // For a sensitive row, index 2 is its value, after the program name and the option.
    EXPECT_EQ(options.sensitiveArguments,
              row.sensitive ? std::vector<std::size_t>{2} : std::vector<std::size_t>{});
    // Builds the expected usage list from the short names of allowed rows, in table order, joined
    // by ", ".
    listed += (listed.empty() ? "" : ", ") + model.getOption(row.id).shortNamesText();
  }
  // The count of batch rows; adding or removing one in the table changes it.
  EXPECT_EQ(allowed, 15u);

  std::string usage = batchUsage();
  const std::string start = "output options of ridaviz (";
  const std::size_t from = usage.find(start);
  ASSERT_NE(from, std::string::npos);
  // The list ends at "),\n", so the slice between start and there is the printed option list.
  const std::size_t to = usage.find("),\n", from);
  ASSERT_NE(to, std::string::npos);
  std::string list = usage.substr(from + start.size(), to - from - start.size());
  for (char& c : list)
    if (c == '\n') c = ' ';
  EXPECT_EQ(list, listed);
  for (const std::string& line :
       {std::string("Usage: ridaviz-batch [OPTIONS] [FILE]\n"), std::string("-securePassword,\n-http, "),
        std::string("\n  --version         the version\n")})
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  std::size_t lineStart = 0;
  // Each line before a newline must be at most 96 characters; text after the last newline is not
  // measured.
  for (std::size_t end = usage.find('\n'); end != std::string::npos; end = usage.find('\n', lineStart)) {
    EXPECT_LE(end - lineStart, 96u) << usage.substr(lineStart, end - lineStart);
    lineStart = end + 1;
  }
}

}  // namespace
