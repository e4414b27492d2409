/*
 * Turns libcurl debug callbacks into trace text that hides credentials. traceMessage chooses a
 * treatment by infotype: outgoing headers lose their Authorization values and then pass through
 * maskSecretQueryValues, incoming headers and info text pass through maskSecretQueryValues only,
 * and outgoing data goes to _requestData. _requestData matches each piece against the body given
 * to setRequestBody and renders it with its secret bytes collapsed into "<masked>". The mask keeps
 * state between callbacks in _expectedOffset, so setRequestBody has to be called before the
 * exchange's data is traced.
 */
#include "CLITransferTrace.h"

#include <algorithm>
#include <cctype>

#include "CLIUrlUtils.h"

namespace RIDAVIZ {
namespace Client {

namespace {

const char* const kMasked = "<masked>";
const char* const kNotTraced = "<NON-TRACING_DATA>";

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

// Fails as soon as the text ends before the prefix does, so a short last line never matches.
bool startsWithIgnoringCase(const std::string& text, std::size_t at, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (at + i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

// Example: "p=11" against "p=22" gives false,false,true,true; bytes of `first` past the end of
// `second` count as differing.
std::vector<bool> differingBytes(const std::string& first, const std::string& second) {
  std::vector<bool> differing(first.size(), false);
  for (std::size_t i = 0; i < first.size(); ++i) differing[i] = i >= second.size() || first[i] != second[i];
  return differing;
}

std::string maskAuthorizationHeaders(const std::string& headers) {
  std::string out;
  out.reserve(headers.size());
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    end = end == std::string::npos ? headers.size() : end + 1;
    const char* name = startsWithIgnoringCase(headers, start, "Authorization:") ? "Authorization:"
                       : startsWithIgnoringCase(headers, start, "Proxy-Authorization:")
                           ? "Proxy-Authorization:"
                           : nullptr;
    if (name) {
      // The line keeps its own spelling of the name and its line end.
      std::string line = headers.substr(start, end - start);
      // Example: "authorization: Basic abc\r\n" becomes "authorization: <masked>\r\n".
      std::size_t contentEnd = line.find_last_not_of("\r\n");
      std::string lineEnd = contentEnd == std::string::npos ? line : line.substr(contentEnd + 1);
      out.append(line, 0, std::char_traits<char>::length(name));
      out += ' ';
      out += kMasked;
      out += lineEnd;
    } else {
      out.append(headers, start, end - start);
    }
    start = end;
  }
  return out;
}

void TransferTraceMask::setRequestBody(const std::string& body, const std::vector<bool>& secret) {
  _body = body;
  _secret = secret;
  // Pads with non-secret bytes or cuts, so _render can index _secret at every body offset.
  _secret.resize(_body.size(), false);
  _expectedOffset = 0;
}

std::string TransferTraceMask::_render(std::size_t offset, std::size_t size) const {
  std::string out;
  out.reserve(size);
  bool inSecret = false;
  for (std::size_t i = offset; i < offset + size && i < _body.size(); ++i) {
    // A run of secret bytes yields a single marker: "p=ab&q" with "ab" secret renders as
    // "p=<masked>&q".
    if (_secret[i]) {
      if (!inSecret) out += kMasked;
      inSecret = true;
    } else {
      out += _body[i];
      inSecret = false;
    }
  }
  return out;
}

std::string TransferTraceMask::_requestData(const char* data, std::size_t size) {
  if (_body.empty()) return std::string(data, size);
  // Pieces of the body normally arrive in order; a piece is shown only as the part of the known
  // body it equals, with that part's secret bytes masked.
  std::size_t offset = std::string::npos;
  if (_expectedOffset + size <= _body.size() && _body.compare(_expectedOffset, size, data, size) == 0) {
    offset = _expectedOffset;
  } else if (std::none_of(_secret.begin(), _secret.end(), [](bool secret) { return secret; })) {
    offset = _body.find(std::string(data, size));
  }
  if (offset == std::string::npos) return kNotTraced;
  // Wraps to 0 after the last byte, so a body sent again is matched from its start.
  _expectedOffset = offset + size == _body.size() ? 0 : offset + size;
  return _render(offset, size);
}

std::string TransferTraceMask::traceMessage(curl_infotype type, const char* data, std::size_t size) {
  std::string message = prefixOf(type);
  // Checked first, so the masked type is hidden even when it is a header type.
  if (type == _maskedType) {
    message += kNotTraced;
  } else if (type == CURLINFO_HEADER_OUT) {
    message += maskSecretQueryValues(maskAuthorizationHeaders(std::string(data, size)));
  } else if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN) {
    message += maskSecretQueryValues(std::string(data, size));
  } else if (type == CURLINFO_DATA_OUT) {
    message += _requestData(data, size);
  } else {
    message.append(data, size);
  }
  return message;
}

}  // namespace Client
}  // namespace RIDAVIZ
