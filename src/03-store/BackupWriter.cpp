#include "BackupWriter.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "FileNames.h"
#include "FileStream.h"
#include "Files.h"
#include "PosixIO.h"
#include "Store.h"
#include "StoreExceptions.h"

namespace Vexa {
namespace BackupWriter {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// Temporary files written beside their targets: name, temporary path.
using Temporaries = std::vector<std::pair<std::string, std::string>>;

void removeTemporaries(const Temporaries& written, std::size_t from = 0) {
  for (std::size_t i = from; i < written.size(); ++i) PosixIO::removeFile(written[i].second.c_str());
}

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

// Writes and syncs a temporary file beside each copy whose target does not hold the same bytes
// already. On a failure none is left.
Temporaries writeTemporaries(const std::string& directory, const Copies& copies, bool onlyChanged,
                             const Messages& failure) {
  Temporaries written;
  for (const auto& copy : copies) {
    const std::string target = join(directory, copy.first);
    if (onlyChanged && FileStream::sameFiles(target, copy.second, Store::kMaxFileSize)) continue;
    try {
      FileStream::Writer writer(directory, copy.first);
      FileStream::read(copy.second, Store::kMaxFileSize,
                       [&writer](std::string_view chunk) { writer.write(chunk); });
      written.emplace_back(copy.first, writer.finish());
    } catch (const DaxoException& e) {
      removeTemporaries(written);
      throw DaxoException(failure.write(target, e.getMessage()));
    }
  }
  return written;
}

void renameAll(const std::string& directory, const Temporaries& written, const Messages& failure,
               const std::function<void(const std::string& name)>& beforeRename) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string target = join(directory, written[i].first);
    try {
      if (beforeRename) beforeRename(written[i].first);
      if (const int failed = PosixIO::renamePath(written[i].second, target))
        throw DaxoException(failure.rename(target, PosixIO::describe(failed)));
    } catch (const DaxoException&) {
      removeTemporaries(written, i);
      PosixIO::syncDirectory(directory);
      throw;
    }
  }
}

bool hasLockboxFlag(const Copies& copies) {
  for (const auto& copy : copies) {
    if (copy.first == kLockboxFlagName) return true;
  }
  return false;
}

void syncOrThrow(const std::string& directory) {
  if (int failed = PosixIO::syncDirectory(directory))
    throw DaxoException("Cannot sync " + directory + ": " + PosixIO::describe(failed));
}

const Messages kBackupMessages = {[](const std::string& target, const std::string& cause) {
                                    return "Cannot write the backup copy " + target + ": " + cause;
                                  },
                                  [](const std::string& target, const std::string& cause) {
                                    return "The backup was not brought up to date: cannot rename to " +
                                           target + ": " + cause;
                                  }};

}  // namespace

Copies sourcesIn(const std::string& directory) {
  Copies sources;
  for (const char* name : kStoreFileNames) {
    const std::string path = join(directory, name);
    FileStream::check(path, Store::kMaxFileSize);
    sources.emplace_back(name, path);
  }
  if (Files::kindOf(join(directory, kLockboxFlagName)) == Files::Kind::Regular)
    sources.emplace_back(kLockboxFlagName, join(directory, kLockboxFlagName));
  return sources;
}

void copyIn(const std::string& directory, const Copies& copies, const Messages& failure,
            const std::function<void(const std::string& name)>& beforeRename) {
  Files::census(directory, true);  // removes what a killed run left
  renameAll(directory, writeTemporaries(directory, copies, true, failure), failure, beforeRename);
  if (!hasLockboxFlag(copies)) PosixIO::removePath(join(directory, kLockboxFlagName));
}

void refresh(const std::string& backupDirectory, const Copies& copies) {
  copyIn(backupDirectory, copies, kBackupMessages);
  syncOrThrow(backupDirectory);
}

void writeNew(const std::string& backupDirectory, const Copies& copies) {
  Files::census(backupDirectory, true);  // removes what a killed run left
  const Temporaries written = writeTemporaries(backupDirectory, copies, false, kBackupMessages);
  const std::string flag = join(backupDirectory, kCompletionFlagName);
  if (PosixIO::removePath(flag) != 0 || PosixIO::syncDirectory(backupDirectory) != 0) {
    removeTemporaries(written);
    throw DaxoException("Cannot remove " + flag);
  }
  renameAll(backupDirectory, written, kBackupMessages, nullptr);
  if (!hasLockboxFlag(copies)) PosixIO::removePath(join(backupDirectory, kLockboxFlagName));
  if (PosixIO::syncDirectory(backupDirectory) != 0 || PosixIO::createExclusive(flag) != 0 ||
      PosixIO::syncDirectory(backupDirectory) != 0)
    throw DaxoException("Cannot create " + flag);
}

}  // namespace BackupWriter
}  // namespace Vexa
