#pragma once

#include <string>

// The check of the store directory and the directories above it, made before anything in them is
// read or written. A directory passes when it belongs to the user or to root and nobody else can
// change what it holds: not writable by others (unless root owns it and its sticky bit is set, as
// /tmp), and not writable by its group unless that group is the user's private group (the user's
// primary group, of that name, with no other member).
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

// Walks `directory` from "/" one name at a time, as the kernel resolves it, and checks every
// existing directory reached from the owner's home down (from "/" when the walk leaves the home).
// A symbolic link on the way must belong to the user or root; the walk goes on at its target, so
// a link of the user's own above the store (a moved ~/.local, a home reached through a link) is
// fine while a link of another user, or one leading through a directory others can write, is
// refused. `directory` itself must not be a link. A name that does not exist yet ends the walk:
// the caller creates the rest private. Throws StoreRefusedException naming the first directory or
// link that fails and why.
void checkStoreDirectory(const std::string& directory, const DirectoryOwner& owner);

}  // namespace Vexa
