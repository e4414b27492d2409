#ifndef DAXO_LOCKBOX_LIBRARY_H
#define DAXO_LOCKBOX_LIBRARY_H

/* The C interface of the lockbox library DAXO-lb.so, which the storage manager loads at run time
   from beside the executable (or VBX_LIBRARY_PATH) and mounts on the program's directory before
   the store is opened. Both entry points return 0 on success. */

#ifdef __cplusplus
extern "C" {
#endif

#define DAXO_LB_FILE_NAME "DAXO-lb.so"

/* A directory that is missing or not a directory. */
#define DAXO_LB_ERROR_NO_DIRECTORY (-2)

typedef int (*internal_vbx_mount_function)(const char* directory, const char* variable);
typedef int (*internal_vbx_dismount_function)(void);

int internal_vbx_mount(const char* directory, const char* variable);
int internal_vbx_dismount(void);

#ifdef __cplusplus
}
#endif

#endif
