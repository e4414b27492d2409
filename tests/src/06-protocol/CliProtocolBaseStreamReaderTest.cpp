#include "CliProtocolBaseStreamReader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ProtocolException.h"

using namespace RIDAVIZ::Protocol;

namespace {

using namespace std::string_literals;

// Records the hooks as text: "NAME LENGTH{data}" per chunk, with "!" when its trailer was read.
// Data of one chunk is joined, so the record does not depend on how the stream was split.
class Recorder : public BaseStreamReader {
 public:
  explicit Recorder(std::vector<std::string> wanted = {"DATA", "RESULT", "A", "B"})
      : _wanted(std::move(wanted)) {}

  std::string record;
  // Where each data call pointed, to tell bytes handed straight from a piece from copies.
  std::vector<const char*> dataPointers;
  size_t largestBuffer = 0;

  void feedChecked(const char* data, size_t count) {
    feed(data, count);
    largestBuffer = std::max(largestBuffer, bufferedSize());
  }

 protected:
  bool onChunkBegin(const std::string& name, int length) override {
    record += name + " " + std::to_string(length) + "{";
    for (const std::string& wanted : _wanted)
      if (wanted == name) return true;
    record += "skipped";
    return false;
  }
  void onChunkData(const char* data, size_t count) override {
    EXPECT_GT(count, 0u);
    record.append(data, count);
    dataPointers.push_back(data);
  }
  void onChunkEnd() override { record += "}!"; }

 private:
  std::vector<std::string> _wanted;
};

const std::string kResponse =
    "DATA 8\r\nSuccess\n\r\n"
    "RESULT 53\r\nCode=0\r\nDescription=Operation completed successfully.\r\n";
const std::string kResponseRecord =
    "DATA 8{Success\n}!RESULT 53{Code=0\r\nDescription=Operation completed successfully.}!";

std::string readWhole(const std::string& stream) {
  Recorder reader;
  reader.beginStream();
  reader.feedChecked(stream.data(), stream.size());
  reader.endStream();
  return reader.record;
}

TEST(BaseStreamReader, WorkedExampleWholeBytewiseAndAtEverySplit) {
  EXPECT_EQ(readWhole(kResponse), kResponseRecord);

  Recorder bytewise;
  bytewise.beginStream();
  for (char c : kResponse) bytewise.feedChecked(&c, 1);
  bytewise.endStream();
  EXPECT_EQ(bytewise.record, kResponseRecord);

  for (size_t first = 0; first <= kResponse.size(); ++first) {
    for (size_t second = first; second <= kResponse.size(); ++second) {
      Recorder reader;
      reader.beginStream();
      reader.feedChecked(kResponse.data(), first);
      reader.feedChecked(kResponse.data() + first, second - first);
      reader.feedChecked(kResponse.data() + second, kResponse.size() - second);
      reader.endStream();
      ASSERT_EQ(reader.record, kResponseRecord) << "split at " << first << " and " << second;
    }
  }
}

TEST(BaseStreamReader, HeadersAcceptedAndRejected) {
  struct Case {
    std::string stream;
    const char* record;  // nullptr: corrupted
  };
  const Case cases[] = {
      {"RESULT  3\r\nabc\r\n", "RESULT 3{abc}!"},
      {"A 03\r\nabc\r\n", "A 3{abc}!"},
      {"a.B_z 0\r\n\r\n", "a.B_z 0{skipped}!"},
      {"B 0\r\n\r\nA 1\r\nx\r\n", "B 0{}!A 1{x}!"},
      {"A 2147483647\r\nab", "A 2147483647{ab"},
      // A stream that stops inside a chunk's data is not rejected by the reader itself.
      {"A 3\r\nabc\r\nA 1\r\n", "A 3{abc}!A 1{"},
      {"RESULT 3 \r\nabc\r\n", nullptr},  // blank before CR
      {"RESULT3\r\nabc\r\n", nullptr},    // no space
      {"1A 3\r\nabc\r\n", nullptr},       // digit in the name
      {"A -3\r\nabc\r\n", nullptr},       // sign
      {"A +3\r\nabc\r\n", nullptr},       // sign
      {" A 3\r\nabc\r\n", nullptr},       // leading space
      {"A-B 3\r\nabc\r\n", nullptr},      // byte not allowed in a name
      {"A 3\rxabc\r\n", nullptr},         // CR without LF
      {"A 3\nabc\r\n", nullptr},          // LF without CR
      {"A \r\n\r\n", nullptr},            // no length
      {"A 2147483648\r\n", nullptr},      // beyond int
      {"A 99999999999999999999\r\n", nullptr},
      {"A 3\r\nabcX\n", nullptr},  // trailer not CR LF
      {"A 3\r\nabc\rX", nullptr},
  };
  for (const Case& c : cases) {
    if (c.record) {
      EXPECT_EQ(readWhole(c.stream), c.record) << c.stream;
    } else {
      EXPECT_THROW(readWhole(c.stream), ProtocolCorruptedStream) << c.stream;
      // Split at every offset the same bytes fail the same way.
      for (size_t split = 0; split <= c.stream.size(); ++split) {
        Recorder reader;
        reader.beginStream();
        EXPECT_THROW(
            {
              reader.feed(c.stream.data(), split);
              reader.feed(c.stream.data() + split, c.stream.size() - split);
              reader.endStream();
            },
            ProtocolCorruptedStream)
            << c.stream << " split at " << split;
      }
    }
  }
}

TEST(BaseStreamReader, StreamEndingInsideHeaderOrTrailerIsCorrupted) {
  const std::string cases[] = {"D", "DATA", "DATA ", "DATA 8", "DATA 8\r", "DATA 8\r\nSuccess\n\r"};
  for (const std::string& stream : cases) {
    Recorder reader;
    reader.beginStream();
    reader.feed(stream.data(), stream.size());
    EXPECT_THROW(reader.endStream(), ProtocolCorruptedStream) << stream;
  }
}

TEST(BaseStreamReader, StreamEndingInsideDataOrBeforeTrailerIsAccepted) {
  const std::string cases[] = {"DATA 8\r\n", "DATA 8\r\nSucc", "DATA 8\r\nSuccess\n", ""};
  for (const std::string& stream : cases) EXPECT_NO_THROW(readWhole(stream)) << stream;
}

TEST(BaseStreamReader, UnknownChunkIsSkippedUnread) {
  EXPECT_EQ(readWhole("XYZ 3\r\nabc\r\nDATA 2\r\nok\r\n"), "XYZ 3{skipped}!DATA 2{ok}!");
  // A skipped chunk's data may hold anything, a header look-alike included, split anywhere.
  const std::string stream = "XYZ 12\r\nDATA 2\r\nno\r\n\r\nA 1\r\nx\r\n";
  for (size_t split = 0; split <= stream.size(); ++split) {
    Recorder reader;
    reader.beginStream();
    reader.feed(stream.data(), split);
    reader.feed(stream.data() + split, stream.size() - split);
    reader.endStream();
    EXPECT_EQ(reader.record, "XYZ 12{skipped}!A 1{x}!") << split;
  }
}

std::string header(size_t size) {
  // A header of exactly `size` bytes: a long name, " 1", CR LF.
  return std::string(size - 4, 'N') + " 1\r\n";
}

TEST(BaseStreamReader, HeaderMayTakeUpTo2048Bytes) {
  std::string stream = header(2048) + "x\r\n";
  Recorder whole({std::string(2044, 'N')});
  whole.beginStream();
  whole.feedChecked(stream.data(), stream.size());
  whole.endStream();
  EXPECT_EQ(whole.record, std::string(2044, 'N') + " 1{x}!");
  EXPECT_LE(whole.largestBuffer, BaseStreamReader::kHeaderWindow);

  Recorder bytewise({std::string(2044, 'N')});
  bytewise.beginStream();
  for (char c : stream) bytewise.feedChecked(&c, 1);
  bytewise.endStream();
  EXPECT_EQ(bytewise.record, whole.record);
  EXPECT_LE(bytewise.largestBuffer, BaseStreamReader::kHeaderWindow);
}

TEST(BaseStreamReader, LongerHeaderFails) {
  for (size_t size : {size_t(2049), size_t(3004)}) {
    std::string stream = header(size) + "x\r\n";
    // In one piece: the header never ends within its window, which is left over at the end.
    Recorder whole;
    whole.beginStream();
    whole.feed(stream.data(), stream.size());
    EXPECT_EQ(whole.bufferedSize(), BaseStreamReader::kHeaderWindow);
    EXPECT_THROW(whole.endStream(), ProtocolCorruptedStream);

    // In small pieces: the piece after a full window fails.
    Recorder bytewise;
    bytewise.beginStream();
    size_t fed = 0;
    try {
      for (; fed < stream.size(); ++fed) bytewise.feed(&stream[fed], 1);
      ADD_FAILURE() << "no failure for a header of " << size;
    } catch (const ProtocolUnexpectedState&) {
      EXPECT_EQ(fed, BaseStreamReader::kHeaderWindow);
    }
    EXPECT_EQ(bytewise.record, "");
  }
}

TEST(BaseStreamReader, DataOfLaterPiecesGoesStraightToTheHook) {
  // The header and data in one piece, then data and trailers in pieces of their own.
  const std::string first = "A 10\r\n0123";
  const std::string second = "456789";
  const std::string third = "\r\nB 2\r\nxy\r\n";
  Recorder reader;
  reader.beginStream();
  reader.feedChecked(first.data(), first.size());
  EXPECT_EQ(reader.bufferedSize(), 0u);
  reader.feedChecked(second.data(), second.size());
  reader.feedChecked(third.data(), third.size());
  reader.endStream();
  EXPECT_EQ(reader.record, "A 10{0123456789}!B 2{xy}!");
  ASSERT_EQ(reader.dataPointers.size(), 3u);
  EXPECT_EQ(reader.dataPointers[0], first.data() + 6);
  EXPECT_EQ(reader.dataPointers[1], second.data());
  EXPECT_EQ(reader.dataPointers[2], third.data() + 7);
  EXPECT_EQ(reader.largestBuffer, 0u);
}

TEST(BaseStreamReader, DataAfterAHeaderCutByAPieceIsNotCopied) {
  const std::string first = "A 1";
  const std::string second = "0\r\n0123456789\r\n";
  Recorder reader;
  reader.beginStream();
  reader.feedChecked(first.data(), first.size());
  EXPECT_EQ(reader.bufferedSize(), 3u);
  reader.feedChecked(second.data(), second.size());
  reader.endStream();
  EXPECT_EQ(reader.record, "A 10{0123456789}!");
  ASSERT_EQ(reader.dataPointers.size(), 1u);
  EXPECT_EQ(reader.dataPointers[0], second.data() + 3);
}

TEST(BaseStreamReader, PieceEndingBetweenCrAndLf) {
  const std::string stream = "A 1\r\nx\r\nB 1\r\ny\r\n";
  for (size_t split : {size_t(4), size_t(7), size_t(12), size_t(15)}) {
    ASSERT_EQ(stream[split - 1], '\r');
    Recorder reader;
    reader.beginStream();
    reader.feed(stream.data(), split);
    EXPECT_EQ(reader.bufferedSize(), split == 4 || split == 12 ? 4u : 1u);
    reader.feed(stream.data() + split, stream.size() - split);
    reader.endStream();
    EXPECT_EQ(reader.record, "A 1{x}!B 1{y}!") << split;
  }
}

TEST(BaseStreamReader, CallsOutOfOrderAreRejected) {
  Recorder reader;
  EXPECT_THROW(reader.feed("A", 1), ProtocolUnexpectedState);
  EXPECT_THROW(reader.endStream(), ProtocolUnexpectedState);
  reader.beginStream();
  EXPECT_THROW(reader.beginStream(), ProtocolUnexpectedState);
  reader.endStream();
  EXPECT_THROW(reader.endStream(), ProtocolUnexpectedState);
}

TEST(BaseStreamReader, ReadsSeveralStreamsInTurn) {
  Recorder reader;
  for (int i = 0; i < 2; ++i) {
    reader.beginStream();
    reader.feed(kResponse.data(), kResponse.size());
    reader.endStream();
  }
  EXPECT_EQ(reader.record, kResponseRecord + kResponseRecord);
}

// A reader that keeps the base's choice of chunks: every chunk is skipped, its data reaches no hook,
// and the stream's framing is checked all the same.
class EndCounter : public BaseStreamReader {
 public:
  std::string record;

 protected:
  void onChunkData(const char* data, size_t count) override { record.append(data, count); }
  void onChunkEnd() override { record += "!"; }
};

TEST(BaseStreamReader, BaseHooksSkipEveryChunkButReadItsFrame) {
  EndCounter reader;
  reader.beginStream();
  reader.feed(kResponse.data(), kResponse.size());
  reader.endStream();
  EXPECT_EQ(reader.record, "!!");

  for (const std::string& damaged : {"DATA 8\r\nSuccess\nX\r\n"s, "DATA 8\r\nSuccess\n\r\nRESULT 5"s}) {
    EndCounter skipping;
    skipping.beginStream();
    EXPECT_THROW(
        {
          skipping.feed(damaged.data(), damaged.size());
          skipping.endStream();
        },
        ProtocolCorruptedStream)
        << damaged;
  }
}

}  // namespace
