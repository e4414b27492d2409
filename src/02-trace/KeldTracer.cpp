#include "KeldTracer.h"

#include "PosixIO.h"
#include "TraceRedactor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace KeldDebug {

namespace {

// The build maps each source folder to its short name ("src/x.cpp"); a path it did not map
// (a file compiled elsewhere) is reduced to its bare file name.
std::string shortSourceName(const char* file) {
  std::string path = file ? file : "";
  if (path.empty() || path[0] != '/') return path;
  return path.substr(path.rfind('/') + 1);
}

std::string utcTimestamp() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm parts;
  gmtime_r(&now.tv_sec, &parts);
  char buffer[40];
  size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  snprintf(buffer + length, sizeof buffer - length, ".%06ldZ", static_cast<long>(now.tv_usec));
  return buffer;
}

}  // namespace

std::string qualifiedFunctionName(const char* prettyFunction) {
  std::string text = prettyFunction ? prettyFunction : "";
  // Cut the parameter list: the first "(" that is not part of "(anonymous namespace)".
  std::string::size_type open = 0;
  for (;;) {
    open = text.find('(', open);
    if (open == std::string::npos) break;
    if (text.compare(open, 21, "(anonymous namespace)") == 0) {
      open += 21;
      continue;
    }
    break;
  }
  std::string head = text.substr(0, open);
  // The return type ends at the last blank outside template brackets.
  int depth = 0;
  std::string::size_type start = 0;
  for (std::string::size_type i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && head.compare(i, 21, "(anonymous namespace)") == 0) {
      i += 20;
      continue;
    }
    if (c == ' ' && depth == 0) start = i + 1;
  }
  std::string name = head.substr(start);
  // A file-local function is named by its anonymous namespace alone, whatever encloses it.
  for (const std::string anonymous : {"(anonymous namespace)::", "{anonymous}::"}) {
    std::string::size_type at = name.rfind(anonymous);
    if (at != std::string::npos) name = "`anonymous-namespace'::" + name.substr(at + anonymous.size());
  }
  return name;
}

KeldTracer::KeldTracer() : _redactor(std::make_unique<TraceRedactor>()) {
  const char* path = std::getenv("RIDAVIZ_TRACE");
  if (!path || !*path) return;
  // The trace holds user names, targets and the server's answers: it goes only to a file of the
  // user's own that nobody else can read, never through a link another user may have planted.
  // Opening must not wait: a FIFO without a reader gives no trace rather than a program that hangs.
  PosixIO::FileDescriptor fd;
  std::string reason;
  if (PosixIO::openOwnAppendFile(path, fd, &reason) == 0) {
    _fd = fd.release();
  } else if (!reason.empty()) {
    const std::string line = std::string("Trace file ") + path + " not written: " + reason + "\n";
    PosixIO::writeAll(STDERR_FILENO, line.data(), line.size());
  }
}

KeldTracer::~KeldTracer() {
  if (_fd >= 0) PosixIO::closeDescriptor(_fd);
}

KeldTracer* KeldTracer::getInstance() {
  // Never destroyed: exit hooks and static destructors may still trace.
  static KeldTracer* instance = new KeldTracer();
  return instance;
}

void KeldTracer::trace(const std::string& category, const std::string& level, const std::string& message,
                       const char* file, int line, const char* function, const char* /*propertiesFile*/) {
  if (_fd < 0) return;
  std::string entry;
  entry.reserve(message.size() + 128);
  entry += utcTimestamp();
  entry += ' ';
  entry += level;
  entry += ' ';
  entry += category;
  entry += ' ';
  entry += shortSourceName(file);
  entry += ':';
  entry += std::to_string(line);
  entry += ' ';
  entry += qualifiedFunctionName(function);
  entry += ' ';
  entry += _redactor->redact(message);
  entry += '\n';
  // A trace line that cannot be written is dropped; the program goes on.
  PosixIO::writeAll(_fd, entry.data(), entry.size());
}

void KeldTracer::registerSecret(const std::string& secret) {
  if (_fd >= 0) _redactor->addSecret(secret);
}

KeldStackTracer::KeldStackTracer(const char* category, const char* file, int line, const char* function,
                                 const char* propertiesFile)
    : _category(category),
      _file(file),
      _line(line),
      _function(function),
      _propertiesFile(propertiesFile),
      _active(KeldTracer::getInstance()->isEnabled()) {
  if (_active)
    KeldTracer::getInstance()->trace(_category, "DEBUG", "Enter", _file, _line, _function, _propertiesFile);
}

KeldStackTracer::~KeldStackTracer() {
  if (_active)
    KeldTracer::getInstance()->trace(_category, "DEBUG", "Leave", _file, _line, _function, _propertiesFile);
}

}  // namespace KeldDebug
