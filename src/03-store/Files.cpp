/*
 * Reads whole store files, replaces them atomically, and takes a census of the store's file set in
 * one directory. Read failures become DaxoException carrying the path and a reason. A PosixIO code
 * for an oversized or non-regular file gets its own wording. census lists the directory once and
 * records the kind of each name of the set it finds. It notes whether damaged files were set aside
 * there and, when asked, removes temporary files a killed run left behind.
 */
#include "Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FileNames.h"
#include "FileStream.h"
#include "PosixIO.h"
#include "Store.h"
#include "StoreExceptions.h"

namespace Vexa {
namespace Files {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// PosixIO::replaceFile names its temporary files "." + name + "." + six characters.
constexpr std::size_t kTemporarySuffixSize = 6;

// PosixIO's own codes for an oversized or non-regular file get store wording; any other value is
// an errno value and goes through PosixIO::describe.
std::string reason(int error) {
  if (error == PosixIO::kTooLarge) return "larger than the store accepts";
  if (error == PosixIO::kNotRegular) return "not a regular file";
  return PosixIO::describe(error);
}

}  // namespace

// The bytes are copied out of the FileBytes buffer into a string, which the caller then owns.
std::string readRegularFile(const std::string& directory, const std::string& name, std::size_t maxSize) {
  const PosixIO::FileBytes content = readRegularBytes(directory, name, maxSize);
  return std::string(content.view());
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
  // With false, a failed sync of the directory after the rename throws instead of only warning, so
  // the caller learns that the new content may not survive a crash.
  FileStream::replaceFile(directory, name, bytes, false);
}

Kind kindOf(const std::string& path) {
  struct stat info;
  // Any failure other than ENOENT, such as EACCES, gives Kind::Other and not Missing, so an
  // unreadable entry is never taken for an absent one.
  if (const int error = PosixIO::statusOf(path, info, false))
    return error == ENOENT ? Kind::Missing : Kind::Other;
  return S_ISREG(info.st_mode) ? Kind::Regular : Kind::Other;
}

namespace {

// Whether `found` is the name of a temporary file of `name` (from PosixIO::replaceFile or
// FileStream::Writer, or of an earlier version).
bool isTemporaryOf(const std::string& found, const std::string& name) {
  // Both prefixes are tried. For a name "a" and prefix ".", size is 1 + 1 + 1 = 3, and a match is
  // 9 characters long, such as ".a.Q1w2e3": the prefix, then the name, then a dot at index 2, then
  // six characters.
  for (const char* start : {".", ".vexa-tmp-"}) {
    const std::size_t size = std::strlen(start) + name.size() + 1;
    if (found.size() == size + kTemporarySuffixSize && found.compare(0, std::strlen(start), start) == 0 &&
        found.compare(std::strlen(start), name.size(), name) == 0 && found[size - 1] == '.')
      return true;
  }
  return false;
}

// The names of the set.
const std::vector<std::string>& setNames() {
  // Built once, on the first call: the four store files, the lockbox flag and the three marks.
  static const std::vector<std::string> names = {kStoreFileNames[0], kStoreFileNames[1], kStoreFileNames[2],
                                                 kStoreFileNames[3], kLockboxFlagName,   kRestoringMarkName,
                                                 kEmptiedMarkName,   kScrubMarkName};
  return names;
}

}  // namespace

// A name the listing did not show is Missing.
Kind Census::of(const std::string& name) const {
  const auto at = found.find(name);
  return at == found.end() ? Kind::Missing : at->second;
}

std::size_t Census::storeFiles() const {
  std::size_t count = 0;
  for (const char* name : kStoreFileNames) count += of(name) == Kind::Regular ? 1 : 0;
  return count;
}

Census census(const std::string& directory, bool clean) {
  Census census;
  std::vector<std::pair<std::string, unsigned char>> entries;
  // A missing directory yields an empty census. A failure that still returned some entries goes on
  // with those entries; only a failure with nothing listed throws.
  if (const int error = PosixIO::listDirectory(directory, entries)) {
    if (error != ENOENT && entries.empty())
      throw DaxoException("Cannot read " + directory + ": " + PosixIO::describe(error));
  }
  const std::string prefix = directory + "/";
  for (const auto& [name, type] : entries) {
    // The check runs on every entry, not only on the set's names, so any name containing
    // ".damaged-" marks a set-aside set.
    if (name.find(".damaged-") != std::string::npos) census.setAside = true;
    for (const std::string& known : setNames()) {
      if (name == known) {
        // File systems that leave d_type as DT_UNKNOWN need a separate status call; a link or
        // directory under a set name counts as Other.
        const Kind kind = type == DT_REG       ? Kind::Regular
                          : type == DT_UNKNOWN ? kindOf(prefix + name)
                                               : Kind::Other;
        census.found[name] = kind;
      } else if (clean && isTemporaryOf(name, known)) {
        PosixIO::removeFile((prefix + name).c_str());
      }
    }
  }
  return census;
}

}  // namespace Files
}  // namespace Vexa
