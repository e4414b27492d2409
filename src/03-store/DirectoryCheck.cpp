#include "DirectoryCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "PosixIO.h"
#include "StoreExceptions.h"
#include "Trust.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::StoreRefusedException;

[[noreturn]] void refuse(const std::string& directory, const std::string& why) {
  throw StoreRefusedException("Refusing the store directory " + directory + ": " + why);
}

// Refuses `directory` unless the table trusts it for `use`.
void judgeOne(const std::string& directory, const struct stat& info, Trust::Use use,
              const DirectoryOwner& owner) {
  const Trust::Verdict verdict = Trust::judge(info, use, owner);
  if (!verdict.trusted) refuse(directory, verdict.reason);
}

// "/a/b/c" -> "/a/b"; "/a" -> "/".
std::string parentOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// The walk of checkStoreDirectory: from "/" one name at a time, as the kernel resolves the path,
// the names still to take kept last first. A link on the way must belong to the user or root, and
// the walk goes on at its target, whose directories are judged the same way.
class Walk {
 public:
  Walk(const std::string& directory, const DirectoryOwner& owner) : _directory(directory), _owner(owner) {}

  void run() {
    std::string start = _directory;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    if (start.empty() || start[0] != '/') refuse(_directory, "it is not an absolute path");
    // The directories above the owner's home are the system's, as the home itself is the user's to
    // keep; from the home down (or from "/" outside it) each one is judged.
    _underHome = !_owner.home.empty() && _owner.home != "/" &&
                 (start == _owner.home || start.compare(0, _owner.home.size() + 1, _owner.home + "/") == 0);
    push(start);
    struct stat info;
    if (const int error = PosixIO::statusOf("/", info, false)) refuse("/", PosixIO::describe(error));
    judgeDirectory("/", info, _names.empty());
    while (!_names.empty() && step()) {
    }
  }

 private:
  bool aboveHome(const std::string& at) const {
    if (!_underHome || _owner.home == at) return false;
    return at == "/" || _owner.home.compare(0, at.size() + 1, at + "/") == 0;
  }

  void judgeDirectory(const std::string& at, const struct stat& info, bool last) const {
    if (!aboveHome(at)) judgeOne(at, info, last ? Trust::Use::kOwnDirectory : Trust::Use::kPassage, _owner);
  }

  // Queues the names of `path`, first name last.
  void push(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (from <= path.size()) {
      std::string::size_type slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      if (slash > from) parts.push_back(path.substr(from, slash - from));
      from = slash + 1;
    }
    _names.insert(_names.end(), parts.rbegin(), parts.rend());
  }

  // Takes the next name; false when the walk reached what does not exist yet (created below the
  // last directory judged).
  bool step() {
    const std::string name = _names.back();
    _names.pop_back();
    if (name == ".") return true;
    if (name == "..") {
      _at = parentOf(_at);
      return true;
    }
    const std::string next = (_at == "/" ? _at : _at + "/") + name;
    const bool last = _names.empty();
    struct stat info;
    if (const int error = PosixIO::statusOf(next, info, false)) {
      if (error == ENOENT) return false;
      refuse(next, PosixIO::describe(error));
    }
    if (S_ISLNK(info.st_mode)) {
      follow(next, info, last);
      return true;
    }
    if (!S_ISDIR(info.st_mode)) refuse(next, "it is not a directory");
    judgeDirectory(next, info, last);
    _at = next;
    return true;
  }

  void follow(const std::string& link, const struct stat& info, bool last) {
    judgeOne(link, info, last ? Trust::Use::kOwnDirectory : Trust::Use::kPassageLink, _owner);
    if (++_links > 40) refuse(link, "too many levels of symbolic links");
    std::string target;
    if (const int error = PosixIO::readLink(link, target)) refuse(link, PosixIO::describe(error));
    if (target.empty()) refuse(link, "it is an empty symbolic link");
    if (target[0] == '/') _at = "/";
    push(target);
  }

  const std::string& _directory;
  const DirectoryOwner& _owner;
  bool _underHome = false;
  std::vector<std::string> _names;
  std::string _at = "/";
  unsigned _links = 0;
};

}  // namespace

DirectoryOwner currentDirectoryOwner() { return Trust::userFromDatabase(); }

void checkStoreDirectory(const std::string& directory, const DirectoryOwner& owner) {
  Walk(directory, owner).run();
}

}  // namespace Vexa
