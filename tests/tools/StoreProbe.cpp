// Prints the saved settings the way a run of the program finds them: it opens the store through
// the storage manager (with its recovery), prints the default target and every key of every saved
// target, one per line, then backs up and cleans up as the program does at its end. Exit status 0,
// or 1 with the error code when the store could not be used.
//
//   default <address> <port> <secured>
//   hosts <host list value>
//   <key> <value>        (for the _SECURED, _USER and _PASSWORD keys of every listed target)
#include <iostream>
#include <set>

#include "CLIException.h"
#include "CLISecurityFile.h"
#include "CLIVexaServiceManager.h"

using namespace RIDAVIZ::Client;

int main() {
  int status = 0;
  try {
    SecurityFile file;
    std::string address;
    unsigned int port = 0;
    bool secured = false;
    file.getDefault(address, port, secured);
    std::cout << "default " << address << " " << port << " " << secured << "\n";
    std::cout << "hosts " << file.getLockboxProp("TOVI_SEC_ALL_HOSTS_LIST", "") << "\n";
    std::set<std::string> seen;
    for (const std::string& prefix : file.getHostList()) {
      if (!seen.insert(prefix).second) continue;
      for (const std::string& key :
           {SecurityFile::getSecSecuredProp(prefix), SecurityFile::getSecUserProp(prefix),
            SecurityFile::getSecPasswordProp(prefix)}) {
        std::cout << key << " " << file.getLockboxProp(key, "<missing>") << "\n";
      }
    }
  } catch (const RIDAVIZ::Utils::CLIException& e) {
    std::cout << "error " << RIDAVIZ::Utils::formatErrorCode(e.getCode()) << "\n";
    status = 1;
  }
  if (status == 0) {
    try {
      CLIVexaServiceManager::backup();
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      std::cout << "backup error " << RIDAVIZ::Utils::formatErrorCode(e.getCode()) << "\n";
      status = 1;
    }
  }
  CLIVexaServiceManager::cleanup();
  return status;
}
