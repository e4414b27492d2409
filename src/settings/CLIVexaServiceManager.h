#pragma once

namespace RIDAVIZ {
namespace Client {

// The per-process manager of the encrypted lockbox store. It is created on first use by the
// settings and certificate commands; the two exit operations below are safe to call whether or
// not it was ever created.
class CLIVexaServiceManager {
 public:
  // Copies the lockbox store to its backup once the run completed without a caught failure.
  static void backup();
  // Destroys the manager if one was created.
  static void cleanup();
};

}  // namespace Client
}  // namespace RIDAVIZ
