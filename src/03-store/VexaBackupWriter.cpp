#include "VexaBackupWriter.h"

#include <unistd.h>

#include <cstdio>

#include "DaxoExceptions.h"
#include "PosixIO.h"
#include "VexaPlaces.h"
#include "VexaStore.h"

namespace Vexa {
namespace BackupWriter {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// Temporary files written beside their targets: name, temporary path.
using Temporaries = std::vector<std::pair<std::string, std::string>>;

void removeTemporaries(const Temporaries& written, std::size_t from = 0) {
  for (std::size_t i = from; i < written.size(); ++i) ::unlink(written[i].second.c_str());
}

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

// Writes and syncs a temporary file beside each copy, leaving out, when `onlyChanged`, those whose
// file holds the same bytes already. On a failure none is left.
Temporaries writeTemporaries(const std::string& directory, const Copies& copies, bool onlyChanged) {
  Temporaries written;
  for (const auto& copy : copies) {
    std::string held;
    if (onlyChanged &&
        PosixIO::readRegularFile(join(directory, copy.first), Store::kMaxFileSize, held) == 0 &&
        held == copy.second)
      continue;
    std::string temporary;
    if (int failed = PosixIO::writeTemporaryFile(directory, copy.first, copy.second, temporary)) {
      removeTemporaries(written);
      throw DaxoException("Cannot write the backup copy " + join(directory, copy.first) + ": " +
                          PosixIO::describe(failed));
    }
    written.emplace_back(copy.first, temporary);
  }
  return written;
}

void renameAll(const std::string& directory, const Temporaries& written) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string target = join(directory, written[i].first);
    if (::rename(written[i].second.c_str(), target.c_str()) != 0) {
      const int failed = errno;
      removeTemporaries(written, i);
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
  if (!hasLockboxFlag) PosixIO::removePath(join(backupDirectory, kLockboxFlagName));
  syncOrThrow(backupDirectory);
}

void writeNew(const std::string& backupDirectory, const Copies& copies, bool hasLockboxFlag) {
  const Temporaries written = writeTemporaries(backupDirectory, copies, false);
  const std::string flag = join(backupDirectory, kCompletionFlagName);
  if (PosixIO::removePath(flag) != 0 || PosixIO::syncDirectory(backupDirectory) != 0) {
    removeTemporaries(written);
    throw DaxoException("Cannot remove " + flag);
  }
  renameAll(backupDirectory, written);
  if (!hasLockboxFlag) PosixIO::removePath(join(backupDirectory, kLockboxFlagName));
  if (PosixIO::syncDirectory(backupDirectory) != 0 || PosixIO::createExclusive(flag) != 0 ||
      PosixIO::syncDirectory(backupDirectory) != 0)
    throw DaxoException("Cannot create " + flag);
}

}  // namespace BackupWriter
}  // namespace Vexa
