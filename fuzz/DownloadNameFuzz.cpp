// Takes arbitrary bytes as the final URL of a download and derives the local file name from it,
// as the download stream does. A name that is accepted must be a plain name that stays in the
// download directory, is not hidden and holds no control character; every refusal must be one of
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
