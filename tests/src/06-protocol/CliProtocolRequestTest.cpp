/*
 * Checks the request writer, which frames a CLI command as a COMMAND_LINE chunk of CMD, SYNTAX and
 * SYNTAXVER lines, followed by an EXTRA_IN chunk only when extra parameters are given. Requests
 * are written to a string stream and compared byte for byte with expected frames, and a refused
 * request must leave the stream empty. The same bytes are then fed to a BaseStreamReader subclass
 * that rebuilds each chunk's parameter map, however the input is cut into feeds.
 */
#include "CliProtocolRequest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CliProtocolBaseStreamReader.h"
#include "CliProtocolChunkWriter.h"
#include "CliRequest.h"
#include "ProtocolException.h"

using namespace RIDAVIZ::Protocol;

namespace {

// Each chunk is a name, a space, the data length, CRLF, the data and a closing CRLF. The
// COMMAND_LINE data is 18 + 13 + 11 = 42 bytes, because the last line's CRLF is the trailer, so 17
// + 42 + 2 and 13 + 17 + 2 make the 93 bytes.
const std::string kWorkedRequest =
    "COMMAND_LINE 42\r\n"
    "CMD=/net/if show\r\nSYNTAX=Keld\r\nSYNTAXVER=1\r\n"
    "EXTRA_IN 17\r\n"
    "ProtocolVersion=2\r\n";

// Wraps writeCliRequest so a test gets the whole request as one string.
std::string request(const std::string& command, const ParameterMap& extraIn, const std::string& syntax,
                    const std::string& version) {
  std::ostringstream out;
  writeCliRequest(command, extraIn, out, syntax, version);
  return out.str();
}

TEST(CliProtocolRequest, WorkedExampleIs93Bytes) {
  std::string bytes = request("/net/if show", {{"ProtocolVersion", "2"}}, "Keld", "1");
  EXPECT_EQ(bytes.size(), 93u);
  EXPECT_EQ(bytes, kWorkedRequest);
}

TEST(CliProtocolRequest, BuiltFromACliRequest) {
  CliRequest cliRequest("/net/if show", "Keld", {{"ProtocolVersion", "2"}});
  // A CliRequest given no syntax version gets "1", so it writes the same bytes as the explicit
  // call in the test above.
  EXPECT_EQ(cliRequest.syntaxVersion, "1");
  std::ostringstream out;
  writeCliRequest(cliRequest, out);
  EXPECT_EQ(out.str(), kWorkedRequest);
}

TEST(CliProtocolRequest, NoExtraInChunkForAnEmptyMap) {
  EXPECT_EQ(request("/net/if show", {}, "Keld", "1"),
            "COMMAND_LINE 42\r\nCMD=/net/if show\r\nSYNTAX=Keld\r\nSYNTAXVER=1\r\n");
}

TEST(CliProtocolRequest, ExtraInHoldsTheWholeMapSorted) {
  std::string bytes =
      request("x", {{"SecPasswd7", "p=w\\"}, {"ConfirmInput", "y"}, {"ProtocolVersion", "2"}}, "S", "1");
  // The map is written in key order, with values as given: EXTRA_IN is 16 + 19 + 15 = 50 bytes,
  // and the '=' and backslash inside the last value are not escaped.
  EXPECT_EQ(bytes,
            "COMMAND_LINE 28\r\nCMD=x\r\nSYNTAX=S\r\nSYNTAXVER=1\r\n"
            "EXTRA_IN 50\r\nConfirmInput=y\r\nProtocolVersion=2\r\nSecPasswd7=p=w\\\r\n");
}

TEST(CliProtocolRequest, EmptyCommandSyntaxOrVersionIsRefused) {
  struct Case {
    std::string command, syntax, version;
  };
  // Each case empties exactly one of the three fields.
  const Case cases[] = {{"", "Keld", "1"}, {"/net/if show", "", "1"}, {"/net/if show", "Keld", ""}};
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_THROW(writeCliRequest(c.command, {}, out, c.syntax, c.version), ProtocolInvalidParameter);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CliProtocolRequest, CommandWithALineEndIsRefused) {
  std::ostringstream out;
  EXPECT_THROW(writeCliRequest("a\r\nb", {}, out, "Keld", "1"), ProtocolInvalidParameter);
}

// The request read back by the chunk reader, whole, byte by byte and split at every offset.
class ParameterChunks : public BaseStreamReader {
 public:
  std::map<std::string, ParameterMap> chunks;

 protected:
  // A chunk's data can arrive over several onChunkData calls, so it is gathered in _data and
  // parsed only at onChunkEnd.
  bool onChunkBegin(const std::string& name, int) override {
    _name = name;
    _data.clear();
    return true;
  }
  void onChunkData(const char* data, size_t count) override { _data.append(data, count); }
  void onChunkEnd() override { parseParameterChunk(_data, chunks[_name]); }

 private:
  std::string _name;
  std::string _data;
};

TEST(CliProtocolRequest, ReadsBackAtEverySplit) {
  const std::map<std::string, ParameterMap> expected = {
      {"COMMAND_LINE", {{"CMD", "/net/if show"}, {"SYNTAX", "Keld"}, {"SYNTAXVER", "1"}}},
      {"EXTRA_IN", {{"ProtocolVersion", "2"}}},
  };
  // Split 0 and split 93 feed one empty piece and the whole request; every offset between them
  // cuts a header, a line or a trailer.
  for (size_t split = 0; split <= kWorkedRequest.size(); ++split) {
    ParameterChunks reader;
    reader.beginStream();
    reader.feed(kWorkedRequest.data(), split);
    reader.feed(kWorkedRequest.data() + split, kWorkedRequest.size() - split);
    reader.endStream();
    EXPECT_EQ(reader.chunks, expected) << "split at " << split;
  }
  ParameterChunks bytewise;
  bytewise.beginStream();
  for (char c : kWorkedRequest) bytewise.feed(&c, 1);
  bytewise.endStream();
  EXPECT_EQ(bytewise.chunks, expected);
}

}  // namespace
