#pragma once

#include <string>

#include "Trust.h"

// The check of the store directory and the directories above it, made before anything in them is
// read or written, by the rules of Trust (Use::kPassage, kPassageLink and kOwnDirectory): a
// directory on the way passes when it belongs to the user or to root and nobody else can change
// what it holds (root's sticky directory, as /tmp, passes: what lies below it is judged name by
// name); the store directory itself must be the user's. A group write passes only for the user's
// private group (the user's primary group, of that name, with no other member).
namespace Vexa {

using DirectoryOwner = Trust::User;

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
