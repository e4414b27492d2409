/*
 * Keeps damaged store files as sets in the store directory, each entry named with kMark and a
 * stamp. Each query lists that directory again. stampOf reads the stamp from a name, and
 * olderStamp orders stamps by time, then by a counter suffix. newStamp picks a stamp past the
 * newest one, so prune, which drops the oldest sets first, never takes a set just made. link and
 * move put files into a set, and holdsFile and holdsBackup compare bytes against the kept sets.
 */
#include "SetAside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "FileNames.h"
#include "FileStream.h"
#include "PosixIO.h"
#include "Store.h"
#include "StoreExceptions.h"
#include "Warnings.h"

namespace Vexa {

const char* const SetAside::kMark = ".damaged-";

namespace {

using Daxo::EXCEPTIONS::DaxoException;

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  // A missing directory lists nothing, and a listing cut short keeps what it found.
  PosixIO::listDirectory(directory, names);
  return names;
}

// "20261213T120000Z" sorts by time; "20261213T120000Z-3" comes after it, and "-10" after "-9".
bool olderStamp(const std::string& a, const std::string& b) {
  const std::string timeA = a.substr(0, a.find('-'));
  const std::string timeB = b.substr(0, b.find('-'));
  if (timeA != timeB) return timeA < timeB;
  const auto number = [](const std::string& stamp) {
    const std::string::size_type dash = stamp.find('-');
    // A stamp with no suffix counts as 1, so the first stamp of a second sorts before its "-2".
    return dash == std::string::npos ? 1UL : std::strtoul(stamp.c_str() + dash + 1, nullptr, 10);
  };
  return number(a) < number(b);
}

std::string stampOf(const std::string& name) {
  // rfind takes the last mark, so a name that itself contains kMark still yields the stamp after
  // the final one.
  const std::string::size_type at = name.rfind(SetAside::kMark);
  return at == std::string::npos ? std::string()
                                 : name.substr(at + std::char_traits<char>::length(SetAside::kMark));
}

}  // namespace

std::vector<std::string> SetAside::stamps() const {
  std::set<std::string> found;
  for (const std::string& name : listing(_directory)) {
    const std::string stamp = stampOf(name);
    // Names starting with a dot are skipped, and the set drops the repeats that the several
    // entries of one stamp give.
    if (!stamp.empty() && name[0] != '.') found.insert(stamp);
  }
  std::vector<std::string> ordered(found.begin(), found.end());
  std::sort(ordered.begin(), ordered.end(), olderStamp);
  return ordered;
}

std::vector<std::string> SetAside::entries(const std::string& stamp) const {
  std::vector<std::string> names;
  for (const std::string& name : listing(_directory)) {
    if (name[0] != '.' && stampOf(name) == stamp) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string SetAside::newStamp() const {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  // Newer than every kept set (also when the clock went back), so that pruning never takes the
  // newest one.
  std::string base = text;
  const std::vector<std::string> used = stamps();
  if (!used.empty()) base = std::max(base, used.back().substr(0, used.back().find('-')));
  std::string stamp = base;
  // Example: the newest kept stamp is "20261213T120000Z-2" and now is the same second. base stays
  // that time, "-2" is not newer, and "-3" is, so "20261213T120000Z-3" is returned.
  for (unsigned n = 2; !used.empty() && !olderStamp(used.back(), stamp); ++n)
    stamp = base + "-" + std::to_string(n);
  return stamp;
}

bool SetAside::holdsFile(const std::string& name, const std::string& path) const {
  const std::string prefix = name + kMark;
  for (const std::string& entry : listing(_directory)) {
    // The rest after the prefix must equal stampOf, so the mark is the one right after name. An
    // entry like "a.damaged-x.damaged-y" belongs to file "a.damaged-x" and is not taken for "a".
    if (entry.compare(0, prefix.size(), prefix) == 0 && stampOf(entry) == entry.substr(prefix.size()) &&
        FileStream::sameFiles(_directory + "/" + entry, path, Store::kMaxFileSize))
      return true;
  }
  return false;
}

bool SetAside::holdsBackup(const std::string& backup, const std::vector<std::string>& names) const {
  for (const std::string& stamp : stamps()) {
    const std::string kept = _directory + "/" + kBackupDirectoryName + kMark + stamp;
    bool all = true;
    for (const std::string& name : names) {
      std::string keptFile = kept;
      std::string backupFile = backup;
      keptFile.append("/").append(name);
      backupFile.append("/").append(name);
      all = all && FileStream::sameFiles(keptFile, backupFile, Store::kMaxFileSize);
    }
    // A set counts only when every listed file matches, and an empty list matches no set.
    if (all && !names.empty()) return true;
  }
  return false;
}

void SetAside::link(const std::string& name, const std::string& stamp) const {
  const std::string from = _directory + "/" + name;
  const std::string to = from + kMark + stamp;
  const int error = PosixIO::linkPath(from, to);
  // EEXIST is accepted, so linking the same file into the same set twice succeeds.
  if (error != 0 && error != EEXIST)
    throw DaxoException("Cannot keep " + from + " as " + to + ": " + PosixIO::describe(error));
}

void SetAside::move(const std::string& path, const std::string& name, const std::string& stamp) const {
  const std::string to = _directory + "/" + name + kMark + stamp;
  if (int error = PosixIO::renameNoReplace(path, to))
    throw DaxoException("Cannot move " + path + " aside as " + to + ": " + PosixIO::describe(error));
}

void SetAside::prune(std::size_t keep) const {
  std::vector<std::string> kept = stamps();
  // Written as i + keep < size, so a keep larger than the set count removes nothing instead of
  // wrapping. With five sets and keep 3, sets 0 and 1 go.
  for (std::size_t i = 0; i + keep < kept.size(); ++i) {
    for (const std::string& name : entries(kept[i])) {
      // A failed removal only warns, so the remaining entries and sets are still tried.
      if (int error = PosixIO::removeTree(_directory + "/" + name))
        warn("Cannot remove " + _directory + "/" + name + ": " + PosixIO::describe(error));
    }
  }
}

}  // namespace Vexa
