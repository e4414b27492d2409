#pragma once

#include <iosfwd>
#include <map>
#include <string>

namespace RIDAVIZ {
namespace Client {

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
  static KeyValueMap fromFile(const std::string& path);
  static KeyValueMap fromStream(std::istream& in);

  // Replaces the file as a whole: the content goes to a new file in the same directory, which is
  // synced and then renamed over `path`, so readers see the old or the new file, never a part.
  // A file that exists keeps its permission bits; a new one is created with mode 0644.
  // Throws CLIException 0x100000f when the file cannot be created, written or put in place.
  static void saveToFile(const std::string& path, const KeyValueMap& entries);
  // Throws CLIException 0x100000f when a write fails; entries already written stay written.
  static void saveToStream(const KeyValueMap& entries, std::ostream& out);
};

}  // namespace Client
}  // namespace RIDAVIZ
