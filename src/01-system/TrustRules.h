#pragma once

#include <cstddef>

#include "Trust.h"

// The rules of Trust::judge. What a file's status shows is a set of facts; the first row of the
// file's use whose facts all hold and whose excluded facts all fail gives the verdict and its reason.
// Every use ends with a row that matches anything.
namespace Trust::Rules {

enum Fact : unsigned {
  kLink = 1u << 0,
  kDirectory = 1u << 1,
  kRegular = 1u << 2,
  kFifoOrTerminal = 1u << 3,  // a FIFO, or a character device that is a terminal (or not open)
  kNotUsers = 1u << 4,        // another owner than the user, root included
  kForeign = 1u << 5,         // another owner than the user and root
  kRootOwned = 1u << 6,
  kSticky = 1u << 7,
  kOthersWrite = 1u << 8,
  kGroupWrite = 1u << 9,
  kPrivateGroup = 1u << 10,  // the group is the user's primary group and no one else is in it
  kHardLinked = 1u << 11,    // more than one name
};

struct Row {
  Use use;
  unsigned facts;     // all of these hold
  unsigned excluded;  // none of these holds
  bool trusted;
  // The reason of a refusal; {owner}, {group}, {mode} (four octal digits) and {links} are
  // replaced by the file's.
  const char* reason;
};

constexpr const char* kAnyWrite = "writable by group or others (mode {mode})";

// clang-format off
constexpr Row kRows[] = {
    // Directories on the way to the store: root's sticky directory lets others create names, never
    // replace them, and every name below it is judged in turn.
    {Use::kPassage, 0, kDirectory, false, "it is not a directory"},
    {Use::kPassage, kForeign, 0, false, "it belongs to user {owner}"},
    {Use::kPassage, kRootOwned | kSticky, 0, true, ""},
    {Use::kPassage, kOthersWrite, 0, false, "others can write it (mode {mode})"},
    {Use::kPassage, kGroupWrite, kPrivateGroup, false, "its group {group} can write it (mode {mode})"},
    {Use::kPassage, 0, 0, true, ""},
    // A link on the way: it has no permissions of its own, only its owner can replace it.
    {Use::kPassageLink, kForeign, 0, false, "it is a symbolic link that belongs to user {owner}"},
    {Use::kPassageLink, 0, 0, true, ""},
    // The store directory and Backup/: their names are used as found, so no one else may add one.
    {Use::kOwnDirectory, kLink, 0, false, "it is a symbolic link"},
    {Use::kOwnDirectory, 0, kDirectory, false, "it is not a directory"},
    {Use::kOwnDirectory, kNotUsers, 0, false, "it belongs to user {owner}"},
    {Use::kOwnDirectory, kOthersWrite, 0, false, "others can write it (mode {mode})"},
    {Use::kOwnDirectory, kGroupWrite, kPrivateGroup, false, "its group {group} can write it (mode {mode})"},
    {Use::kOwnDirectory, 0, 0, true, ""},
    // Where private directories are created: not in another user's home.
    {Use::kCreateBelow, kForeign, 0, false, "belongs to user {owner}"},
    {Use::kCreateBelow, 0, 0, true, ""},
    // The settings: the directory's names are opened following links, so no group may write it
    // and no sticky bit makes writing safe.
    {Use::kInForce, kLink | kForeign, 0, false, "a link owned by user {owner}"},
    {Use::kInForce, kLink, 0, true, ""},
    {Use::kInForce, kForeign, 0, false, "owned by user {owner}"},
    {Use::kInForce, kGroupWrite, 0, false, kAnyWrite},
    {Use::kInForce, kOthersWrite, 0, false, kAnyWrite},
    {Use::kInForce, 0, 0, true, ""},
    // The trace: the user's own file (which must be the user's to be made private), of one name (a
    // hard link planted at the name would pass the lines to the file it names); the user's FIFO or
    // terminal; nothing else.
    {Use::kOwnOutput, kLink, 0, false, "it is a symbolic link"},
    {Use::kOwnOutput, kRegular | kNotUsers, 0, false, "it is owned by user {owner}"},
    {Use::kOwnOutput, kRegular | kGroupWrite, 0, false, "it is writable by group or others (mode {mode})"},
    {Use::kOwnOutput, kRegular | kOthersWrite, 0, false, "it is writable by group or others (mode {mode})"},
    {Use::kOwnOutput, kRegular | kHardLinked, 0, false, "it has {links} hard links"},
    {Use::kOwnOutput, kRegular, 0, true, ""},
    {Use::kOwnOutput, kFifoOrTerminal | kNotUsers, 0, false, "it is owned by user {owner}"},
    {Use::kOwnOutput, kFifoOrTerminal, 0, true, ""},
    {Use::kOwnOutput, 0, 0, false, "it is neither a regular file, a FIFO nor a terminal"},
    // A file a download replaces: the new file keeps only the user's own permissions.
    {Use::kReplaced, kNotUsers, 0, false, "it is owned by user {owner}"},
    {Use::kReplaced, 0, 0, true, ""},
};
// clang-format on

constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

}  // namespace Trust::Rules
