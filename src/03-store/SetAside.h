#pragma once

#include <string>
#include <string_view>
#include <vector>

// The damaged files kept in the store directory: each as "<name>.damaged-<stamp>", a damaged
// backup as the directory "Backup.damaged-<stamp>". All entries of one stamp form a set. At most
// kKeptSets sets are kept (the oldest go first), and the same damage is not kept twice.
namespace Vexa {

class SetAside {
 public:
  static constexpr std::size_t kKeptSets = 3;
  static const char* const kMark;  // ".damaged-"

  explicit SetAside(std::string storeDirectory) : _directory(std::move(storeDirectory)) {}

  // The stamps of the sets kept, oldest first.
  std::vector<std::string> stamps() const;
  // The entries (names in the store directory) of one set.
  std::vector<std::string> entries(const std::string& stamp) const;
  // A stamp of the current time that no set uses yet.
  std::string newStamp() const;

  // Whether a kept set holds a file `name` with the bytes of the file at `path`, compared a chunk
  // at a time (a file that cannot be read is held by no set).
  bool holdsFile(const std::string& name, const std::string& path) const;
  // Whether a kept backup set holds each file `names` of the backup directory `backup` with its bytes.
  bool holdsBackup(const std::string& backup, const std::vector<std::string>& names) const;

  // Keeps the store file `name` under the set's name as a second link: the file stays in place.
  // Throws DaxoException.
  void link(const std::string& name, const std::string& stamp) const;
  // Moves `path` (a file of the store directory, or the backup directory) into the set as `name`.
  // Throws DaxoException.
  void move(const std::string& path, const std::string& name, const std::string& stamp) const;

  // Removes the oldest sets until at most `keep` remain.
  void prune(std::size_t keep = kKeptSets) const;
  // Removes every set.
  void removeAll() const { prune(0); }

  const std::string& directory() const { return _directory; }

 private:
  std::string _directory;
};

}  // namespace Vexa
