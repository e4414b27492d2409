/*
 * Serialises batch outcomes as single-line JSON: batchJsonLine writes the record of a run command
 * and batchVerdictJsonLine writes a --check verdict. Both build an ordered object, so keys come
 * out in insertion order. They dump it compactly, without ASCII escaping and with invalid UTF-8
 * replaced, then pass the text through escapeC1Controls before adding the LF.
 */
#include "BatchJsonWriter.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "CLIException.h"
#include "Hex.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Digits with at most one decimal point inside, as the server writes seconds; null otherwise.
nlohmann::ordered_json secondsOf(const std::string& text) {
  // Only the first '.' is taken as the point; a second one fails the digit test. So "1.2.3" and
  // ".5" give null, while "12.50" gives 12.5.
  std::size_t point = text.find('.');
  bool digitsOnly = !text.empty() && text.size() <= 24 && text.front() != '.' && text.back() != '.';
  for (std::size_t i = 0; digitsOnly && i < text.size(); ++i)
    digitsOnly = i == point || std::isdigit(static_cast<unsigned char>(text[i]));
  if (!digitsOnly) return nullptr;
  return std::stod(text);
}

// U+0080 to U+009F are C2 80 to C2 9F in UTF-8, and C2 is never a continuation byte.
std::string escapeC1Controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += "\\u00";
      Encoding::appendHexByte(out, next, Encoding::HexCase::kLower);
      ++i;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

}  // namespace

std::string batchJsonLine(const BatchRecord& record) {
  nlohmann::ordered_json object;
  object["line"] = record.line;
  object["command"] = record.command;
  object["code"] = record.code;
  object["code_hex"] = Utils::formatErrorCode(record.code);
  object["result"] = record.result;
  object["data"] = record.data;
  object["status"] = record.status;
  if (record.cmdTimeAsked) object["cmd_time"] = secondsOf(record.cmdTime);
  if (!record.detail.empty()) object["detail"] = record.detail;
  return escapeC1Controls(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
         "\n";
}

std::string batchVerdictJsonLine(const BatchVerdict& verdict) {
  // The verdict kind indexes this array directly, so these names must stay in the order of
  // BatchVerdict's kinds.
  static const char* const kVerdicts[] = {"run", "skip", "refused"};
  nlohmann::ordered_json object;
  object["line"] = verdict.line;
  object["command"] = verdict.command;
  object["verdict"] = kVerdicts[verdict.kind];
  // Words appear only for a run and result and detail only for a refusal; code, code_hex and
  // status appear for every verdict.
  if (verdict.kind == BatchVerdict::Run) object["words"] = verdict.words;
  object["code"] = verdict.code;
  object["code_hex"] = Utils::formatErrorCode(verdict.code);
  object["status"] = verdict.status;
  if (verdict.kind == BatchVerdict::Refused) {
    object["result"] = verdict.result;
    if (!verdict.detail.empty()) object["detail"] = verdict.detail;
  }
  return escapeC1Controls(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
         "\n";
}

}  // namespace Client
}  // namespace RIDAVIZ
