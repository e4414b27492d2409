#include "VexaDirectoryCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "DaxoExceptions.h"
#include "PosixIO.h"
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

}  // namespace

DirectoryOwner currentDirectoryOwner() { return Trust::userFromDatabase(); }

void checkStoreDirectory(const std::string& directory, const DirectoryOwner& owner) {
  std::string start = directory;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  if (start.empty() || start[0] != '/') refuse(directory, "it is not an absolute path");
  // The directories above the owner's home are the system's, as the home itself is the user's to
  // keep; from the home down (or from "/" outside it) each one is judged.
  const bool underHome =
      !owner.home.empty() && owner.home != "/" &&
      (start == owner.home || start.compare(0, owner.home.size() + 1, owner.home + "/") == 0);
  const auto aboveHome = [&owner, underHome](const std::string& at) {
    if (!underHome || owner.home == at) return false;
    return at == "/" || owner.home.compare(0, at.size() + 1, at + "/") == 0;
  };
  const auto judge = [&](const std::string& at, bool last) {
    struct stat info;
    if (const int error = PosixIO::statusOf(at, info, false)) refuse(at, PosixIO::describe(error));
    if (!aboveHome(at)) judgeOne(at, info, last ? Trust::Use::kOwnDirectory : Trust::Use::kPassage, owner);
  };
  // The walk goes from "/" one name at a time, as the kernel resolves the path; the names still to
  // take are kept last first. A link on the way must belong to the user or root, and the walk goes
  // on at its target, whose directories are judged the same way.
  std::vector<std::string> names;
  const auto push = [&names](const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (from <= path.size()) {
      std::string::size_type slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      if (slash > from) parts.push_back(path.substr(from, slash - from));
      from = slash + 1;
    }
    names.insert(names.end(), parts.rbegin(), parts.rend());
  };
  push(start);
  std::string at = "/";
  judge(at, names.empty());
  unsigned links = 0;
  while (!names.empty()) {
    const std::string name = names.back();
    names.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = parentOf(at);
      continue;
    }
    std::string next = at;
    if (next != "/") next += '/';
    next += name;
    const bool last = names.empty();
    struct stat info;
    if (const int error = PosixIO::statusOf(next, info, false)) {
      // What does not exist yet is created below the last directory judged.
      if (error == ENOENT) return;
      refuse(next, PosixIO::describe(error));
    }
    if (S_ISLNK(info.st_mode)) {
      judgeOne(next, info, last ? Trust::Use::kOwnDirectory : Trust::Use::kPassageLink, owner);
      if (++links > 40) refuse(next, "too many levels of symbolic links");
      std::string target;
      if (const int error = PosixIO::readLink(next, target)) refuse(next, PosixIO::describe(error));
      if (target.empty()) refuse(next, "it is an empty symbolic link");
      if (target[0] == '/') at = "/";
      push(target);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) refuse(next, "it is not a directory");
    if (!aboveHome(next))
      judgeOne(next, info, last ? Trust::Use::kOwnDirectory : Trust::Use::kPassage, owner);
    at = next;
  }
}

}  // namespace Vexa
