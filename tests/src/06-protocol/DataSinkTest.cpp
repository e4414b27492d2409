#include "DataSink.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace RIDAVIZ::Protocol;

namespace {

using namespace std::string_literals;

struct Captured {
  std::vector<std::string> calls;
  DataSink sink() {
    return DataSink([this](std::string_view text, bool toStdErr) {
      EXPECT_FALSE(toStdErr);
      calls.emplace_back(text);
    });
  }
};

TEST(DataSink, WriterGetsWholeCharactersOnly) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> calls;  // the last one made by finish
  };
  const Case cases[] = {
      {{"abc", "def"}, {"abc", "def"}},
      {{"a\xc3", "\xa4z"}, {"a", "\xc3\xa4z"}},          // two bytes cut after the first
      {{"\xe2\x82", "\xac"}, {"\xe2\x82\xac"}},          // three bytes cut after two
      {{"\xe2", "\x82", "\xac!"}, {"\xe2\x82\xac!"}},    // ... one at a time
      {{"\xf0\x9f\x98", "\x80"}, {"\xf0\x9f\x98\x80"}},  // four bytes cut after three
      {{"\xf0\x9f\x98\x80"}, {"\xf0\x9f\x98\x80"}},      // a whole four-byte character
      {{"x\xc3"}, {"x", "\xc3"}},                        // a cut character left at the end
      {{"\x80\x80\x80"}, {"\x80\x80\x80"}},              // stray continuation bytes pass
      {{"\xc3", "A"},
       {"\xc3"
        "A"}},                     // a broken character passes later
      {{"a\0b"s, "\0"s}, {"ab"}},  // NUL bytes carry no text
  };
  for (const Case& c : cases) {
    Captured captured;
    DataSink sink = captured.sink();
    for (const std::string& piece : c.pieces) sink.write(piece.data(), piece.size());
    sink.finish();
    EXPECT_EQ(captured.calls, c.calls);
    EXPECT_FALSE(sink.isBad());
  }
}

TEST(DataSink, ClearPendingForgetsACutCharacter) {
  Captured captured;
  DataSink sink = captured.sink();
  sink.write("a\xc3", 2);
  sink.clearPending();
  sink.finish();
  EXPECT_EQ(captured.calls, std::vector<std::string>{"a"});
}

TEST(DataSink, StreamGetsBytesUnchanged) {
  std::ostringstream out;
  DataSink sink(out);
  std::string bytes = "a\xc3\0"s;
  sink.write(bytes.data(), bytes.size());
  sink.finish();
  EXPECT_EQ(out.str(), bytes);
  EXPECT_FALSE(sink.isBad());
}

TEST(DataSink, FailedStreamMarksTheSinkBadForGood) {
  std::ostringstream out;
  DataSink sink(out);
  out.setstate(std::ios::badbit);
  sink.write("x", 1);
  EXPECT_TRUE(sink.isBad());
  out.clear();
  sink.write("y", 1);
  EXPECT_TRUE(sink.isBad());
}

// A sink without a target (the text of an exchange nobody shows) writes nothing anywhere, not even
// to the console, and never fails.
TEST(DataSink, EmptySinkDropsEverything) {
  RidavizTest::DescriptorCapture out(1);
  RidavizTest::DescriptorCapture err(2);
  DataSink sink;
  sink.write("text\n", 5);
  sink.write("cut \xc3", 5);
  sink.finish();
  DataSink copy = sink;
  copy.write("\xa4", 1);
  copy.finish();
  EXPECT_FALSE(sink.isBad());
  EXPECT_FALSE(copy.isBad());
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(out.finish(), "");
}

}  // namespace
