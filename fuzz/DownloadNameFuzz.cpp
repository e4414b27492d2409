// Takes arbitrary bytes as the final URL of a download and derives the local file name from it,
// as the download stream does. A name that is accepted must be a plain name that stays in the
// download directory, is not hidden, is no option to another command (a leading "-"), and holds
// no control character and no invisible mark of text direction or width; every refusal must be one of
// the two documented codes. Percent-encoding must also round-trip any bytes, and decoding must
// agree with the name the stream derives.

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

using RIDAVIZ::Client::decodeUrlComponent;
using RIDAVIZ::Client::DownloadFileStream;
using RIDAVIZ::Client::encodeUrlComponent;
using RIDAVIZ::Utils::CLIException;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;
using RIDAVIZ::Fuzz::check;

namespace {

// The code point of the valid UTF-8 sequence at `at` (its length in `length`), or -1 with
// `length` 1 for a byte that begins none.
long codePointAt(const std::string& text, std::size_t at, std::size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t size = lead >= 0xf0 && lead <= 0xf4  ? 4
                     : lead >= 0xe0 && lead < 0xf0 ? 3
                     : lead >= 0xc2 && lead < 0xe0 ? 2
                                                   : 0;
  if (size == 0 || at + size > text.size()) return -1;
  long value = lead & (0xff >> (size + 1));
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3f);
  }
  if ((size == 3 && value < 0x800) || (size == 4 && (value < 0x10000 || value > 0x10ffff))) return -1;
  length = size;
  return value;
}

bool isDeceptiveMark(long c) {
  return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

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
  for (std::size_t at = 0, length = 1; at < name.size(); at += length) {
    check(!isDeceptiveMark(codePointAt(name, at, length)));
  }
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
