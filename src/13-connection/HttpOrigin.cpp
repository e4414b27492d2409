#include "HttpOrigin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "HttpHeaderLine.h"

namespace RIDAVIZ {
namespace Client {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::optional<Origin> originOf(const std::string& base, const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (!base.empty() && curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // Relative to `base` when one is set.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::optional<std::string> scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  std::optional<std::string> host = part(handle.get(), CURLUPART_HOST, 0);
  std::optional<std::string> port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::optional<std::string> zone = part(handle.get(), CURLUPART_ZONEID, 0);
  return Origin{headerKey(*scheme), headerKey(*host) + (zone ? "%" + *zone : std::string()), *port};
}

}  // namespace

std::string urlHostOf(const std::string& address) {
  std::string literal = address;
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  } else if (literal.find(':') == std::string::npos) {
    return address;
  }
  std::string::size_type percent = literal.find('%');
  if (percent != std::string::npos && literal.compare(percent, 3, "%25") != 0) {
    literal.insert(percent + 1, "25");
  }
  return "[" + literal + "]";
}

bool isSameOrigin(const std::string& origin, const std::string& current, const std::string& location) {
  std::optional<Origin> from = originOf(std::string(), origin);
  std::optional<Origin> to = originOf(current, location);
  return from && to && *from == *to;
}

}  // namespace Client
}  // namespace RIDAVIZ
