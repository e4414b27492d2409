#pragma once

#include <string>

#include "CLIVexaServiceManager.h"
#include "ScopedEnvironment.h"

#ifndef RIDAVIZ_TEST_VBX_DIR
#error "RIDAVIZ_TEST_VBX_DIR must name the directory of DAXO-lb.so"
#endif

namespace RIDAVIZ {
namespace Testing {

// A fresh per-user data directory for the secure store, the lockbox library found through
// VBX_LIBRARY_PATH, and no storage manager left over when the test ends.
class SecureStorageEnvironment {
 public:
  SecureStorageEnvironment()
      : _data(),
        _dataHome("XDG_DATA_HOME", _data.path()),
        _library("VBX_LIBRARY_PATH", RIDAVIZ_TEST_VBX_DIR) {}
  ~SecureStorageEnvironment() { Client::CLIVexaServiceManager::cleanup(); }
  SecureStorageEnvironment(const SecureStorageEnvironment&) = delete;
  SecureStorageEnvironment& operator=(const SecureStorageEnvironment&) = delete;

  std::string dataDirectory() const { return _data.path(); }
  std::string storeDirectory() const { return _data.path() + "/.brenlo/ridaviz/cert"; }
  std::string storeFile(const std::string& name) const { return storeDirectory() + "/" + name; }
  std::string backupFile(const std::string& name) const { return storeDirectory() + "/Backup/" + name; }

 private:
  TempDirectory _data;
  ScopedEnvironment _dataHome;
  ScopedEnvironment _library;
};

}  // namespace Testing
}  // namespace RIDAVIZ
