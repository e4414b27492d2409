/*
 * Tests the request loop that keeps sending requests to the storage system until a final result
 * comes back, the prompts it uses for confirmations and passwords, the report of that final
 * result, and the client hooks that add time and option parameters to requests. A scripted
 * executor takes the place of the connection, and a scripted console supplies the typed lines and
 * collects the output.
 */
#include "CLIRequestLoop.h"

#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "CLIClientHooks.h"
#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIException.h"
#include "CLIResultReport.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"
#include "ScriptedConsole.h"

using RIDAVIZ::Testing::codeOf;
using namespace RIDAVIZ::Client;
using RIDAVIZ::Protocol::ParameterMap;

using RIDAVIZ::Testing::ScriptedConsole;

namespace {

// Replays a fixed list of results in order and records every parameter map it was sent; a request
// beyond the list makes at() throw std::out_of_range.
class ScriptedExecutor : public RequestExecutor {
 public:
  explicit ScriptedExecutor(std::vector<ExecResult> results) : _results(std::move(results)) {}
  ExecResult execute(const ParameterMap& parameters) override {
    requests.push_back(parameters);
    return _results.at(requests.size() - 1);
  }
  std::vector<ParameterMap> requests;

 private:
  std::vector<ExecResult> _results;
};

// Prepends the program name as the first argument and parses with a callback that does nothing,
// giving a CommandLine as the client would see it.
CommandLine parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "ridaviz");
  CommandLine commandLine;
  commandLine.parse(args, [](const CommandLine&) {});
  return commandLine;
}

}  // namespace

// The accepted answers are a "|"-separated list matched without regard to case, and the answer
// comes back as typed; anything else repeats the prompt. An answer list that is empty as a whole
// accepts an empty line, while an empty piece inside a list is dropped.
TEST(RequestLoop, ConfirmationAnswers) {
  struct Case {
    const char* answers;
    std::deque<std::string> typed;
    const char* accepted;
    int prompts;
  } cases[] = {
      {"yes|no", {"YES"}, "YES", 1},
      {"yes|no", {"No"}, "No", 1},
      {"yes|no", {"y", "maybe", "yes"}, "yes", 3},
      {"", {""}, "", 1},
      {"yes|", {"", "yes"}, "yes", 2},  // the empty piece is dropped
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(askConfirmation(console, "Continue? ", c.answers), c.accepted);
    std::string expected;
    for (int i = 0; i < c.prompts; ++i) expected += "Continue? ";
    EXPECT_EQ(console.output, expected);
  }
}

// When the console runs out of lines the call throws with code 0x4, after ending the output with a
// newline; the prompt shows twice because "maybe" was refused first.
TEST(RequestLoop, ConfirmationStopsWhenInputEnds) {
  ScriptedConsole console({"maybe"});
  EXPECT_EQ(codeOf([&] { askConfirmation(console, "Continue? ", "yes|no"); }), 0x4);
  EXPECT_EQ(console.output, "Continue? Continue? \n");
}

// The heading is printed once. With confirmation on, each round asks for the password twice and
// repeats until both match, and each prompt is followed by a newline in the output.
TEST(RequestLoop, PasswordDialogue) {
  ScriptedConsole once({"secret"});
  EXPECT_EQ(askSecurePassword(once, "Enter the new password.", false), "secret");
  EXPECT_EQ(once.output, "Enter the new password.\nPassword: \n");

  ScriptedConsole twice({"a", "b", "c", "c"});
  EXPECT_EQ(askSecurePassword(twice, "New password", true), "c");
  EXPECT_EQ(twice.output,
            "New password\nPassword: \nConfirm password: \nPasswords do not match.\n"
            "Password: \nConfirm password: \n");
}

// Input may end at either prompt of either round; the output shows how far the dialogue got before
// code 0x4 is thrown.
TEST(RequestLoop, PasswordConfirmationStopsWhenInputEnds) {
  const struct {
    std::deque<std::string> typed;
    const char* output;
  } cases[] = {
      {{}, "New password\nPassword: \n"},
      {{"a"}, "New password\nPassword: \nConfirm password: \n"},
      {{"a", "b"}, "New password\nPassword: \nConfirm password: \nPasswords do not match.\nPassword: \n"},
      {{"a", "b", "c"},
       "New password\nPassword: \nConfirm password: \nPasswords do not match.\nPassword: \n"
       "Confirm password: \n"},
  };
  for (const auto& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(codeOf([&] { askSecurePassword(console, "New password", true); }), 0x4);
    EXPECT_EQ(console.output, c.output);
  }
}

// Both replies are remembered, so the third request carries ConfirmInput and ConfirmContext from
// the first answer and SecPasswd joined with the request id from the second, while the first
// request has no answer yet. It also carries ProtocolVersion, the Silent hook parameter and a
// fifteen-character ClientTimeUtc. -GMTOFF is absent because no offset option was given. The final
// result passes the executor's text and properties through.
TEST(RequestLoop, LaterRequestsCarryEveryAnswer) {
  ParameterMap extra{{"CmdTime", "1.5"}};
  ScriptedExecutor executor({ExecResult::makeConfirmation({}, "Sure? ", "yes|no", "ctx-1"),
                             ExecResult::makeSecurePassword({}, "Req7", "Password for the key:", false),
                             ExecResult::makeResult(extra, 0, "Done.")});
  ScriptedConsole console({"yes", "pw"});
  // -silent reaches the storage system through its row's hook parameter.
  CommandLine commandLine = parsed({"-silent", "/net/if", "show"});
  ClientHooks hooks;
  FinalResult final = runRequestLoop(executor, hooks, commandLine, console);

  ASSERT_EQ(executor.requests.size(), 3u);
  EXPECT_EQ(executor.requests[0].count("ConfirmInput"), 0u);
  const ParameterMap& third = executor.requests[2];
  EXPECT_EQ(third.at("ProtocolVersion"), "2");
  EXPECT_EQ(third.at("ConfirmInput"), "yes");
  EXPECT_EQ(third.at("ConfirmContext"), "ctx-1");
  EXPECT_EQ(third.at("SecPasswdReq7"), "pw");
  EXPECT_EQ(third.at("Silent"), "true");
  EXPECT_EQ(third.at("ClientTimeUtc").size(), 15u);
  EXPECT_EQ(third.count("-GMTOFF"), 0u);
  EXPECT_EQ(final.code, 0);
  EXPECT_EQ(final.text, "Done.");
  EXPECT_EQ(final.properties, extra);
}

// A result kind outside the enum makes the loop fail with code 0x100000a, so it neither returns
// nor loops.
TEST(RequestLoop, UnknownKindIsAConnectionFailure) {
  ExecResult odd = ExecResult::makeResult({}, 0, "");
  odd.kind = static_cast<ExecResult::Kind>(7);
  ScriptedExecutor executor({odd});
  ScriptedConsole console;
  CommandLine commandLine = parsed({"show"});
  ClientHooks hooks;
  EXPECT_EQ(codeOf([&] { runRequestLoop(executor, hooks, commandLine, console); }), 0x100000a);
}

// reportResult returns the exit status, 0 on success and 1 on failure, and writes an "Operation
// failed" line before the text of a failure. -enableStdErr prefixes those lines with "E:", and
// -silent leaves only the text. Code 0x13ffffe gives status 2 with nothing printed, or 1 and its
// text under -silent. For 0x6000001 the text becomes a hint naming a missing user name or
// password, and the server's text is kept once both are given, -securePassword counting as a
// password. A CmdTime property goes on its own line after the text.
TEST(ResultReport, OutputAndStatus) {
  const std::string syntax =
      "There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)";
  struct Case {
    std::vector<std::string> args;
    int32_t code;
    std::string text;
    ParameterMap properties;
    std::string output;
    int status;
  } cases[] = {
      {{"show"}, 0, "Done.", {}, "Done.\n", 0},
      {{"show"}, 0, "", {{"CmdTime", "1.5"}}, "\n1.5\n", 0},
      {{"show"}, 0x1000018, syntax, {}, "Operation failed. Error code: 0x1000018\n" + syntax + "\n", 1},
      {{"-silent", "show"}, 0x1000300, "Not found.", {}, "Not found.\n", 1},
      {{"-enableStdErr", "show"},
       0x1000300,
       "Not found.",
       {},
       "E:Operation failed. Error code: 0x1000300\nE:Not found.\n",
       1},
      {{"-enableStdErr", "-silent", "show"}, 0x1000300, "Not found.", {}, "Not found.\n", 1},
      {{"-enableStdErr", "show"}, 0, "Fine.", {}, "Fine.\n", 0},
      {{"show"}, 0x13ffffe, "Partial.", {{"CmdTime", "2"}}, "", 2},
      {{"-silent", "show"}, 0x13ffffe, "Partial.", {}, "Partial.\n", 1},
      {{"show"},
       0x6000001,
       "denied",
       {},
       "Operation failed. Error code: 0x6000001\nYou do not have access to perform the requested operation. "
       "Please "
       "check the user name and password. (Error Code:0x6000001)\n",
       1},
      {{"-p", "x", "show"},
       0x6000001,
       "denied",
       {},
       "Operation failed. Error code: 0x6000001\nThe user name is not specified. Please use \"-u "
       "<user_name>\". "
       "(Error Code:0x6000001)\n",
       1},
      {{"-u", "x", "show"},
       0x6000001,
       "denied",
       {},
       "Operation failed. Error code: 0x6000001\nThe password is not specified. Please use \"-p <password> "
       "or "
       "-securePassword\". (Error Code:0x6000001)\n",
       1},
      {{"-u", "x", "-securePassword", "show"},
       0x6000001,
       "denied",
       {},
       "Operation failed. Error code: 0x6000001\ndenied\n",
       1},
  };
  for (const Case& c : cases) {
    ScriptedConsole console;
    CommandLine commandLine = parsed(c.args);
    EXPECT_EQ(reportResult(console, commandLine, FinalResult{c.code, c.text, c.properties, {}}), c.status)
        << c.text;
    EXPECT_EQ(console.output, c.output) << c.text;
  }
}

// formatClientTimeUtc writes a time_t as year, month, day, "T", hours, minutes and seconds in UTC,
// including negative times, leap days and times past the signed 32-bit range. The loop compares
// one instant per day against gmtime_r and strftime, stepping 7 seconds more than a day each time
// so the time of day drifts too.
TEST(ClientHooks, TimeAndOffsets) {
  struct Stamp {
    std::time_t time;
    const char* text;
  } stamps[] = {
      {1706745599, "20240131T235959"}, {0, "19700101T000000"},          {-1, "19691231T235959"},
      {951827696, "20000229T123456"},  {951868800, "20000301T000000"},  {4107542399, "21000228T235959"},
      {4107542400, "21000301T000000"}, {2147483648, "20380119T031408"}, {-2208988800, "19000101T000000"}};
  for (const Stamp& s : stamps) EXPECT_EQ(formatClientTimeUtc(s.time), s.text) << s.time;
  // Every day from 1900 to 2200, each at a different second, against the C library.
  for (std::time_t t = -2208988800; t < 7258118400; t += 86400 + 7) {
    struct tm parts;
    gmtime_r(&t, &parts);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%dT%H%M%S", &parts);
    ASSERT_EQ(formatClientTimeUtc(t), expected) << t;
  }
  // An optional sign, hours and optional minutes are read, the sign applying to both: "-3:30"
  // gives -(3*3600 + 30*60) = -12600, and a bare "5" means five hours, 18000.
  struct Case {
    const char* value;
    long seconds;
  } cases[] = {{"0", 0},     {"+0", 0},       {"-0:30", -1800}, {"13:45", 49500},
               {"5", 18000}, {"-05", -18000}, {"+5:30", 19800}, {"-3:30", -12600}};
  for (const Case& c : cases) EXPECT_EQ(gmtOffsetSeconds(c.value, "-gmtoff"), c.seconds) << c.value;

  // With -gmtoff the hooks add -GMTOFF as a count of seconds, and a CmdTime entry set before the
  // call keeps its value.
  CommandLine commandLine = parsed({"-gmtoff", "-3:30", "show"});
  ClientHooks hooks;
  hooks.getParameters()["CmdTime"] = "true";
  hooks.doPreProcessing(commandLine);
  EXPECT_EQ(hooks.getParameters().at("-GMTOFF"), "-12600");
  EXPECT_EQ(hooks.getParameters().at("CmdTime"), "true");
  EXPECT_EQ(hooks.getParameters().size(), 3u);

  // The options with a hook parameter add it, "true", and only those given.
  ClientHooks given;
  given.doPreProcessing(parsed({"-cmdTime", "-silent", "-noHeader", "show"}));
  EXPECT_EQ(given.getParameters().at("CmdTime"), "true");
  EXPECT_EQ(given.getParameters().at("Silent"), "true");
  EXPECT_EQ(given.getParameters().size(), 3u);
}

// localGmtOffsetSeconds follows the TZ variable, where a POSIX zone string gives the offset west
// of UTC, so "EST5" yields -18000 and "IST-5:30" yields 19800. tzset runs after each change and
// again once ScopedEnvironment has restored TZ, so later tests see the original zone.
TEST(ClientHooks, AutomaticOffsetFollowsTheZone) {
  struct Case {
    const char* zone;
    long seconds;
  } cases[] = {{"UTC0", 0}, {"EST5", -18000}, {"IST-5:30", 19800}};
  for (const Case& c : cases) {
    RIDAVIZ::Testing::ScopedEnvironment zone("TZ", std::string(c.zone));
    tzset();
    EXPECT_EQ(localGmtOffsetSeconds(1706745599), c.seconds) << c.zone;
  }
  tzset();
}
