#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// What the trace of one exchange must not show, and how the exchange's own request body may be
// shown instead. Secrets never reach the trace: the Authorization header of every request, the
// bytes of secret values inside the request body, and the whole data of `maskedType`.
class TransferTraceMask {
 public:
  // `maskedType` is the curl_infotype whose data is never traced (CURLINFO_END for none).
  explicit TransferTraceMask(curl_infotype maskedType = CURLINFO_END) : _maskedType(maskedType) {}

  // The request body and, byte for byte, which of its bytes are secret.
  void setRequestBody(const std::string& body, const std::vector<bool>& secret);

  // The body with every run of secret bytes shown as "<masked>".
  std::string maskedBody() const { return _render(0, _body.size()); }

  // The text of one libcurl debug callback, prefix included.
  std::string traceMessage(curl_infotype type, const char* data, std::size_t size);

 private:
  std::string _render(std::size_t offset, std::size_t size) const;
  std::string _requestData(const char* data, std::size_t size);

  curl_infotype _maskedType;
  std::string _body;
  std::vector<bool> _secret;
  std::size_t _expectedOffset = 0;
};

// Which bytes of `first` differ from `second`, for two renderings of the same text that differ
// only in the secret values (each written once with a different filler of the same length).
std::vector<bool> differingBytes(const std::string& first, const std::string& second);

// Header lines with the value of every Authorization and Proxy-Authorization header replaced by
// "<masked>"; the other lines unchanged.
std::string maskAuthorizationHeaders(const std::string& headers);

}  // namespace Client
}  // namespace RIDAVIZ
