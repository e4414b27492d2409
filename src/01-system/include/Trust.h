#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

// Whether another user could have planted a file or directory: put it there, or be able to change
// what it holds, so that the program would read what they chose or write where they can look. One
// judgement from a file's status (owner, mode, links, type, sticky bit, group and its members) and
// what the program does with the file; the rules are one table (TrustRules.h, beside the sources).
namespace Trust {

// What the program does with the file judged; each use has its own rows in the table.
enum class Use {
  // A directory a walked path passes through on its way to the store: each name below it is judged
  // in turn, so root's sticky directory (/tmp) passes while others may create names in it.
  kPassage,
  // A symbolic link such a walk follows: only its owner can replace it.
  kPassageLink,
  // The store directory or its Backup/: the user's own, its entries used as they are found.
  kOwnDirectory,
  // The nearest directory that exists below which private directories are to be created.
  kCreateBelow,
  // The settings file as opened, the directory holding it and a link in that directory's place:
  // what they say is put in force.
  kInForce,
  // A file the user's own output goes to (the trace): the user's, of one name, or the user's FIFO
  // or terminal.
  kOwnOutput,
  // A regular file a download replaces, whose permissions the new file would keep.
  kReplaced,
};

// The user for whom the judgement is made.
struct User {
  unsigned uid = 0;
  unsigned gid = 0;  // the primary group
  std::string name;  // the user's name, "" when unknown
  std::string home;  // the home directory of the password entry, "" when unknown
  // Whether the group `gid` has a member other than `user` (or is another user's primary group);
  // without it no group is taken for the user's private group.
  bool (*groupShared)(unsigned gid, const std::string& user) = nullptr;
};

// The effective user id alone, without asking the user databases (so no private group).
User effectiveUser();

// The effective user as the password and group databases describe it, private group included.
User userFromDatabase();

// The outcome: trusted, or not with the reason as the table words it ("it belongs to user 1001").
struct Verdict {
  bool trusted = true;
  std::string reason;
};

// Judges the file of status `info` for `use`. `fd`, when the file is open, tells a terminal from
// another character device (kOwnOutput).
Verdict judge(const struct stat& info, Use use, const User& user, int fd = -1);

// Marks a path or descriptor whose verdict is "not trusted".
constexpr int kUntrusted = EPERM;

// Judges the file open on `fd`: 0, the errno of fstat, or kUntrusted with `reason` set.
int judgeDescriptor(int fd, Use use, const User& user, std::string* reason);

// Judges the directory at `path` as it is found (lstat): a symbolic link there is judged itself and,
// when it passes, so is the directory it leads to. 0, the errno of lstat or stat (ENOENT when
// nothing is there), ENOTDIR when something else than a directory is there, or kUntrusted with
// `reason` set.
int judgeDirectory(const std::string& path, Use use, const User& user, std::string* reason);

}  // namespace Trust
