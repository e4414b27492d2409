#include "TerminalTextFilter.h"

#include "Hex.h"

namespace RIDAVIZ {
namespace Client {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  Encoding::appendHexByte(out, byte, Encoding::HexCase::kLower);
}

bool isPlainAscii(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n';
}

// The length of the UTF-8 sequence that `lead` starts, 0 when no valid sequence starts with it.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the byte after `lead` must lie in; the narrower ranges leave out overlong forms,
// the surrogates (after ED) and code points above U+10FFFF (after F4).
bool isValidSecond(unsigned char lead, unsigned char byte) {
  switch (lead) {
    case 0xE0:
      return byte >= 0xA0 && byte <= 0xBF;
    case 0xED:
      return byte >= 0x80 && byte <= 0x9F;
    case 0xF0:
      return byte >= 0x90 && byte <= 0xBF;
    case 0xF4:
      return byte >= 0x80 && byte <= 0x8F;
    default:
      return byte >= 0x80 && byte <= 0xBF;
  }
}

enum class Sequence { Valid, Invalid, Unfinished };

// What the bytes of `text` from `at` make of the sequence of `length` bytes starting there.
Sequence checkSequence(std::string_view text, std::size_t at, std::size_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return Sequence::Unfinished;
    const unsigned char byte = static_cast<unsigned char>(text[at + k]);
    const bool valid = k == 1 ? isValidSecond(lead, byte) : byte >= 0x80 && byte <= 0xBF;
    if (!valid) return Sequence::Invalid;
  }
  return Sequence::Valid;
}

}  // namespace

std::size_t TerminalTextFilter::_filter(std::string_view text, bool final, std::string& out) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Runs of plain text go in one append.
    std::size_t plain = at;
    while (plain < size && isPlainAscii(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.data() + at, plain - at);
    at = plain;
    if (at == size) break;

    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == '\r') {
      if (at + 1 == size && !final) return 1;
      if (at + 1 < size && text[at + 1] == '\n') {
        out += "\r\n";
        at += 2;
      } else {
        appendEscaped(out, byte);
        ++at;
      }
      continue;
    }
    const std::size_t length = sequenceLength(byte);
    const Sequence sequence = length == 0 ? Sequence::Invalid : checkSequence(text, at, length);
    if (sequence == Sequence::Unfinished && !final) return size - at;
    if (sequence != Sequence::Valid) {
      // A control, DEL, or a byte that starts no valid sequence; the bytes after an invalid lead
      // are looked at again on their own.
      appendEscaped(out, byte);
      ++at;
      continue;
    }
    if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      // A C1 control.
      appendEscaped(out, byte);
      appendEscaped(out, static_cast<unsigned char>(text[at + 1]));
    } else {
      out.append(text.data() + at, length);
    }
    at += length;
  }
  return 0;
}

void TerminalTextFilter::filter(std::string_view piece, std::string& out) {
  std::string_view text = piece;
  std::string joined;
  if (!_held.empty()) {
    // Rare (a piece cut inside a character or between CR and LF) and only on the way to a
    // terminal, so a copy will do.
    joined = _held + std::string(piece);
    text = joined;
  }
  const std::size_t held = _filter(text, false, out);
  _held.assign(text.data() + text.size() - held, held);
}

void TerminalTextFilter::finish(std::string& out) {
  if (_held.empty()) return;
  std::string held;
  held.swap(_held);
  _filter(held, true, out);
}

std::string TerminalTextFilter::escape(std::string_view text) {
  std::string out;
  _filter(text, true, out);
  return out;
}

}  // namespace Client
}  // namespace RIDAVIZ
