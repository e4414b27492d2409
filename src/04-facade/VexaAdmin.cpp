/*
 * Creates a new store in an existing directory through a C entry point that reports only status
 * codes.
 */
#include "VexaAdmin.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "DaxoTrace.h"
#include "PosixIO.h"
#include "Store.h"

extern "C" int vexa_initializeEX(const char* directory, const char* passphrase, int flags, void* reserved1,
                                 void* reserved2) {
  // Only flags equal to 1 and null reserved pointers are accepted; an empty directory or
  // passphrase is rejected the same way.
  if (directory == nullptr || *directory == '\0' || passphrase == nullptr || *passphrase == '\0' ||
      flags != 1 || reserved1 != nullptr || reserved2 != nullptr) {
    return VEXAADMIN_ERROR_INVALID_ARGUMENT;
  }
  struct stat info;
  // A path that cannot be read and a path that is not a directory both give the invalid-argument
  // code.
  if (PosixIO::statusOf(directory, info) != 0 || !S_ISDIR(info.st_mode))
    return VEXAADMIN_ERROR_INVALID_ARGUMENT;
  // Existing store files stop the call before creation is attempted over them.
  if (Vexa::Store::anyFileExists(directory)) {
    Daxo::TRACE::line("Store files exist already; not creating a new store");
    return VEXAADMIN_ERROR_STORE_EXISTS;
  }
  try {
    Vexa::Store::create(directory, passphrase);
  } catch (const std::exception& e) {
    // Nothing but a code leaves this C interface.
    Daxo::TRACE::line(std::string("Store creation failed: ") + e.what());
    return VEXAADMIN_ERROR_IO;
  }
  return VEXAADMIN_SUCCESS;
}
