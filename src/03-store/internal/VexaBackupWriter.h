#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes the copies of a backup. Every copy is written and synced beside its target under a
// temporary name first and then renamed over it, so that a failure or a kill leaves each file
// whole. Files are copied and compared a chunk at a time, never read whole. Failures throw
// DaxoException and leave no temporary file.
namespace Vexa {
namespace BackupWriter {

// Store files by name, with the path of the file each is a copy of (empty: an empty file), in the
// order they are written.
using Copies = std::vector<std::pair<std::string, std::string>>;

// Brings a complete backup of the same store up to date file by file, leaving its completion flag
// in place: each rename replaces one whole file, and every mix of old and new files on the way
// opens as the old or the new state (the store reads its current generation alone, and the
// descriptors of one store are the same bytes). Files that hold the same bytes already are not
// written. The lockbox flag follows `hasLockboxFlag`.
void refresh(const std::string& backupDirectory, const Copies& copies, bool hasLockboxFlag);

// Fills a backup directory that holds no complete backup: the copies are written beside their
// targets, the completion flag (if any) removed, the copies renamed into place and the flag
// created. A run killed in between leaves no flag.
void writeNew(const std::string& backupDirectory, const Copies& copies, bool hasLockboxFlag);

}  // namespace BackupWriter
}  // namespace Vexa
