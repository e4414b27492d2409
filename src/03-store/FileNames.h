#pragma once

// The names the store keeps beside its four files (Store.h) in the store directory.
namespace Vexa {

// The backup: a copy of the four files and the lockbox flag, complete while its flag is there.
constexpr char kBackupDirectoryName[] = "Backup";
constexpr char kCompletionFlagName[] = ".complete";
// Written when a new store is made; copied with the store.
constexpr char kLockboxFlagName[] = ".lbflag";
// Present while a restore puts the backup's copies in place; holds the stamp of its set-aside set.
constexpr char kRestoringMarkName[] = "daxo.vbx.restoring";
// Present from the start of a last resort (a new empty store in place of one that no backup could
// repair) until the user was told; holds the stamp of the files it kept aside.
constexpr char kEmptiedMarkName[] = "daxo.vbx.emptied";
// Present from before a commit that removes or replaces a value until no copy the client keeps
// (daxo.vbx.bak, the backup) holds the generation before it: the lock's next holder finishes that.
constexpr char kScrubMarkName[] = "daxo.vbx.scrubbing";

}  // namespace Vexa
