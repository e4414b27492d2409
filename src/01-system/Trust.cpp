/*
 * Decides whether an object described by a struct stat may serve a given Use by matching facts
 * read from it against the rule table kRows. The first row for that use whose required facts are
 * all present and excluded facts all absent gives the verdict. An untrusted verdict carries the
 * row's reason with owner, group, mode and link count filled in. A User comes either from the
 * effective uid alone or from the password database, which also supplies the shared-group check.
 * judgeDescriptor and judgeDirectory stat the object first and turn a refusal into kUntrusted.
 */
#include "Trust.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "PosixIO.h"
#include "TrustRules.h"

namespace Trust {

namespace {

using namespace Rules;

// Whether a user other than `user` is in the group `gid` or has it as primary group; a group of
// another name than the user's is taken as shared.
bool sharedGroup(unsigned gid, const std::string& user) {
  struct group* entry = ::getgrgid(gid);
  // A failed lookup, an empty user name, or a group named after someone else all count as shared.
  if (entry == nullptr || user.empty() || user != entry->gr_name) return true;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (user != *member) return true;
  }
  ::setpwent();
  bool shared = false;
  // Scans the whole password database for another account that has this group as its primary
  // group.
  while (struct passwd* other = ::getpwent()) {
    if (other->pw_gid == gid && user != other->pw_name) shared = true;
  }
  ::endpwent();
  return shared;
}

// For example "/home/u//" becomes "/home/u", while "/" is kept.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The facts of the table that `info` shows, but the private group, which asks the databases and
// is looked up only where a row asks.
unsigned factsOf(const struct stat& info, const User& user, int fd) {
  const mode_t mode = info.st_mode;
  unsigned facts = 0;
  if (S_ISLNK(mode)) facts |= kLink;
  if (S_ISDIR(mode)) facts |= kDirectory;
  if (S_ISREG(mode)) facts |= kRegular;
  // A character device counts as a terminal when no descriptor is given (fd < 0), or when the
  // given one is a terminal.
  if (S_ISFIFO(mode) || (S_ISCHR(mode) && (fd < 0 || ::isatty(fd)))) facts |= kFifoOrTerminal;
  if (info.st_uid != user.uid) facts |= kNotUsers;
  if (info.st_uid != user.uid && info.st_uid != 0) facts |= kForeign;
  if (info.st_uid == 0) facts |= kRootOwned;
  if ((mode & S_ISVTX) != 0) facts |= kSticky;
  if ((mode & S_IWOTH) != 0) facts |= kOthersWrite;
  if ((mode & S_IWGRP) != 0) facts |= kGroupWrite;
  if (info.st_nlink > 1) facts |= kHardLinked;
  return facts;
}

// Without a groupShared function the group is never taken as private, whatever its id.
bool privateGroup(const struct stat& info, const User& user) {
  return info.st_gid == user.gid && user.groupShared != nullptr &&
         !user.groupShared(static_cast<unsigned>(info.st_gid), user.name);
}

std::string reasonOf(const char* pattern, const struct stat& info) {
  char mode[8];
  // Only the permission bits are shown: a regular file with st_mode 0100644 gives "0644".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  const std::pair<const char*, std::string> fields[] = {
      {"{owner}", std::to_string(static_cast<unsigned>(info.st_uid))},
      {"{group}", std::to_string(static_cast<unsigned>(info.st_gid))},
      {"{mode}", mode},
      {"{links}", std::to_string(static_cast<unsigned long>(info.st_nlink))},
  };
  std::string reason = pattern;
  for (const auto& field : fields) {
    // Only the first occurrence of each placeholder is replaced.
    const std::string::size_type at = reason.find(field.first);
    if (at != std::string::npos) reason.replace(at, std::string(field.first).size(), field.second);
  }
  return reason;
}

}  // namespace

User effectiveUser() {
  User user;
  user.uid = static_cast<unsigned>(::geteuid());
  return user;
}

// Falls back to the effective gid when the database has no entry; name and home then keep their
// defaults.
User userFromDatabase() {
  User user = effectiveUser();
  user.gid = static_cast<unsigned>(::getegid());
  user.groupShared = sharedGroup;
  if (struct passwd* entry = ::getpwuid(::geteuid())) {
    user.gid = static_cast<unsigned>(entry->pw_gid);
    user.name = entry->pw_name;
    user.home = entry->pw_dir != nullptr ? withoutTrailingSlashes(entry->pw_dir) : "";
  }
  return user;
}

Verdict judge(const struct stat& info, Use use, const User& user, int fd) {
  unsigned facts = factsOf(info, user, fd);
  bool privateGroupKnown = false;
  for (const Row& row : kRows) {
    if (row.use != use) continue;
    // Rows are first matched without kPrivateGroup, so the database lookup runs only for a row
    // that could otherwise apply, and at most once per call.
    const unsigned shown = row.facts & ~kPrivateGroup;
    if ((facts & shown) != shown) continue;
    if (((row.facts | row.excluded) & kPrivateGroup) != 0 && !privateGroupKnown) {
      privateGroupKnown = true;
      if (privateGroup(info, user)) facts |= kPrivateGroup;
    }
    if ((facts & row.facts) != row.facts || (facts & row.excluded) != 0) continue;
    Verdict verdict;
    verdict.trusted = row.trusted;
    if (!row.trusted) verdict.reason = reasonOf(row.reason, info);
    return verdict;
  }
  return Verdict{false, "no rule applies"};
}

namespace {

int refuseUnlessTrusted(const struct stat& info, Use use, const User& user, int fd, std::string* reason) {
  Verdict verdict = judge(info, use, user, fd);
  if (verdict.trusted) return 0;
  if (reason != nullptr) *reason = std::move(verdict.reason);
  return kUntrusted;
}

}  // namespace

int judgeDescriptor(int fd, Use use, const User& user, std::string* reason) {
  struct stat info;
  if (const int error = PosixIO::statusOf(fd, info)) return error;
  return refuseUnlessTrusted(info, use, user, fd, reason);
}

int judgeDirectory(const std::string& path, Use use, const User& user, std::string* reason) {
  struct stat info;
  if (const int error = PosixIO::statusOf(path, info, false)) return error;
  // A link is judged as itself first; then its target is judged as the directory.
  if (S_ISLNK(info.st_mode)) {
    if (const int refused = refuseUnlessTrusted(info, use, user, -1, reason)) return refused;
    if (const int error = PosixIO::statusOf(path, info, true)) return error;
  }
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return refuseUnlessTrusted(info, use, user, -1, reason);
}

}  // namespace Trust
