#pragma once

#include <memory>
#include <sstream>
#include <string>

// The diagnostic tracer. Off unless the environment variable RIDAVIZ_TRACE names a file; then
// every trace call appends one line to it:
//   <UTC time> <level> <category> <source>:<line> <function> <message>
// Tracing never changes what the program does, and when it is off the macros below cost one
// branch: no message is composed. Every message passes the redactor first (TraceRedactor): the
// secrets the run registered and the known secret forms never reach the file, and each message
// stays on its one line.
namespace KeldDebug {

class TraceRedactor;

class KeldTracer {
 public:
  static KeldTracer* getInstance();

  bool isEnabled() const { return _fd >= 0; }

  // A secret of this run (a password, a password answer, credentials as a header carries them):
  // from now on no trace line shows it, in any of the forms TraceRedactor knows.
  void registerSecret(const std::string& secret);

  void trace(const std::string& category, const std::string& level, const std::string& message,
             const char* file, int line, const char* function, const char* propertiesFile);

  KeldTracer(const KeldTracer&) = delete;
  KeldTracer& operator=(const KeldTracer&) = delete;

 private:
  KeldTracer();
  ~KeldTracer();

  int _fd = -1;
  std::unique_ptr<TraceRedactor> _redactor;  // private to the tracer
};

// A trace scope: writes "Enter" when built and "Leave" when destroyed, on every way out.
class KeldStackTracer {
 public:
  KeldStackTracer(const char* category, const char* file, int line, const char* function,
                  const char* propertiesFile);
  ~KeldStackTracer();

  KeldStackTracer(const KeldStackTracer&) = delete;
  KeldStackTracer& operator=(const KeldStackTracer&) = delete;

 private:
  const char* _category;
  const char* _file;
  int _line;
  const char* _function;
  const char* _propertiesFile;
  bool _active;
};

// "int f(int)" or "void A::B::C::f(...) const" as the compiler names it, reduced to "A::B::C::f".
std::string qualifiedFunctionName(const char* prettyFunction);

}  // namespace KeldDebug

#define KELD_PROPERTIES_FILE "keldtracer.properties"

// `expr` is a chain of stream insertions ("text" << value), which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KELD_TRACE(category, level, expr)                                                             \
  do {                                                                                                \
    ::KeldDebug::KeldTracer* keldTracer_ = ::KeldDebug::KeldTracer::getInstance();                    \
    if (keldTracer_->isEnabled()) {                                                                   \
      std::ostringstream keldStream_;                                                                 \
      keldStream_ << expr;                                                                            \
      keldTracer_->trace(category, level, keldStream_.str(), __FILE__, __LINE__, __PRETTY_FUNCTION__, \
                         KELD_PROPERTIES_FILE);                                                       \
    }                                                                                                 \
  } while (0)
// NOLINTEND(bugprone-macro-parentheses)

#define KELD_CONCAT_INNER(a, b) a##b
#define KELD_CONCAT(a, b) KELD_CONCAT_INNER(a, b)
#define KELD_SCOPE(category)                                                                   \
  ::KeldDebug::KeldStackTracer KELD_CONCAT(keldScope_, __LINE__)(category, __FILE__, __LINE__, \
                                                                 __PRETTY_FUNCTION__, KELD_PROPERTIES_FILE)
