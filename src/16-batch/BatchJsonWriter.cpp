#include "BatchJsonWriter.h"

#include <nlohmann/json.hpp>

#include "CLIException.h"

namespace RIDAVIZ {
namespace Client {

std::string batchJsonLine(const BatchRecord& record) {
  nlohmann::ordered_json object;
  object["line"] = record.line;
  object["command"] = record.command;
  object["code"] = record.code;
  object["code_hex"] = Utils::formatErrorCode(record.code);
  object["result"] = record.result;
  object["data"] = record.data;
  object["status"] = record.status;
  if (!record.detail.empty()) object["detail"] = record.detail;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace Client
}  // namespace RIDAVIZ
