/*
 * Brings a backup directory up to date in two phases. Every copy is first written and synced as a
 * temporary file beside its target, then all are renamed into place, so a failure while writing
 * leaves the existing files untouched. refresh rewrites only the copies whose bytes changed.
 * writeNew removes the completion flag before any rename and creates it again only after the
 * renames and directory syncs succeed. Each copy pairs a target name with a source path, and an
 * empty source writes an empty file.
 */
#include "VexaBackupWriter.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "DaxoExceptions.h"
#include "PosixIO.h"
#include "VexaFileStream.h"
#include "VexaPlaces.h"
#include "VexaStore.h"

namespace Vexa {
namespace BackupWriter {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// Temporary files written beside their targets: name, temporary path.
using Temporaries = std::vector<std::pair<std::string, std::string>>;

// With `from` at i, the temporaries before i, which were already renamed onto their targets, are
// left alone.
void removeTemporaries(const Temporaries& written, std::size_t from = 0) {
  for (std::size_t i = from; i < written.size(); ++i) PosixIO::removeFile(written[i].second.c_str());
}

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

// Whether the file at `target` holds what `copy` would write.
bool holds(const std::string& target, const std::string& source) {
  // For an empty source the target must itself be empty. Any DaxoException while reading it, for
  // example when it is missing, counts as a difference, so the copy is written.
  if (!source.empty()) return FileStream::sameFiles(target, source, Store::kMaxFileSize);
  try {
    return FileStream::holds(target, std::string_view(), Store::kMaxFileSize);
  } catch (const DaxoException&) {
    return false;
  }
}

// Writes and syncs a temporary file beside each copy, leaving out, when `onlyChanged`, those whose
// file holds the same bytes already. On a failure none is left.
Temporaries writeTemporaries(const std::string& directory, const Copies& copies, bool onlyChanged) {
  Temporaries written;
  for (const auto& copy : copies) {
    // A skipped copy is never added to `written`, so it is neither renamed nor removed later.
    if (onlyChanged && holds(join(directory, copy.first), copy.second)) continue;
    try {
      FileStream::Writer writer(directory, copy.first);
      if (!copy.second.empty())
        FileStream::read(copy.second, Store::kMaxFileSize,
                         [&writer](std::string_view chunk) { writer.write(chunk); });
      written.emplace_back(copy.first, writer.finish());
    } catch (const DaxoException& e) {
      // Every temporary written so far is removed before the error is raised again with the target
      // path added.
      removeTemporaries(written);
      throw DaxoException("Cannot write the backup copy " + join(directory, copy.first) + ": " +
                          e.getMessage());
    }
  }
  return written;
}

void renameAll(const std::string& directory, const Temporaries& written) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string target = join(directory, written[i].first);
    // A nonzero result is the error. The temporaries from i on are removed, while the earlier
    // renames stay in place, so the backup may be left partly updated.
    if (const int failed = PosixIO::renamePath(written[i].second, target)) {
      removeTemporaries(written, i);
      // Makes the removals durable. Its own result is ignored, because the rename error is what
      // gets reported.
      PosixIO::syncDirectory(directory);
      throw DaxoException("The backup was not brought up to date: cannot rename to " + target + ": " +
                          PosixIO::describe(failed));
    }
  }
}

void syncOrThrow(const std::string& directory) {
  if (int failed = PosixIO::syncDirectory(directory))
    throw DaxoException("Cannot sync " + directory + ": " + PosixIO::describe(failed));
}

}  // namespace

void refresh(const std::string& backupDirectory, const Copies& copies, bool hasLockboxFlag) {
  renameAll(backupDirectory, writeTemporaries(backupDirectory, copies, true));
  // The lockbox flag is removed when the copies have none. A failure here, such as a missing flag,
  // is ignored.
  if (!hasLockboxFlag) PosixIO::removePath(join(backupDirectory, kLockboxFlagName));
  syncOrThrow(backupDirectory);
}

void writeNew(const std::string& backupDirectory, const Copies& copies, bool hasLockboxFlag) {
  const Temporaries written = writeTemporaries(backupDirectory, copies, false);
  const std::string flag = join(backupDirectory, kCompletionFlagName);
  // The flag's removal is synced before any rename, so a crash while renaming leaves a backup
  // without the completion flag.
  if (PosixIO::removePath(flag) != 0 || PosixIO::syncDirectory(backupDirectory) != 0) {
    removeTemporaries(written);
    throw DaxoException("Cannot remove " + flag);
  }
  renameAll(backupDirectory, written);
  if (!hasLockboxFlag) PosixIO::removePath(join(backupDirectory, kLockboxFlagName));
  // The renames are synced before the flag is created, and the flag is synced in turn. No
  // temporaries remain to clean up at this point.
  if (PosixIO::syncDirectory(backupDirectory) != 0 || PosixIO::createExclusive(flag) != 0 ||
      PosixIO::syncDirectory(backupDirectory) != 0)
    throw DaxoException("Cannot create " + flag);
}

}  // namespace BackupWriter
}  // namespace Vexa
