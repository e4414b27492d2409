/*
 * Wraps PosixIO reads, atomic replacement, status checks and directory listing for one store
 * directory, turning each nonzero error code into a DaxoException whose message names the joined
 * path and a reason. Reads and writes join directory and name with "/". removeTemporaries finds
 * leftover temporary copies of one file by exact prefix and length.
 */
#include "VexaFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "DaxoExceptions.h"
#include "PosixIO.h"

namespace Vexa {
namespace Files {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// PosixIO::replaceFile names its temporary files "." + name + "." + six characters.
constexpr std::size_t kTemporarySuffixSize = 6;

// Only the size-limit and file-type codes get store-specific wording; any other code falls back to
// PosixIO's general description.
std::string reason(int error) {
  if (error == PosixIO::kTooLarge) return "larger than the store accepts";
  if (error == PosixIO::kNotRegular) return "not a regular file";
  return PosixIO::describe(error);
}

}  // namespace

std::string readRegularFile(const std::string& directory, const std::string& name, std::size_t maxSize) {
  std::string path = directory + "/" + name;
  std::string content;
  // The content is returned only when PosixIO reports 0; a file above maxSize comes back as
  // kTooLarge and is reported as larger than the store accepts.
  if (int error = PosixIO::readRegularFile(path, maxSize, content)) {
    throw DaxoException("Cannot read " + path + ": " + reason(error));
  }
  return content;
}

PosixIO::FileBytes readRegularBytes(const std::string& directory, const std::string& name,
                                    std::size_t maxSize) {
  std::string path = directory + "/" + name;
  PosixIO::FileBytes content;
  if (int error = PosixIO::readRegularFile(path, maxSize, content)) {
    throw DaxoException("Cannot read " + path + ": " + reason(error));
  }
  return content;
}

void writeAtomically(const std::string& directory, const std::string& name, const std::string& bytes) {
  if (int error = PosixIO::replaceFile(directory, name, bytes)) {
    throw DaxoException("Cannot write " + directory + "/" + name + ": " + reason(error));
  }
}

// Only ENOENT counts as Missing; any other status failure, and anything that exists but is not a
// regular file, is Other.
Kind kindOf(const std::string& path) {
  struct stat info;
  if (const int error = PosixIO::statusOf(path, info, false))
    return error == ENOENT ? Kind::Missing : Kind::Other;
  return S_ISREG(info.st_mode) ? Kind::Regular : Kind::Other;
}

void removeTemporaries(const std::string& directory, const std::string& name) {
  std::vector<std::string> names;
  // A listing cut short by a failure still names files to remove.
  if (PosixIO::listDirectory(directory, names) != 0 && names.empty()) return;
  const std::string prefix = "." + name + ".";
  // Earlier versions named their temporary files this way.
  const std::string earlierPrefix = ".vexa-tmp-" + name + ".";
  std::vector<std::string> stale;
  for (const std::string& found : names) {
    for (const std::string* start : {&prefix, &earlierPrefix}) {
      // Example: for name "daxo.vbx" the prefix ".daxo.vbx." has 10 characters, so only names of
      // exactly 16 characters that begin with it match.
      if (found.size() == start->size() + kTemporarySuffixSize &&
          found.compare(0, start->size(), *start) == 0) {
        stale.push_back(directory);
        stale.back().append("/").append(found);
      }
    }
  }
  for (const std::string& path : stale) PosixIO::removeFile(path.c_str());
}

}  // namespace Files
}  // namespace Vexa
