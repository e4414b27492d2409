#pragma once

// Administration of the secure storage platform: creation of a new store.

#define VEXAADMIN_SUCCESS 0
#define VEXAADMIN_ERROR_IO 2
#define VEXAADMIN_ERROR_INVALID_ARGUMENT 3
#define VEXAADMIN_ERROR_STORE_EXISTS 4

// Creates a new, empty store protected by `passphrase` in the existing `directory`. `flags` must
// be 1 (a new store); the two reserved arguments must be null. Returns VEXAADMIN_SUCCESS,
// VEXAADMIN_ERROR_INVALID_ARGUMENT, VEXAADMIN_ERROR_STORE_EXISTS when any store file is already
// there (a damaged store is left alone for its owner to restore), or VEXAADMIN_ERROR_IO.
extern "C" int vexa_initializeEX(const char* directory, const char* passphrase, int flags, void* reserved1,
                                 void* reserved2);
