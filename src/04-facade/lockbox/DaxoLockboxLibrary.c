/* The lockbox library. It is plain C with nothing but the C library beneath it, so loading it
   brings no further shared library into the process. Mounting checks the directory it is given
   and counts mounts; a dismount without a mount is no error. */

#include "DaxoLockboxLibrary.h"

#include <sys/stat.h>

#define DAXO_LB_EXPORT __attribute__((visibility("default")))

static int mountCount;

DAXO_LB_EXPORT int internal_vbx_mount(const char* directory, const char* variable) {
  struct stat info;
  (void)variable;
  if (directory == 0 || stat(directory, &info) != 0 || !S_ISDIR(info.st_mode))
    return DAXO_LB_ERROR_NO_DIRECTORY;
  ++mountCount;
  return 0;
}

DAXO_LB_EXPORT int internal_vbx_dismount(void) {
  if (mountCount > 0) --mountCount;
  return 0;
}
