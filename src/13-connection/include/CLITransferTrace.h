#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace RIDAVIZ {
namespace Client {

// How libcurl's debug output of one exchange reaches the trace: each piece under the prefix of its
// kind, and the file content of a transfer (`maskedType`) never. Secrets inside the other pieces
// are the tracer's concern: it redacts every message it writes.
class TransferTraceMask {
 public:
  // `maskedType` is the curl_infotype whose data is never traced (CURLINFO_END for none).
  explicit TransferTraceMask(curl_infotype maskedType = CURLINFO_END) : _maskedType(maskedType) {}

  // The text of one libcurl debug callback, prefix included.
  std::string traceMessage(curl_infotype type, const char* data, std::size_t size) const;

 private:
  curl_infotype _maskedType;
};

}  // namespace Client
}  // namespace RIDAVIZ
