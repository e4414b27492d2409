#pragma once

#include <iosfwd>
#include <map>
#include <string>

#include "CLIException.h"

namespace RIDAVIZ {
namespace Client {

// A file that someone other than root or the user could have written, or that lies in a
// directory such a user could write: it is not read. Code 0x100000e; `reason` says what was
// found, for the user.
class UntrustedFileError : public Utils::CLIException {
 public:
  UntrustedFileError(const std::string& path, const std::string& reason);
  ~UntrustedFileError() override;
  const std::string& path() const { return _path; }
  const std::string& reason() const { return _reason; }

 private:
  std::string _path;
  std::string _reason;
};

// Reader and writer of small "key = value" text files.
//
// Format read: lines separated by line feeds, each trimmed of white space at both ends; empty
// lines and lines whose first character is "#" are skipped. Every other line holds "="; the key is
// the trimmed text before the first "=", the value the trimmed text after it (later "=" belong to
// the value), and both must be non-empty. A key given twice keeps its last value. A last line
// without a line feed is read like the others.
//
// Format written: "key = value" and a line feed per entry, in key order.
class ConfigurationFile {
 public:
  using KeyValueMap = std::map<std::string, std::string>;

  // Throws CLIException 0x100000e when the file cannot be opened or read, or is no regular file
  // of at most 64 KiB (a FIFO, a device, a directory); 0x1000010 for a malformed line.
  // Throws UntrustedFileError, before anything is read from it, when the directory holding the
  // name (as it is found, lstat) or the file (as opened, fstat) belongs neither to root nor to the
  // user, or group or others can write it.
  static KeyValueMap fromFile(const std::string& path);
  static KeyValueMap fromStream(std::istream& in);

  // Replaces the file as a whole: the content goes to a new file in the same directory, which is
  // synced and then renamed over `path`, so readers see the old or the new file, never a part.
  // A symbolic link at `path` stays: the file it names is replaced the same way. A file that
  // exists keeps its permission bits, except write permission for group and others; a new one is
  // created with mode 0644. Throws CLIException 0x100000f when the file cannot be created,
  // written or put in place, and without writing when its directory belongs neither to root nor
  // to the user or group or others can write it.
  static void saveToFile(const std::string& path, const KeyValueMap& entries);
  // Throws CLIException 0x100000f when a write fails; entries already written stay written.
  static void saveToStream(const KeyValueMap& entries, std::ostream& out);
};

}  // namespace Client
}  // namespace RIDAVIZ
