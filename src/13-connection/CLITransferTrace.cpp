/*
 * Builds the trace text for one libcurl debug event: a prefix naming its kind, then either its
 * bytes or a placeholder when the event has the single type the mask hides.
 */
#include "CLITransferTrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// CURLINFO_TEXT, CURLINFO_END and any unlisted type get no prefix.
const char* prefixOf(curl_infotype type) {
  switch (type) {
    case CURLINFO_TEXT:
      return "";
    case CURLINFO_HEADER_IN:
      return "Response header:\n";
    case CURLINFO_HEADER_OUT:
      return "Request header:\n";
    case CURLINFO_DATA_IN:
      return "Response data:\n";
    case CURLINFO_DATA_OUT:
      return "Request data:\n";
    case CURLINFO_SSL_DATA_IN:
      return "Response SSL data:\n";
    case CURLINFO_SSL_DATA_OUT:
      return "Request SSL data:\n";
    case CURLINFO_END:
      break;
  }
  return "";
}

}  // namespace

std::string TransferTraceMask::traceMessage(curl_infotype type, const char* data, std::size_t size) const {
  std::string message = prefixOf(type);
  if (type == _maskedType) {
    message += "<NON-TRACING_DATA>";
  } else {
    // Appended by size, since the data need not end with a NUL.
    message.append(data, size);
  }
  return message;
}

}  // namespace Client
}  // namespace RIDAVIZ
