// Takes arbitrary bytes as the final URL of a download and derives the local file name from it,
// as the download stream does. A name that is accepted must be a plain name that stays in the
// download directory, is not hidden, is no option to another command (a leading "-"), holds no
// control character and no character that shows as nothing or as another, and neither begins nor
// ends with a blank nor begins with a combining mark; every refusal must be one of the two
// documented codes. Percent-encoding must also round-trip any bytes, and decoding must agree with
// the name the stream derives.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CLIException.h"
#include "CLIPathUtils.h"
#include "CLIUrlUtils.h"
#include "DownloadFileStream.h"
#include "ErrorCodes.h"
#include "FuzzCheck.h"
#include "UTF8Utils.h"

using RIDAVIZ::Client::decodeUrlComponent;
using RIDAVIZ::Client::DownloadFileStream;
using RIDAVIZ::Client::encodeUrlComponent;
using RIDAVIZ::Client::Platform::decodeUtf8At;
using RIDAVIZ::Utils::CLIException;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;
using RIDAVIZ::Fuzz::check;

namespace {

// Code points that a listing shows as nothing or as something else, from the review of the
// names servers sent, written out here apart from the product's generated table.
bool isInvisible(int32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x34f || c == 0x061c || c == 0x115f ||
         c == 0x1160 || c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0x2800 || c == 0x3164 || c == 0xfeff || c == 0xffa0 ||
         (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe ||
         (c >= 0xe000 && c <= 0xf8ff) || (c >= 0xe0000 && c <= 0xe007f);
}

bool isBlank(int32_t c) { return c == 0x20 || c == 0xa0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a); }

// The assigned marks of the two blocks (U+20F1 to U+20FF are not assigned, so not marks).
bool isCombiningMark(int32_t c) { return (c >= 0x300 && c <= 0x36f) || (c >= 0x20d0 && c <= 0x20f0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  check(decodeUrlComponent(encodeUrlComponent(bytes)) == bytes);

  std::string name;
  try {
    name = DownloadFileStream::fileNameOfUrl(bytes);
  } catch (const CLIException& e) {
    check(e.getCode() == ErrorCode::kUnexpected || e.getCode() == ErrorCode::kInvalidFileName);
    return 0;
  }
  check(!name.empty() && name != "." && name != "..");
  check(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
  // Never a hidden file, and nothing a terminal would interpret: no C0 control, DEL or C1
  // control (UTF-8 C2 80 to C2 9F).
  check(name[0] != '.');
  check(name[0] != '-');
  int32_t first = -1, final = -1;
  for (std::size_t at = 0, length = 1; at < name.size(); at += length) {
    const int32_t c = decodeUtf8At(name, at, length);
    if (c < 0) continue;
    check(!isInvisible(c));
    if (first < 0) first = c;
    final = c;
  }
  check(!isBlank(first) && !isBlank(final) && !isCombiningMark(first));
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    check(c >= 0x20 && c != 0x7f);
    if (c == 0xc2 && i + 1 < name.size()) {
      const unsigned char next = static_cast<unsigned char>(name[i + 1]);
      check(next < 0x80 || next > 0x9f);
    }
  }

  // The name is the decoded last element of the URL's path.
  std::string last = bytes.substr(bytes.rfind('/') + 1);
  last = last.substr(0, last.find('?'));
  check(decodeUrlComponent(last) == name);

  // Joined to a directory it names an entry of that directory, never one elsewhere.
  const std::string directory = "/srv/downloads";
  std::filesystem::path joined(RIDAVIZ::Client::CLIPath::join(directory, name));
  check(joined.parent_path() == directory && joined.filename() == name);
  return 0;
}
