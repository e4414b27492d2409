// Feeds a response stream to the reader twice, in one piece and in pieces of random sizes, and
// checks that both readings agree: the same success or failure, the same decoded answer and the
// same console text. Any exception other than a ProtocolException is a finding, and so is a buffer
// that grows beyond one header window.
//
// Input: two bytes that seed the piece sizes, then the stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CliProtocolResponse.h"
#include "FuzzCheck.h"
#include "ProtocolException.h"

using RIDAVIZ::Fuzz::check;
using RIDAVIZ::Protocol::BaseStreamReader;
using RIDAVIZ::Protocol::DataSink;
using RIDAVIZ::Protocol::ParameterMap;
using RIDAVIZ::Protocol::ProtocolException;
using RIDAVIZ::Protocol::Response;

namespace {

struct Outcome {
  bool ok = false;
  int kind = -1;
  bool hasCode = false;
  int code = 0;
  std::vector<std::string> fields;
  ParameterMap extraOut;
  bool confirmationRequired = false;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.kind == b.kind && a.hasCode == b.hasCode && a.code == b.code &&
         a.fields == b.fields && a.extraOut == b.extraOut && a.confirmationRequired == b.confirmationRequired;
}

Outcome read(const DataSink& sink, const char* stream, size_t size, const std::vector<size_t>& pieces) {
  Outcome outcome;
  Response response(sink);
  try {
    response.beginStream();
    size_t at = 0;
    for (size_t piece : pieces) {
      response.feed(stream + at, piece);
      at += piece;
      check(response.bufferedSize() <= BaseStreamReader::kHeaderWindow);
    }
    check(at == size);
    response.endStream();
  } catch (const ProtocolException&) {
    return outcome;
  }
  outcome.ok = true;
  outcome.kind = static_cast<int>(response.kind());
  outcome.hasCode = response.code().has_value();
  outcome.code = response.code().value_or(0);
  outcome.fields = {response.description(),       response.confirmDescription(),
                    response.validInput(),        response.context(),
                    response.passwordRequestId(), response.passwordRequestDescription()};
  outcome.extraOut = response.extraOut();
  outcome.confirmationRequired = response.passwordConfirmationRequired();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t random = (static_cast<uint32_t>(data[0]) << 8 | data[1]) * 2654435761u | 1u;
  const char* stream = reinterpret_cast<const char*>(data + 2);
  size_t length = size - 2;

  static const size_t kLargest[] = {1, 2, 7, 64, 3000};
  size_t largest = kLargest[data[0] % 5];
  std::vector<size_t> pieces;
  for (size_t left = length; left > 0;) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    size_t piece = std::min<size_t>(left, 1 + random % largest);
    pieces.push_back(piece);
    left -= piece;
  }
  std::vector<size_t> whole;
  if (length > 0) whole.push_back(length);

  std::ostringstream bytes;
  Outcome inOnePiece = read(DataSink(bytes), stream, length, whole);
  std::string text;
  Outcome inPieces = read(DataSink([&text](std::string_view piece, bool toStdErr) {
                            check(!toStdErr && !piece.empty());
                            text += piece;
                          }),
                          stream, length, pieces);

  check(inOnePiece == inPieces);
  if (inOnePiece.ok) {
    std::string expected = bytes.str();
    expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());
    check(text == expected);
  }
  return 0;
}
