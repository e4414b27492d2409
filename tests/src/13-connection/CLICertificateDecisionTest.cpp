#include "CLICertificateDecision.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CLIConnectionInfo.h"
#include "CLIConsole.h"
#include "ScriptedConsole.h"

using namespace RIDAVIZ::Client;

using RIDAVIZ::Testing::ScriptedConsole;

namespace {

const char* const kBlock =
    "Issuer:     CN=a\nSubject:    CN=a\nValid from: x\nValid to:   y\nSerial:     01\nId:         1234\n";
const char* const kPrompt = "Please input your selection (The default selection is [1]): ";

std::string menu(bool expired) {
  return std::string("Remote certificate:\n") + kBlock +
         "Would you like to:\n  [1] Accept the certificate for this session\n  [2] Reject the certificate\n" +
         (expired ? "" : "  [3] Accept and store\n");
}

std::string prompts(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kPrompt;
  return text;
}

// An answer typed without a line end before the input ends: readLine hands it over and reports
// the end at the same time.
class CutOffConsole : public ScriptedConsole {
 public:
  explicit CutOffConsole(std::string answer) : _answer(std::move(answer)) {}
  bool readLine(std::string& line) override {
    line = _answer;
    _answer.clear();
    return false;
  }

 private:
  std::string _answer;
};

}  // namespace

TEST(CertificateDecision, PoliciesDecideWithoutAsking) {
  struct Case {
    int32_t policy;
    bool expired;
    int decision;
  } cases[] = {
      {CP_ACCEPT, false, kAcceptCertificateOnce},
      {CP_ACCEPT, true, kAcceptCertificateOnce},
      {CP_REJECT, false, kRejectCertificate},
      {CP_REJECT, true, kRejectCertificate},
      {CP_STORE, false, kAcceptAndStoreCertificate},
      {CP_STORE, true, kAcceptCertificateOnce},
      {7, false, kRejectCertificate},
      {-1, false, kRejectCertificate},
  };
  for (const Case& c : cases) {
    ScriptedConsole console({"3"});
    EXPECT_EQ(decideUntrustedCertificate(c.policy, c.expired, kBlock, console), c.decision) << c.policy;
    EXPECT_EQ(console.output, "");
  }
}

TEST(CertificateDecision, InteractiveAnswers) {
  struct Case {
    std::deque<std::string> typed;
    bool expired;
    int decision;
    int prompts;
  } cases[] = {
      {{""}, false, kAcceptCertificateOnce, 1},  // Enter
      {{"1"}, false, kAcceptCertificateOnce, 1},
      {{"2"}, false, kRejectCertificate, 1},
      {{"3"}, false, kAcceptAndStoreCertificate, 1},
      {{"4", "yes", " 1", "1 ", "2"}, false, kRejectCertificate, 5},
      {{"3", "3", ""}, true, kAcceptCertificateOnce, 3},
      {{"3", "2"}, true, kRejectCertificate, 2},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(decideUntrustedCertificate(CP_INTERACTIVE, c.expired, kBlock, console), c.decision);
    EXPECT_EQ(console.output, menu(c.expired) + prompts(c.prompts));
  }
}

TEST(CertificateDecision, EndOfInputWithoutAnAnswerRejects) {
  struct Case {
    std::deque<std::string> typed;
    bool expired;
    int prompts;
  } cases[] = {
      {{}, false, 1},
      {{}, true, 1},
      {{"4", " "}, false, 3},  // answers that are asked again, then the end
      {{"3"}, true, 2},        // 3 is no answer for an expired certificate
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.typed);
    EXPECT_EQ(decideUntrustedCertificate(CP_INTERACTIVE, c.expired, kBlock, console), kRejectCertificate);
    // The run's failure line starts on a line of its own.
    EXPECT_EQ(console.output, menu(c.expired) + prompts(c.prompts) + "\n");
  }
}

TEST(CertificateDecision, AnAnswerWithoutLineEndBeforeTheEndOfInputCounts) {
  const struct {
    const char* typed;
    int decision;
  } cases[] = {{"1", kAcceptCertificateOnce}, {"2", kRejectCertificate}, {"3", kAcceptAndStoreCertificate}};
  for (const auto& c : cases) {
    CutOffConsole console(c.typed);
    EXPECT_EQ(decideUntrustedCertificate(CP_INTERACTIVE, false, kBlock, console), c.decision) << c.typed;
    EXPECT_EQ(console.output, menu(false) + prompts(1));
  }
}

TEST(CertificateDecision, BlockWithoutLineEndGetsOne) {
  ScriptedConsole console({"2"});
  decideUntrustedCertificate(CP_INTERACTIVE, false, "Id: 1", console);
  EXPECT_EQ(console.output.compare(0, 26, "Remote certificate:\nId: 1\n"), 0) << console.output;
}

// A batch's connection decides each certificate once: accepted stays accepted, rejected stays
// rejected, and the one accepted last is the one in use that another one replaces.
TEST(CertificateMemory, DecisionsLastForTheConnection) {
  CertificateMemory memory;
  EXPECT_EQ(memory.recall("A"), CertificateMemory::Unknown);
  EXPECT_FALSE(memory.replaced("A"));  // nothing in use yet: the first certificate is no change

  memory.accept("A");
  EXPECT_EQ(memory.recall("A"), CertificateMemory::Accepted);
  EXPECT_FALSE(memory.replaced("A"));
  EXPECT_EQ(memory.replaced("B"), std::optional<std::string>("A"));

  memory.reject("B");
  EXPECT_EQ(memory.recall("B"), CertificateMemory::Rejected);
  EXPECT_EQ(memory.replaced("C"), std::optional<std::string>("A"));  // a rejection changes nothing in use

  memory.accept("C");  // a rotated certificate, accepted: now in use, the earlier one still accepted
  EXPECT_EQ(memory.recall("A"), CertificateMemory::Accepted);
  EXPECT_EQ(memory.recall("C"), CertificateMemory::Accepted);
  EXPECT_EQ(memory.replaced("A"), std::optional<std::string>("C"));

  memory.reject("A");  // what was accepted is not taken back
  EXPECT_EQ(memory.recall("A"), CertificateMemory::Accepted);
  // Certificates are told apart by all their bytes.
  EXPECT_EQ(memory.recall(std::string("C\0", 2)), CertificateMemory::Unknown);
}

TEST(CertificateMemory, TextsNameTheFingerprints) {
  EXPECT_EQ(certificateChangedText("AA:01", "BB:02"),
            "The server's certificate changed during this batch\n"
            "Earlier SHA-256: AA:01\n"
            "Now SHA-256:     BB:02\n");
  EXPECT_EQ(refusedCertificateReason("AA:01"),
            "the server's certificate was refused (SHA-256: AA:01); if it is the server's, pin it with "
            "--pin-sha256 or trust it with ridaviz -certImport");
}

// Pins decide alone; without pins a certificate decided before keeps its decision, and only an
// unknown one goes to the store and the policy.
TEST(CertificateMemory, RememberedVerdicts) {
  const std::vector<std::string> none;
  const std::vector<std::string> pins = {"AA:01", "BB:02"};
  struct Case {
    const std::vector<std::string>& pins;
    const char* fingerprint;
    CertificateMemory::Recall recall;
    RememberedVerdict verdict;
  } cases[] = {
      {none, "AA:01", CertificateMemory::Unknown, RememberedVerdict::Ask},
      {none, "AA:01", CertificateMemory::Accepted, RememberedVerdict::Accept},
      {none, "AA:01", CertificateMemory::Rejected, RememberedVerdict::Refuse},
      {pins, "AA:01", CertificateMemory::Unknown, RememberedVerdict::Accept},
      {pins, "BB:02", CertificateMemory::Rejected, RememberedVerdict::Accept},
      {pins, "CC:03", CertificateMemory::Accepted, RememberedVerdict::Refuse},
      {pins, "CC:03", CertificateMemory::Unknown, RememberedVerdict::Refuse},
      {pins, "aa:01", CertificateMemory::Unknown, RememberedVerdict::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fingerprint) + " pins " + std::to_string(c.pins.size()) + " recall " +
                 std::to_string(c.recall));
    EXPECT_EQ(judgeRememberedCertificate(c.pins, c.fingerprint, c.recall), c.verdict);
  }
}
