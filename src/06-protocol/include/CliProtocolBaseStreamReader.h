#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Protocol {

// An incremental, push-driven reader of a chunk stream. The stream arrives in pieces that may end
// anywhere (inside a header, inside data, between the CR and the LF of a trailer); `feed` takes
// them in order and reports each chunk to the hooks: `onChunkBegin` with its name and length,
// `onChunkData` with its data as it arrives, `onChunkEnd` after its trailer.
//
// Only an incomplete header or trailer is kept between pieces; chunk data is handed to the hooks
// straight from the piece it arrived in and never copied. A header must end within its first
// 2048 bytes.
//
// Calling order: beginStream, feed any number of times, endStream; the same object may then read
// another stream. Failures are ProtocolExceptions; after one the stream is abandoned.
class BaseStreamReader {
 public:
  static constexpr size_t kHeaderWindow = 2048;

  BaseStreamReader();
  virtual ~BaseStreamReader();

  BaseStreamReader(const BaseStreamReader&) = delete;
  BaseStreamReader& operator=(const BaseStreamReader&) = delete;

  // Throws ProtocolUnexpectedState while a stream is being read.
  virtual void beginStream();
  // Throws ProtocolUnexpectedState outside a stream and ProtocolCorruptedStream when an
  // incomplete header or trailer is left. A stream that stops inside a chunk's data, or before
  // its trailer with nothing buffered, ends without error here.
  virtual void endStream();

  void feed(const char* data, size_t count);

  // Bytes held back from earlier pieces: an incomplete header or the CR of a trailer.
  size_t bufferedSize() const { return _buffer.size(); }

 protected:
  // Returns whether the chunk's data is wanted; skipped data reaches no hook. The base skips all.
  virtual bool onChunkBegin(const std::string& name, int length);
  virtual void onChunkData(const char* data, size_t count);
  virtual void onChunkEnd();

 private:
  enum class ParseState { Header = 0, Data = 1, Skip = 2, Trailer = 3 };

  bool _headerStep(const char*& data, size_t& count, std::string& name, int& length);
  bool _passStep(const char*& data, size_t& count, bool deliver);
  bool _trailerStep(const char*& data, size_t& count);

  std::vector<char> _buffer;
  ParseState _state = ParseState::Header;
  size_t _remaining = 0;
  bool _idle = true;
};

}  // namespace Protocol
}  // namespace RIDAVIZ
