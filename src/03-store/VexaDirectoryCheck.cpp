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
  const bool underHome =
      !owner.home.empty() && owner.home != "/" &&
      (start == owner.home || start.compare(0, owner.home.size() + 1, owner.home + "/") == 0);
  const std::string last = underHome ? owner.home : "/";
  for (std::string at = start;; at = parentOf(at)) {
    struct stat info;
    if (const int error = PosixIO::statusOf(at, info, false)) {
      if (error != ENOENT) refuse(at, PosixIO::describe(error));
    } else {
      checkOne(at, info, owner);
    }
    if (at == last || at == "/") break;
  }
}

}  // namespace Vexa
