#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace RIDAVIZ {
namespace Testing {

// Sets (or, with nullopt, removes) an environment variable for the life of the object and puts
// the previous state back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::optional<std::string>& value) : _name(name) {
    if (const char* old = ::getenv(name.c_str())) _previous = old;
    apply(value);
  }
  ~ScopedEnvironment() { apply(_previous); }

  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(_name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(_name.c_str());
  }

  std::string _name;
  std::optional<std::string> _previous;
};

// A fresh, empty directory under the system temporary directory, removed with all its content.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern =
        (std::filesystem::canonical(std::filesystem::temp_directory_path()) / "ridaviz-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    _path = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }

  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  std::string path() const { return _path.string(); }
  std::string path(const std::string& name) const { return (_path / name).string(); }

 private:
  std::filesystem::path _path;
};

}  // namespace Testing
}  // namespace RIDAVIZ
