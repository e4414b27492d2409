#pragma once

#include <string>

// The check of the store directory and the directories above it, made before anything in them is
// read or written. A directory passes when it belongs to the user or to root and nobody else can
// change what it holds: not writable by others (unless root owns it and its sticky bit is set, as
// /tmp), and not writable by its group unless that group is the user's private group (the user's
// primary group, of that name, with no other member). Links are not followed.
namespace Vexa {

struct DirectoryOwner {
  unsigned uid = 0;
  unsigned gid = 0;  // the primary group
  std::string name;  // the user's name, "" when unknown
  std::string home;  // the home directory of the password entry, "" when unknown
  // Whether the group `gid` has a member other than this user (or another user's primary group).
  bool (*groupShared)(unsigned gid, const std::string& user) = nullptr;
};

// The effective user as the password and group databases describe it.
DirectoryOwner currentDirectoryOwner();

// Checks every existing directory from `directory` up to and including the owner's home, or up to
// "/" when `directory` lies outside it; a directory that does not exist yet is skipped (the caller
// creates it private). `directory` itself must not be a link. Throws StoreRefusedException naming
// the first directory that fails and why.
void checkStoreDirectory(const std::string& directory, const DirectoryOwner& owner);

}  // namespace Vexa
