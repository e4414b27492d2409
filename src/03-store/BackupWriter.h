#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Copies of the store's file set (the four store files and the lockbox flag) from one directory
// into another: the backup, or the store directory when a backup is restored. Every copy is
// written and synced beside its target under a temporary name first and then renamed over it, so
// that a failure or a kill leaves each file whole. Files are copied and compared a chunk at a time,
// never read whole. Failures throw DaxoException and leave no temporary file.
namespace Vexa {
namespace BackupWriter {

// Files of the set by name, with the path of the file each is a copy of, in the order they are
// written.
using Copies = std::vector<std::pair<std::string, std::string>>;

// The file set of `directory` as the sources of copies: the four store files, each a regular file
// that opens (throws DaxoException otherwise), and the lockbox flag when it is there.
Copies sourcesIn(const std::string& directory);

// Copy beside, then rename all: writes a temporary copy beside each target in `directory` that
// does not hold the same bytes already, then renames them over their targets in order, calling
// `beforeRename(name)` before each. The lockbox flag follows the copies (removed when they have
// none). `failure` turns a failed write or rename into the message thrown.
struct Messages {
  std::function<std::string(const std::string& target, const std::string& cause)> write;
  std::function<std::string(const std::string& target, const std::string& cause)> rename;
};
void copyIn(const std::string& directory, const Copies& copies, const Messages& failure,
            const std::function<void(const std::string& name)>& beforeRename = nullptr);

// Brings a complete backup of the same store up to date file by file, leaving its completion flag
// in place: each rename replaces one whole file, and every mix of old and new files on the way
// opens as the old or the new state (the store reads its current generation alone, and the
// descriptors of one store are the same bytes).
void refresh(const std::string& backupDirectory, const Copies& copies);

// Fills a backup directory that holds no complete backup: the copies are written beside their
// targets, the completion flag (if any) removed, the copies renamed into place and the flag
// created. A run killed in between leaves no flag.
void writeNew(const std::string& backupDirectory, const Copies& copies);

}  // namespace BackupWriter
}  // namespace Vexa
