#include "VexaDirectoryCheck.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "DaxoExceptions.h"
#include "PosixIO.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::StoreRefusedException;

bool sharedGroup(unsigned gid, const std::string& user) {
  struct group* entry = ::getgrgid(gid);
  if (entry == nullptr || user.empty() || user != entry->gr_name) return true;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (user != *member) return true;
  }
  ::setpwent();
  bool shared = false;
  while (struct passwd* other = ::getpwent()) {
    if (other->pw_gid == gid && user != other->pw_name) shared = true;
  }
  ::endpwent();
  return shared;
}

[[noreturn]] void refuse(const std::string& directory, const std::string& why) {
  throw StoreRefusedException("Refusing the store directory " + directory + ": " + why);
}

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

void checkOne(const std::string& directory, const struct stat& info, const DirectoryOwner& owner) {
  if (S_ISLNK(info.st_mode)) refuse(directory, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) refuse(directory, "it is not a directory");
  if (info.st_uid != owner.uid && info.st_uid != 0)
    refuse(directory, "it belongs to user " + std::to_string(info.st_uid));
  const unsigned mode = static_cast<unsigned>(info.st_mode);
  if ((mode & S_IWOTH) != 0 && !(info.st_uid == 0 && (mode & S_ISVTX) != 0))
    refuse(directory, "others can write it (mode " + octal(mode) + ")");
  if ((mode & S_IWGRP) != 0 && !(info.st_uid == 0 && (mode & S_ISVTX) != 0)) {
    const bool privateGroup = info.st_gid == owner.gid && owner.groupShared != nullptr &&
                              !owner.groupShared(static_cast<unsigned>(info.st_gid), owner.name);
    if (!privateGroup)
      refuse(directory,
             "its group " + std::to_string(info.st_gid) + " can write it (mode " + octal(mode) + ")");
  }
}

// "/a/b/c" -> "/a/b"; "/a" -> "/".
std::string parentOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

DirectoryOwner currentDirectoryOwner() {
  DirectoryOwner owner;
  owner.uid = static_cast<unsigned>(::geteuid());
  owner.gid = static_cast<unsigned>(::getegid());
  owner.groupShared = sharedGroup;
  if (struct passwd* entry = ::getpwuid(::geteuid())) {
    owner.gid = static_cast<unsigned>(entry->pw_gid);
    owner.name = entry->pw_name;
    owner.home = entry->pw_dir != nullptr ? withoutTrailingSlashes(entry->pw_dir) : "";
  }
  return owner;
}

void checkStoreDirectory(const std::string& directory, const DirectoryOwner& owner) {
  const std::string start = withoutTrailingSlashes(directory);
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
  const auto judge = [&](const std::string& at) {
    struct stat info;
    if (const int error = PosixIO::statusOf(at, info, false)) refuse(at, PosixIO::describe(error));
    if (!aboveHome(at)) checkOne(at, info, owner);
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
  judge(at);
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
      if (last) refuse(next, "it is a symbolic link");
      if (info.st_uid != owner.uid && info.st_uid != 0)
        refuse(next, "it is a symbolic link that belongs to user " + std::to_string(info.st_uid));
      if (++links > 40) refuse(next, "too many levels of symbolic links");
      std::string target;
      if (const int error = PosixIO::readLink(next, target)) refuse(next, PosixIO::describe(error));
      if (target.empty()) refuse(next, "it is an empty symbolic link");
      if (target[0] == '/') at = "/";
      push(target);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) refuse(next, "it is not a directory");
    if (!aboveHome(next)) checkOne(next, info, owner);
    at = next;
  }
}

}  // namespace Vexa
