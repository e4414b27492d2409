#include "CLIConnectionInfo.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIException.h"
#include "CLISecurityFile.h"
#include "CLIVexaServiceManager.h"
#include "ScriptedConsole.h"
#include "SecureStorageEnvironment.h"

using namespace RIDAVIZ::Client;

using RIDAVIZ::Testing::ScriptedConsole;

namespace {

struct Outcome {
  bool changed = false;
  int32_t code = 0;
  ConnectionInfo info;
  std::string text;
  std::string console;
};

class CLIConnectionInfoTest : public ::testing::Test {
 protected:
  // One run with these arguments (after the program name): parse, collect, back up, clean up.
  Outcome run(std::vector<std::string> args, std::deque<std::string> answers = {}) {
    args.insert(args.begin(), "ridaviz");
    Outcome outcome;
    ScriptedConsole console(std::move(answers));
    try {
      CommandLine commandLine;
      commandLine.parse(args, [](const CommandLine&) {});
      outcome.changed = collectConnectionInfo(commandLine, outcome.info, outcome.text, console);
      CLIVexaServiceManager::backup();
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      outcome.code = e.getCode();
    }
    CLIVexaServiceManager::cleanup();
    outcome.console = console.output;
    return outcome;
  }

  RIDAVIZ::Testing::SecureStorageEnvironment env;
};

TEST_F(CLIConnectionInfoTest, SettingsCommandsAndTheirMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"-saveUser", "-u", "admin", "-p", "pw"},
       "User name and password credentials for the storage system 127.0.0.1:443 are saved. Any existing user "
       "name and password credentials for this storage system are overwritten."},
      {{"-d", "10.0.0.5", "-removeUser"},
       "User name and password credentials for the storage system 10.0.0.5:443 are removed."},
      {{"-removeAllUsers"}, "User name and password credentials for all storage systems are removed."},
      {{"-default", "-d", "10.0.0.7"}, "Storage system 10.0.0.7:443 is set as the default."},
      {{"-default", "-d", "10.0.0.8", "-http"}, "Storage system 10.0.0.8:80 is set as the default."},
      {{"-default", "-d", "10.0.0.9", "-port", "8443"},
       "Storage system 10.0.0.9:8443 is set as the default."},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.code, 0) << c.args[0];
    EXPECT_TRUE(outcome.changed) << c.args[0];
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.console, "");
  }
}

TEST_F(CLIConnectionInfoTest, ValueChecks) {
  struct Case {
    std::vector<std::string> args;
    int32_t code;
  } cases[] = {
      {{"-saveUser", "-u", "a", "-p", "b", "-port", "abc"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-port", "44 3"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-securePassword"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "0"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "-1"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "abc"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "2147483648"}, 0x1000018},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "2147483647"}, 0},
      {{"-saveUser", "-u", "a", "-p", "b", "-t", "1"}, 0},
      {{"-saveUser", "-u", "a", "-p", "b", "-port", "70000"}, 0},
      {{"-saveUser", "-u", "", "-p", "b"}, 0x1000011},
      {{"-saveUser", "-u", "a", "-p", ""}, 0x1000011},
      {{"-saveUser", "-p", "b"}, 0x1000011},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(outcome.code, c.code) << line;
    if (c.code != 0) {
      EXPECT_EQ(outcome.text, "") << line;
    }
  }
  Outcome accepted = run({"-saveUser", "-u", "a", "-p", "b", "-t", "2147483647"});
  EXPECT_EQ(accepted.info.timeout, 2147483647u);
}

TEST_F(CLIConnectionInfoTest, NothingToDoOpensNoStore) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--getSecurityLevel"}}) {
    Outcome outcome = run(args);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(outcome.info.address, "");
  }
  EXPECT_FALSE(std::filesystem::exists(env.dataDirectory() + "/.brenlo"));
}

TEST_F(CLIConnectionInfoTest, SecurePasswordIsAskedOnceWithoutEcho) {
  Outcome saved = run({"-saveUser", "-u", "admin", "-securePassword"}, {"typed secret"});
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.console, "Password: \n");
  EXPECT_EQ(saved.info.password, "typed secret");
  // The typed password wins over the saved one.
  Outcome request = run({"-u", "admin", "-securePassword", "/net/if", "show"}, {"other"});
  EXPECT_EQ(request.info.password, "other");
  EXPECT_EQ(request.info.user, "admin");
}

TEST_F(CLIConnectionInfoTest, RequestTakesSavedCredentialsOfTheSameUserOnly) {
  ASSERT_EQ(run({"-saveUser", "-d", "10.0.0.5", "-u", "admin", "-p", "pw"}).code, 0);
  Outcome saved = run({"-d", "10.0.0.5", "/net/if", "show"});
  EXPECT_FALSE(saved.changed);
  EXPECT_EQ(saved.info.address, "10.0.0.5");
  EXPECT_EQ(saved.info.port, 443u);
  EXPECT_TRUE(saved.info.secured);
  EXPECT_EQ(saved.info.user, "admin");
  EXPECT_EQ(saved.info.password, "pw");
  EXPECT_EQ(saved.info.sslPolicy, CP_INTERACTIVE);
  EXPECT_EQ(run({"-d", "10.0.0.5", "-u", "admin", "/net/if", "show"}).info.password, "pw");
  Outcome otherUser = run({"-d", "10.0.0.5", "-u", "guest", "/net/if", "show"});
  EXPECT_EQ(otherUser.info.user, "guest");
  EXPECT_EQ(otherUser.info.password, "");
  EXPECT_EQ(run({"-d", "10.0.0.5", "-p", "given", "/net/if", "show"}).info.password, "given");
  Outcome otherPort = run({"-d", "10.0.0.5", "-port", "8443", "/net/if", "show"});
  EXPECT_EQ(otherPort.info.user, "");
  EXPECT_EQ(otherPort.info.password, "");
}

TEST_F(CLIConnectionInfoTest, DefaultTargetAndScheme) {
  Outcome none = run({"-sslPolicy", "store", "-t", "30", "/net/if", "show"});
  EXPECT_EQ(none.info.address, "127.0.0.1");
  EXPECT_EQ(none.info.port, 443u);
  EXPECT_TRUE(none.info.secured);
  EXPECT_EQ(none.info.sslPolicy, CP_STORE);
  EXPECT_EQ(none.info.timeout, 30u);
  ASSERT_EQ(run({"-default", "-d", "10.0.0.7", "-port", "8080", "-http"}).code, 0);
  // Without -d the default target's port wins over -port; without saved credentials the entry
  // makes the scheme HTTPS again unless -http is given.
  Outcome defaulted = run({"-port", "9999", "/net/if", "show"});
  EXPECT_EQ(defaulted.info.address, "10.0.0.7");
  EXPECT_EQ(defaulted.info.port, 8080u);
  EXPECT_TRUE(defaulted.info.secured);
  EXPECT_FALSE(run({"-http", "/net/if", "show"}).info.secured);
  ASSERT_EQ(run({"-saveUser", "-http", "-u", "u", "-p", "p"}).code,
            0);  // saved for 10.0.0.7:8080, not secured
  Outcome saved = run({"/net/if", "show"});
  EXPECT_EQ(saved.info.user, "u");
  EXPECT_FALSE(saved.info.secured);
  // -http forces plain HTTP even for a secured saved entry.
  ASSERT_EQ(run({"-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "p"}).code, 0);
  EXPECT_FALSE(run({"-d", "10.0.0.1", "-port", "443", "-http", "/net/if", "show"}).info.secured);
}

}  // namespace
