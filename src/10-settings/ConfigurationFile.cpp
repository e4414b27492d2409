#include "ConfigurationFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "CLIException.h"
#include "CLITrace.h"
#include "PosixIO.h"
#include "Trust.h"

namespace RIDAVIZ {
namespace Client {

namespace {

const char kWhiteSpace[] = " \t\r\n\v\f";

// Settings files are a few lines; anything larger is not one.
const size_t kMaxFileSize = size_t{64} * 1024;

std::string trim(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return "";
  std::string::size_type last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// The directory part of a path ("." when there is none) and the name after the last "/".
void splitPath(const std::string& path, std::string* directory, std::string* name) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The file a write of `path` replaces: `path` itself, or the file a symbolic link there names
// (which need not exist yet). Empty when a link cannot be followed (a loop).
std::string placeToWrite(const std::string& path) {
  struct stat info;
  if (PosixIO::statusOf(path, info, false) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::string resolved;
  const int error = PosixIO::resolvePath(path, resolved);
  if (error == 0) return resolved;
  if (error != ENOENT) return std::string();
  // A link to a file not written yet: its target, relative to the link's directory.
  std::string target;
  if (PosixIO::readLink(path, target) != 0 || target.empty()) return std::string();
  if (target[0] == '/') return target;
  std::string directory, name;
  splitPath(path, &directory, &name);
  return directory + "/" + target;
}

}  // namespace

UntrustedFileError::UntrustedFileError(const std::string& path, const std::string& reason)
    : CLIException("Not reading " + path + ": " + reason, Utils::ErrorCode::kSettingsReadFailed),
      _path(path),
      _reason(reason) {}

UntrustedFileError::~UntrustedFileError() = default;

ConfigurationFile::KeyValueMap ConfigurationFile::fromFile(const std::string& path) {
  CLI_TRACE_SCOPE();
  std::string directory, name, reason;
  splitPath(path, &directory, &name);
  // Only a regular file is read; a FIFO or device does not hold the run.
  std::string content;
  struct stat opened {};
  int error = PosixIO::readRegularFile(path, kMaxFileSize, content, true, AT_FDCWD, &opened);
  // The directory is judged only when a file is there to read: with none, nothing another user
  // could have put there is in force, and nothing is said.
  Trust::User user;
  if (error != ENOENT) {
    user = Trust::effectiveUser();
    if (Trust::judgeDirectory(directory, Trust::Use::kInForce, user, &reason) == Trust::kUntrusted)
      throw UntrustedFileError(path, "its directory " + directory + " is " + reason);
  }
  if (error == PosixIO::kNotRegular || error == PosixIO::kTooLarge) {
    CLI_THROW(Utils::ErrorCode::kSettingsReadFailed,
              "Not a regular file of at most " << kMaxFileSize << " bytes: " << path);
  }
  if (error != 0) {
    CLI_THROW(Utils::ErrorCode::kSettingsReadFailed,
              "Failed to read: " << path << " (" << PosixIO::describe(error) << ")");
  }
  const Trust::Verdict verdict = Trust::judge(opened, Trust::Use::kInForce, user);
  if (!verdict.trusted) throw UntrustedFileError(path, "it is " + verdict.reason);
  std::istringstream in(content);
  return fromStream(in);
}

ConfigurationFile::KeyValueMap ConfigurationFile::fromStream(std::istream& in) {
  CLI_TRACE_SCOPE();
  KeyValueMap entries;
  std::string line;
  // getline stops with failbit only when it extracted nothing, so an unterminated last line
  // still reaches the loop body.
  while (std::getline(in, line)) {
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::string::size_type equals = trimmed.find('=');
    if (equals == std::string::npos) {
      CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "Corrupted line: " << trimmed);
    }
    std::string key = trim(trimmed.substr(0, equals));
    std::string value = trim(trimmed.substr(equals + 1));
    if (key.empty() || value.empty()) {
      CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "Corrupted line: " << trimmed);
    }
    CLI_TRACE_DEBUG("Key: " << key << ", value: " << value);
    entries[key] = value;
  }
  if (in.bad() || !in.eof()) {
    CLI_THROW(Utils::ErrorCode::kSettingsReadFailed, "Failed to read from stream");
  }
  return entries;
}

void ConfigurationFile::saveToFile(const std::string& path, const KeyValueMap& entries) {
  CLI_TRACE_SCOPE();
  std::ostringstream content;
  saveToStream(entries, content);
  const std::string data = content.str();

  const std::string place = placeToWrite(path);
  if (place.empty()) {
    CLI_THROW(Utils::ErrorCode::kSettingsWriteFailed, "Cannot follow the link at " << path);
  }
  // The new content is put beside the file, so that the rename stays within one file system.
  std::string directory, name, reason;
  splitPath(place, &directory, &name);
  if (Trust::judgeDirectory(directory, Trust::Use::kInForce, Trust::effectiveUser(), &reason) ==
      Trust::kUntrusted) {
    const std::string refusal =
        "Refusing to write " + place + ": its directory " + directory + " is " + reason;
    CLI_TRACE_ERROR(refusal);
    throw Utils::CLIException("", Utils::ErrorCode::kSettingsWriteFailed).setReason(refusal);
  }
  // The file keeps its permissions, but never lets others change what it says.
  mode_t mode = 0644;
  struct stat existing;
  if (PosixIO::statusOf(place, existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  }
  if (int error = PosixIO::replaceFile(directory, name, data, mode)) {
    CLI_THROW(Utils::ErrorCode::kSettingsWriteFailed,
              "Failed to replace: " << place << " (" << PosixIO::describe(error) << ")");
  }
}

void ConfigurationFile::saveToStream(const KeyValueMap& entries, std::ostream& out) {
  CLI_TRACE_SCOPE();
  for (const auto& entry : entries) {
    CLI_TRACE_DEBUG("Saving: " << entry.first << " = " << entry.second);
    out << entry.first << " = " << entry.second << std::endl;
    if (!out.good()) {
      CLI_THROW(Utils::ErrorCode::kSettingsWriteFailed, "Failed to flush stream");
    }
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
