#pragma once

#include <string>

// Tracing hooks of the secure storage platform. By default the platform keeps its own trace
// lines to itself; with a callback set, each line is handed to the callback instead.
namespace Daxo {
namespace TRACE {

using TraceCallback = int (*)(const char* text, int length);

void setTraceCallback(TraceCallback callback);
void setTraceDefault();

// Used by the platform layer itself to emit a line through the current route.
void emit(const char* text, int length);
void line(const std::string& text);

}  // namespace TRACE
}  // namespace Daxo
