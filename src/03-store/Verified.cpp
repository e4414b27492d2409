/*
 * Keeps a process-wide set of SHA-256 digests of content known to be authenticated. noteVerified
 * adds one. fileWasVerified hashes a file chunk by chunk and looks the digest up. One mutex guards
 * the set, and hashing happens outside it.
 */
#include "Verified.h"

#include <mutex>
#include <set>
#include <string>

#include "Crypto.h"
#include "FileStream.h"

namespace Vexa {

namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

// The set only grows; inserting a digest twice keeps one copy.
std::set<std::string>& digests() {
  static std::set<std::string> known;
  return known;
}

}  // namespace

void noteVerified(std::string_view content) {
  std::string digest = sha256(content);
  std::lock_guard<std::mutex> guard(lock());
  digests().insert(std::move(digest));
}

bool fileWasVerified(const std::string& path, std::size_t maxSize) {
  Sha256 hash;
  FileStream::read(path, maxSize, [&hash](std::string_view chunk) { hash.update(chunk); });
  const std::string digest = hash.digest();
  std::lock_guard<std::mutex> guard(lock());
  return digests().count(digest) != 0;
}

}  // namespace Vexa
