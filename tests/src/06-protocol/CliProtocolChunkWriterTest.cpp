/*
 * Tests the chunk framing and parameter helpers. writeChunk emits "NAME LENGTH\r\n", the data,
 * then "\r\n". writeParameterChunk renders a ParameterMap as sorted name=value lines joined by CR
 * LF, with names escaped. parseParameterChunk reads such data back into a map. Input that cannot
 * be written throws ProtocolInvalidParameter, a failing ostream throws ProtocolBadStream, and
 * malformed data to parse throws ProtocolCorruptedStream. LimitedBuffer stands in for a stream
 * that fills up after a set number of bytes.
 */
#include "CliProtocolChunkWriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace RIDAVIZ::Protocol;

namespace {

using namespace std::string_literals;

// The returned text includes the header and the trailer around the parameter lines.
std::string written(const std::string& name, const ParameterMap& parameters) {
  std::ostringstream out;
  writeParameterChunk(out, name, parameters);
  return out.str();
}

// A stream buffer that accepts `room` bytes and then refuses.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(size_t room) : _room(room) {}
  std::string bytes;

 protected:
  // No put area is ever set, so every character reaches overflow. Once room bytes are kept,
  // returning eof makes the ostream fail at that point. A call with eof itself only asks for a
  // flush and succeeds.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (bytes.size() >= _room) return traits_type::eof();
    bytes += static_cast<char>(c);
    return c;
  }

 private:
  size_t _room;
};

// The length is the data's byte count, so data may itself hold CR LF, NUL or high bytes.
TEST(ChunkWriter, WritesNameLengthDataAndTrailer) {
  struct Case {
    std::string name;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"DATA", "Success\n", "DATA 8\r\nSuccess\n\r\n"},
      {"X", "", "X 0\r\n\r\n"},
      {"BIN", "\0\r\n\xff"s, "BIN 4\r\n\0\r\n\xff\r\n"s},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    writeChunk(out, c.name, c.data.data(), c.data.size());
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(ChunkWriter, NullDataIsOnlyValidForEmptyChunks) {
  std::ostringstream out;
  writeChunk(out, "EMPTY", nullptr, 0);
  EXPECT_EQ(out.str(), "EMPTY 0\r\n\r\n");
  EXPECT_THROW(writeChunk(out, "X", nullptr, 1), ProtocolInvalidParameter);
}

// The header "NAME 3\r\n" is 8 bytes and header plus "abc" is 11 of the 13. Each room lets exactly
// one more step finish. The kept bytes equal the first room bytes, so nothing is written after the
// step that failed.
TEST(ChunkWriter, FailingStreamThrowsBadStreamAtTheStepThatFailed) {
  // Room for nothing, for the header only, for header and data: each fails at the next step.
  const std::string full = "NAME 3\r\nabc\r\n";
  for (size_t room : {size_t(0), size_t(8), size_t(11)}) {
    LimitedBuffer buffer(room);
    std::ostream out(&buffer);
    EXPECT_THROW(writeChunk(out, "NAME", "abc", 3), ProtocolBadStream) << room;
    EXPECT_EQ(buffer.bytes, full.substr(0, room));
  }
}

// A stream already in the fail state writes nothing, so the header step produces no bytes and the
// throw leaves out empty.
TEST(ChunkWriter, StreamAlreadyFailedThrowsAfterTheHeader) {
  std::ostringstream out;
  out.setstate(std::ios::failbit);
  EXPECT_THROW(writeChunk(out, "NAME", "abc", 3), ProtocolBadStream);
  EXPECT_EQ(out.str(), "");
}

// Worked example: {b:2, a:1} becomes "a=1\r\nb=2", 8 bytes, followed by the trailer; the last line
// has no CR LF of its own. "=" and "\\" in names get a backslash, values are written raw. "end\\"
// becomes "end\\\\=", 6 bytes. "B" sorts before "a".
TEST(ChunkWriter, ParameterChunkListsSortedEscapedLinesWithoutFinalLineEnd) {
  struct Case {
    ParameterMap parameters;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "P 0\r\n\r\n"},
      {{{"b", "2"}, {"a", "1"}}, "P 8\r\na=1\r\nb=2\r\n"},
      {{{"a=b", "x=y\\z"}}, "P 10\r\na\\=b=x=y\\z\r\n"},
      {{{"end\\", ""}}, "P 6\r\nend\\\\=\r\n"},
      {{{"B", "1"}, {"a", "2"}}, "P 8\r\nB=1\r\na=2\r\n"},
      // Lengths count bytes: two characters of two bytes each.
      {{{"n", "\xc3\xa4\xc3\xb6"}}, "P 6\r\nn=\xc3\xa4\xc3\xb6\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(written("P", c.parameters), c.expected);
}

// A name or value holding CR LF, or an empty name, is refused. out stays empty even when an
// earlier entry such as "a" was valid, so the whole map is checked before the first byte is
// written.
TEST(ChunkWriter, ParameterThatCannotBeOneLineIsRefusedBeforeWriting) {
  const ParameterMap cases[] = {
      {{"a", "1\r\n2"}},
      {{"a", "ok"}, {"b", "\r\n"}},
      {{"a\r\nb", "1"}},
      {{"", "1"}},
  };
  for (const ParameterMap& parameters : cases) {
    std::ostringstream out;
    EXPECT_THROW(writeParameterChunk(out, "P", parameters), ProtocolInvalidParameter);
    EXPECT_EQ(out.str(), "");
  }
  // A lone CR or LF is no line end.
  EXPECT_EQ(written("P", {{"a", "1\r2\n3"}}), "P 7\r\na=1\r2\n3\r\n");
}

// Each escaped name unescapes back to the original. A backslash may precede any byte, and a
// trailing lone backslash is corrupt.
TEST(ParameterNames, EscapeAndUnescape) {
  struct Case {
    std::string name;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},   {"a=b", "a\\=b"}, {"a\\b", "a\\\\b"},
      {"end\\", "end\\\\"}, {"==", "\\=\\="}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeParameterName(c.name), c.escaped);
    EXPECT_EQ(unescapeParameterName(c.escaped), c.name);
  }
  // Any byte may be escaped.
  EXPECT_EQ(unescapeParameterName("\\a\\b"), "ab");
  EXPECT_THROW(unescapeParameterName("a\\"), ProtocolCorruptedStream);
  EXPECT_THROW(unescapeParameterName("\\"), ProtocolCorruptedStream);
}

// One trailing CR LF is allowed, and the first unescaped "=" splits name from value. When a name
// repeats, the last value wins. A lone CR or LF stays inside the value.
TEST(ParameterList, ParsesWellFormedLists) {
  struct Case {
    std::string data;
    ParameterMap expected;
  };
  const Case cases[] = {
      {"a=1", {{"a", "1"}}},
      {"a=1\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"a=", {{"a", ""}}},
      {"a\\=b=x=y\\z", {{"a=b", "x=y\\z"}}},
      {"end\\\\=v", {{"end\\", "v"}}},
      {"k=1\r\nk=2", {{"k", "2"}}},
      {"a=1\r2\n3", {{"a", "1\r2\n3"}}},
      {"Code=0\r\nDescription=Operation completed successfully.",
       {{"Code", "0"}, {"Description", "Operation completed successfully."}}},
  };
  for (const Case& c : cases) {
    ParameterMap parameters;
    parseParameterChunk(c.data, parameters);
    EXPECT_EQ(parameters, c.expected) << c.data;
  }
}

// Parsed pairs overwrite matching keys and leave other entries in place.
TEST(ParameterList, AddsToWhatTheMapHolds) {
  ParameterMap parameters{{"a", "old"}, {"z", "kept"}};
  parseParameterChunk("a=new", parameters);
  EXPECT_EQ(parameters, (ParameterMap{{"a", "new"}, {"z", "kept"}}));
}

// Each case has an empty line, a line without an unescaped "=", an empty name, or a name cut after
// a backslash.
TEST(ParameterList, RejectsMalformedLists) {
  const std::string cases[] = {
      "",                // an empty line
      "a=1\r\n\r\nb=2",  // an empty line inside
      "a=1\r\n\r\n",     // two line ends after the last line
      "\r\n",            // a line end only
      "novalue",         // no "="
      "=1",              // an empty name
      "a\\=1",           // the only "=" is escaped
      "a\\",             // a name cut after a backslash
      "a=1\r\nb",        // a second line without "="
  };
  for (const std::string& data : cases) {
    ParameterMap parameters;
    EXPECT_THROW(parseParameterChunk(data, parameters), ProtocolCorruptedStream) << data;
  }
}

TEST(ParameterList, WrittenChunkParsesBackToTheSameMap) {
  const ParameterMap cases[] = {
      {{"a", "1"}},
      {{"a=b", "x=y\\z"}, {"end\\", ""}, {"\\=", "=\\"}},
      {{"cr\r", "lf\n"}, {"\nlead", "trail\r"}},
      {{"n", "\xc3\xa4\0\xff"s}},
  };
  for (const ParameterMap& parameters : cases) {
    std::string chunk = written("P", parameters);
    size_t headerEnd = chunk.find("\r\n");
    // The header and its CR LF are dropped from the front and the 2-byte trailer from the end. For
    // "P 8\r\na=1\r\nb=2\r\n", headerEnd is 3 and 15 - 3 - 4 leaves the 8 data bytes.
    std::string data = chunk.substr(headerEnd + 2, chunk.size() - headerEnd - 4);
    ASSERT_EQ(chunk.substr(0, headerEnd), "P " + std::to_string(data.size()));
    ParameterMap back;
    parseParameterChunk(data, back);
    EXPECT_EQ(back, parameters);
  }
}

}  // namespace
