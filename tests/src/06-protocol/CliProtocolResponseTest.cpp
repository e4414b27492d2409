/*
 * Drives Response, the parser of a server reply, over whole, byte-by-byte and split streams, and
 * checks what it decodes. It checks the answer kind chosen among RESULT, CONFIRM and
 * PASSWORD_REQUEST chunks, the code and strings, the EXTRA_OUT map, and the DATA text handed to a
 * DataSink as it arrives. Reading snapshots every getter into one comparable value, so a split
 * read can be compared with a whole read in one assertion. Console records both the joined text
 * and each sink call. Every read runs beginStream, any number of feed calls, then endStream, and
 * failures are expected as specific ProtocolException kinds.
 */
#include "CliProtocolResponse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ProtocolException.h"

using namespace RIDAVIZ::Protocol;

namespace {

using namespace std::string_literals;

// Builds one chunk as the reader expects it, so chunk("DATA", "text\n") gives "DATA
// 5\r\ntext\n\r\n".
std::string chunk(const std::string& name, const std::string& data) {
  return name + " " + std::to_string(data.size()) + "\r\n" + data + "\r\n";
}

// "Success\n" is 8 bytes, and "Code=0\r\n" (8) plus "Description=" (12) plus the 33-byte sentence
// make 53. The whole stream is 18 + 11 + 53 + 2 = 84 bytes.
const std::string kWorkedResponse =
    "DATA 8\r\n"
    "Success\n\r\n"
    "RESULT 53\r\n"
    "Code=0\r\nDescription=Operation completed successfully.\r\n";

// What a response read, as one comparable value.
struct Reading {
  ResponseKind kind;
  ParameterMap extraOut;
  std::optional<int> code;
  // Description, confirm description, valid input, context, password request id and password
  // request description, in that order, as the decoding cases list them.
  std::vector<std::string> strings;
  bool confirmationRequired;

  explicit Reading(const Response& r)
      : kind(r.kind()),
        extraOut(r.extraOut()),
        code(r.code()),
        strings{r.description(), r.confirmDescription(), r.validInput(),
                r.context(),     r.passwordRequestId(),  r.passwordRequestDescription()},
        confirmationRequired(r.passwordConfirmationRequired()) {}

  bool operator==(const Reading& o) const {
    return kind == o.kind && extraOut == o.extraOut && code == o.code && strings == o.strings &&
           confirmationRequired == o.confirmationRequired;
  }
};

// Stands in for the console: text holds everything written, and calls keeps each sink call apart
// so tests can see where the sink cut the text. Nothing may go to stderr.
struct Console {
  std::string text;
  std::vector<std::string> calls;
  DataSink sink() {
    return DataSink([this](std::string_view piece, bool toStdErr) {
      EXPECT_FALSE(toStdErr);
      text += piece;
      calls.emplace_back(piece);
    });
  }
};

// Reads `stream` cut into pieces at the given offsets.
Reading readAt(const std::string& stream, const std::vector<size_t>& cuts, Console& console) {
  Response response(console.sink());
  response.beginStream();
  size_t at = 0;
  // Cuts must rise and stay within the stream. A cut at 0 or at the end feeds an empty piece,
  // which the tests expect to change nothing.
  for (size_t cut : cuts) {
    response.feed(stream.data() + at, cut - at);
    at = cut;
  }
  response.feed(stream.data() + at, stream.size() - at);
  response.endStream();
  return Reading(response);
}

Reading read(const std::string& stream, Console& console) { return readAt(stream, {}, console); }

// Whether `text` is a sequence of whole UTF-8 characters.
bool isWholeUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: below 0x80 one byte, and the bit prefixes 110, 1110 and
    // 11110 give two, three and four bytes. A continuation byte or any other lead gives 0 and
    // fails.
    size_t size = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
    // A character running past the end fails, so a sink call that stops inside a character is
    // caught.
    if (size == 0 || i + size > text.size()) return false;
    for (size_t k = 1; k < size; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += size;
  }
  return true;
}

TEST(Response, WorkedExample) {
  Console console;
  Response response(console.sink());
  response.beginStream();
  // The first 19 bytes hold the complete DATA chunk (8 + 8 + 2 = 18) plus the R of RESULT, so the
  // text must already be in the sink.
  response.feed(kWorkedResponse.data(), 19);
  // The console text is out before the stream ends.
  EXPECT_EQ(console.text, "Success\n");
  response.feed(kWorkedResponse.data() + 19, kWorkedResponse.size() - 19);
  response.endStream();
  EXPECT_EQ(response.kind(), ResponseKind::Result);
  EXPECT_EQ(response.code(), 0);
  EXPECT_EQ(response.description(), "Operation completed successfully.");
  EXPECT_TRUE(response.extraOut().empty());
  EXPECT_EQ(console.text, "Success\n");
}

TEST(Response, WorkedExampleGivesTheSameAnswerHoweverSplit) {
  Console wholeConsole;
  Reading whole = read(kWorkedResponse, wholeConsole);

  std::vector<size_t> everyByte;
  for (size_t i = 1; i < kWorkedResponse.size(); ++i) everyByte.push_back(i);
  Console bytewiseConsole;
  EXPECT_TRUE(readAt(kWorkedResponse, everyByte, bytewiseConsole) == whole);
  EXPECT_EQ(bytewiseConsole.text, wholeConsole.text);

  // A single cut at each offset from 0 to 84, including inside header digits and trailers, must
  // give the same reading and the same text.
  for (size_t split = 0; split <= kWorkedResponse.size(); ++split) {
    Console console;
    EXPECT_TRUE(readAt(kWorkedResponse, {split}, console) == whole) << split;
    EXPECT_EQ(console.text, "Success\n") << split;
  }
}

TEST(Response, DecodesEachKindOfAnswer) {
  struct Case {
    const char* what;
    std::string stream;
    ResponseKind kind;
    std::optional<int> code;
    std::vector<std::string> strings;  // description, confirm description, valid input, context, id, ...
    bool confirmationRequired;
    ParameterMap extraOut;
  };
  // Description alone is enough for CONFIRM, and it lands in the confirm description, not in
  // description().
  const std::string confirm = chunk("CONFIRM", "Context=c1\r\nDescription=Sure?\r\nValidInput=y|n");
  const std::string password =
      chunk("PASSWORD_REQUEST", "SecurePasswordRequestId=7\r\nSecurePasswordRequestDescription=New");
  // INT32_MIN parses as a code while 2147483648 is refused below, so Code is read as a signed
  // 32-bit value.
  const std::string result = chunk("RESULT", "Code=-2147483648\r\nDescription=d");
  // A RESULT outranks the other two kinds and CONFIRM outranks PASSWORD_REQUEST, whatever their
  // order in the stream. Chunk names are case-sensitive, so "Result" is skipped like "XYZ".
  // Unknown parameters are ignored, a leading '+' on Code is accepted, and the key "a\=b" is
  // unescaped to "a=b".
  const Case cases[] = {
      {"result without description",
       chunk("RESULT", "Code=17"),
       ResponseKind::Result,
       17,
       {"", "", "", "", "", ""},
       false,
       {}},
      {"result", result, ResponseKind::Result, INT32_MIN, {"d", "", "", "", "", ""}, false, {}},
      {"confirmation",
       confirm,
       ResponseKind::Confirmation,
       std::nullopt,
       {"", "Sure?", "y|n", "c1", "", ""},
       false,
       {}},
      {"confirmation with description only",
       chunk("CONFIRM", "Description=Sure?"),
       ResponseKind::Confirmation,
       std::nullopt,
       {"", "Sure?", "", "", "", ""},
       false,
       {}},
      {"password request",
       password,
       ResponseKind::SecurePassword,
       std::nullopt,
       {"", "", "", "", "7", "New"},
       false,
       {}},
      {"password request to confirm",
       chunk("PASSWORD_REQUEST",
             "SecurePasswordRequestConfirmation=\r\nSecurePasswordRequestDescription=New\r\n"
             "SecurePasswordRequestId=7\r\n"),
       ResponseKind::SecurePassword,
       std::nullopt,
       {"", "", "", "", "7", "New"},
       true,
       {}},
      {"result wins over password request",
       password + result,
       ResponseKind::Result,
       INT32_MIN,
       {"d", "", "", "", "", ""},
       false,
       {}},
      {"result wins over confirmation",
       result + confirm,
       ResponseKind::Result,
       INT32_MIN,
       {"d", "", "", "", "", ""},
       false,
       {}},
      {"confirmation wins over password request",
       password + confirm,
       ResponseKind::Confirmation,
       std::nullopt,
       {"", "Sure?", "y|n", "c1", "", ""},
       false,
       {}},
      {"empty result counts as none",
       chunk("RESULT", "") + confirm,
       ResponseKind::Confirmation,
       std::nullopt,
       {"", "Sure?", "y|n", "c1", "", ""},
       false,
       {}},
      {"later chunk of a name replaces the earlier",
       chunk("RESULT", "Code=1") + chunk("RESULT", "Code=2"),
       ResponseKind::Result,
       2,
       {"", "", "", "", "", ""},
       false,
       {}},
      {"extra out, unknown chunks skipped",
       chunk("XYZ", "abc") + chunk("EXTRA_OUT", "CmdTime=12\r\na\\=b=1") + chunk("Result", "x") +
           chunk("RESULT", "Code=+5\r\nOther=1"),
       ResponseKind::Result,
       5,
       {"", "", "", "", "", ""},
       false,
       {{"CmdTime", "12"}, {"a=b", "1"}}},
      {"extra out with a password request",
       chunk("EXTRA_OUT", "k=v") + password,
       ResponseKind::SecurePassword,
       std::nullopt,
       {"", "", "", "", "7", "New"},
       false,
       {{"k", "v"}}},
      {"header with two spaces",
       "RESULT  6\r\nCode=3\r\n",
       ResponseKind::Result,
       3,
       {"", "", "", "", "", ""},
       false,
       {}},
      // The stream stops inside the data of "RESULT"; what came is decoded.
      {"cut inside the result",
       "RESULT 53\r\nCode=4\r\nDescription=Oper",
       ResponseKind::Result,
       4,
       {"Oper", "", "", "", "", ""},
       false,
       {}},
  };
  // Each stream is checked whole against the case, then at every single split against that whole
  // reading. None may write console text, since none has a DATA chunk.
  for (const Case& c : cases) {
    Console console;
    Reading reading = read(c.stream, console);
    EXPECT_EQ(reading.kind, c.kind) << c.what;
    EXPECT_EQ(reading.code, c.code) << c.what;
    EXPECT_EQ(reading.strings, c.strings) << c.what;
    EXPECT_EQ(reading.confirmationRequired, c.confirmationRequired) << c.what;
    EXPECT_EQ(reading.extraOut, c.extraOut) << c.what;
    EXPECT_EQ(console.text, "") << c.what;
    for (size_t split = 0; split <= c.stream.size(); ++split) {
      Console splitConsole;
      EXPECT_TRUE(readAt(c.stream, {split}, splitConsole) == reading) << c.what << " split at " << split;
    }
  }
}

// Reads the whole stream and expects Expected from one of beginStream, feed or endStream; `what`
// names the case in the failure message.
template <typename Expected>
void expectFailure(const std::string& stream, const char* what) {
  Console console;
  EXPECT_THROW(read(stream, console), Expected) << what;
}

TEST(Response, MissingOrMalformedAnswersFail) {
  const std::string data = chunk("DATA", "text\n");
  expectFailure<ProtocolNoMandatoryChunk>(data, "only DATA");
  expectFailure<ProtocolNoMandatoryChunk>("", "empty stream");
  expectFailure<ProtocolNoMandatoryChunk>(chunk("RESULT", ""), "empty RESULT");
  expectFailure<ProtocolNoMandatoryChunk>(chunk("EXTRA_OUT", "a=1") + chunk("XYZ", "Code=0"), "no answer");
  // A chunk that is present but lacks a parameter its kind requires throws
  // ProtocolNoMandatoryParameter, not the missing-chunk error, and parameter names compare
  // case-sensitively.
  expectFailure<ProtocolNoMandatoryParameter>(chunk("RESULT", "Description=d"), "no Code");
  expectFailure<ProtocolNoMandatoryParameter>(chunk("RESULT", "code=0"), "names are case-sensitive");
  expectFailure<ProtocolNoMandatoryParameter>(chunk("CONFIRM", "ValidInput=y"), "no Description");
  expectFailure<ProtocolNoMandatoryParameter>(chunk("PASSWORD_REQUEST", "SecurePasswordRequestId=1"),
                                              "no password description");
  expectFailure<ProtocolNoMandatoryParameter>(chunk("PASSWORD_REQUEST", "SecurePasswordRequestDescription=d"),
                                              "no password request id");
  // Code must be a decimal int with an optional sign and nothing around it. Hex, trailing letters,
  // empty, spaces, a lone sign, a fraction and one past INT32_MAX are all corrupt.
  const char* badCodes[] = {"0x", "12a", "", " 1", "1 ", "2147483648", "-", "1.0"};
  for (const char* code : badCodes)
    expectFailure<ProtocolCorruptedStream>(chunk("RESULT", "Code="s + code), code);
  // An empty line between parameters is corrupt, as is an EXTRA_OUT line without '='.
  expectFailure<ProtocolCorruptedStream>(chunk("RESULT", "Code=0\r\n\r\nx=1"), "empty line");
  expectFailure<ProtocolCorruptedStream>(chunk("RESULT", "Code=0") + chunk("EXTRA_OUT", "novalue"),
                                         "malformed extra out");
  // A stream cut inside chunk data is accepted by the decoding cases, but one cut inside a trailer
  // or a following header is corrupt.
  expectFailure<ProtocolCorruptedStream>("RESULT 6\r\nCode=0\r", "cut trailer");
  expectFailure<ProtocolCorruptedStream>("RESULT 6\r\nCode=0\r\nDA", "cut header");
  // A header with a 3000-byte name is corrupt even though a valid RESULT follows.
  expectFailure<ProtocolCorruptedStream>(std::string(3000, 'N') + " 1\r\nx\r\n" + chunk("RESULT", "Code=0"),
                                         "3000-byte chunk name");
}

TEST(Response, TextStaysWrittenWhenTheAnswerIsMissing) {
  Console console;
  EXPECT_THROW(read(chunk("DATA", "text\n"), console), ProtocolNoMandatoryChunk);
  EXPECT_EQ(console.text, "text\n");
}

TEST(Response, ConsoleTextOfSeveralChunksNeverSplitsACharacter) {
  // "ä€😀" over two DATA chunks, the first ending inside the euro sign.
  const std::string text = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80z";
  const std::string stream =
      chunk("DATA", text.substr(0, 5)) + chunk("DATA", text.substr(5)) + chunk("RESULT", "Code=0");
  // Every split of the stream is tried, so the cut character may straddle a feed boundary, a chunk
  // boundary or both. The sink must hold back the lead bytes until the rest arrives.
  for (size_t split = 0; split <= stream.size(); ++split) {
    Console console;
    readAt(stream, {split}, console);
    EXPECT_EQ(console.text, text) << split;
    for (const std::string& call : console.calls) EXPECT_TRUE(isWholeUtf8(call)) << split;
  }
}

TEST(Response, CutCharacterAtTheEndIsWrittenBeforeTheChecks) {
  Console console;
  EXPECT_THROW(read(chunk("DATA", "x\xc3"), console), ProtocolNoMandatoryChunk);
  // At the end the held lead byte is written as its own call rather than dropped, and this happens
  // before ProtocolNoMandatoryChunk is thrown.
  EXPECT_EQ(console.calls, (std::vector<std::string>{"x", "\xc3"}));
}

TEST(Response, DataGoesToAStreamByteForByte) {
  std::ostringstream out;
  Response response{DataSink(out)};
  // The s literal keeps the embedded NUL. A stream sink gets every byte as sent, whereas
  // writer-based sinks drop NUL bytes.
  const std::string data = "bin\0\xff\r\n"s;
  const std::string stream = chunk("DATA", data) + chunk("RESULT", "Code=0");
  response.beginStream();
  response.feed(stream.data(), stream.size());
  response.endStream();
  EXPECT_EQ(out.str(), data);
}

TEST(Response, FailedStreamThrowsBadStream) {
  std::ostringstream out;
  // With the stream already failed, the first DATA write makes feed throw ProtocolBadStream.
  out.setstate(std::ios::failbit);
  Response response{DataSink(out)};
  const std::string stream = chunk("DATA", "x") + chunk("RESULT", "Code=0");
  response.beginStream();
  EXPECT_THROW(response.feed(stream.data(), stream.size()), ProtocolBadStream);
}

TEST(Response, SinkWithoutTargetDropsTheText) {
  Response response{DataSink()};
  const std::string stream = chunk("DATA", "x") + chunk("RESULT", "Code=9");
  response.beginStream();
  response.feed(stream.data(), stream.size());
  response.endStream();
  EXPECT_EQ(response.code(), 9);
}

TEST(Response, ReadsSeveralStreamsAfresh) {
  Console console;
  Response response(console.sink());
  // Both this value of 1 and the empty value in the decoding cases set the confirmation flag.
  const std::string first = chunk("EXTRA_OUT", "a=1") +
                            chunk("PASSWORD_REQUEST",
                                  "SecurePasswordRequestConfirmation=1\r\nSecurePasswordRequestDescription="
                                  "d\r\nSecurePasswordRequestId=7");
  response.beginStream();
  response.feed(first.data(), first.size());
  response.endStream();
  EXPECT_EQ(response.kind(), ResponseKind::SecurePassword);
  EXPECT_TRUE(response.passwordConfirmationRequired());

  // Calling beginStream again must reset the first stream's kind, confirmation flag and the
  // EXTRA_OUT "a=1", so the second reading equals a fresh one.
  response.beginStream();
  response.feed(kWorkedResponse.data(), kWorkedResponse.size());
  response.endStream();
  Console expectedConsole;
  EXPECT_TRUE(Reading(response) == read(kWorkedResponse, expectedConsole));
}

}  // namespace

// The cap is checked against sizes announced in chunk headers, so an oversized chunk is refused
// before any of its data arrives.
TEST(Response, ParametersOverTheirCapAreRefusedAtTheChunkHeader) {
  const size_t cap = Response::kMaxParameterBytes;
  // "Code=0\r\n" is 8 bytes and "Description=" is 12, so 20 + (cap - 20) fills the cap exactly.
  const std::string atCap = "Code=0\r\nDescription=" + std::string(cap - 20, 'x');
  ASSERT_EQ(atCap.size(), cap);
  struct Case {
    const char* what;
    std::string head;  // what is fed before the refusal is expected
    bool refused;
  } cases[] = {
      {"one chunk at the cap", chunk("RESULT", atCap), false},
      {"one chunk over the cap", "RESULT " + std::to_string(cap + 1) + "\r\n", true},
      {"a chunk of 100 MB", "RESULT 104857600\r\n", true},
      {"chunks over the cap together",
       chunk("EXTRA_OUT", "A=1") + "RESULT " + std::to_string(cap - 2) + "\r\n", true},
      // DATA goes to the console as it comes: no cap.
      {"console text", "DATA " + std::to_string(cap + 1) + "\r\n", false},
  };
  // Parameter chunk sizes add up over the stream, so 3 bytes of EXTRA_OUT plus a RESULT of cap - 2
  // is one over. Only the head is fed, so a refusal must come at a header, and a case not refused
  // must not throw on its partial feed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Console console;
    Response response(console.sink());
    response.beginStream();
    if (c.refused) {
      EXPECT_THROW(response.feed(c.head.data(), c.head.size()), ProtocolAnswerTooLarge);
    } else {
      EXPECT_NO_THROW(response.feed(c.head.data(), c.head.size()));
    }
  }
}
