#pragma once

#include <stdexcept>
#include <string>

// Failures of the secure storage platform. Every platform operation reports a failure by throwing
// DaxoException or one of the lockbox service's subclasses; callers map them to their own codes.
namespace Daxo {
namespace EXCEPTIONS {

class DaxoException : public std::runtime_error {
 public:
  explicit DaxoException(const std::string& message);
  ~DaxoException() override;
  const std::string& getMessage() const { return _message; }

 private:
  std::string _message;
};

// A store file whose authentication fails (wrong key or altered bytes) or whose format is
// impossible. Only this counts as damage; a file that cannot be read is a plain DaxoException.
class DamagedStoreException : public DaxoException {
 public:
  explicit DamagedStoreException(const std::string& message);
  ~DamagedStoreException() override;
};

// A store file or directory that cannot be used for a reason other than damage (permissions, a
// link or a directory in the way, a file larger than the reader accepts, a directory others can
// write). Nothing was moved or changed; the message names the file and the reason, for the user.
class StoreRefusedException : public DaxoException {
 public:
  explicit StoreRefusedException(const std::string& message);
  ~StoreRefusedException() override;
};

// A store file of a format newer than this build reads: not damage, a refusal. Nothing may be moved
// or rewritten, or the newer build's data would be lost; the run fails and leaves the files as they
// are.
class NewerStoreFormatException : public StoreRefusedException {
 public:
  explicit NewerStoreFormatException(const std::string& message);
  ~NewerStoreFormatException() override;
};

}  // namespace EXCEPTIONS
}  // namespace Daxo
