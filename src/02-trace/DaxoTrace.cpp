/*
 * Passes trace text to one process-wide callback, set by setTraceCallback and cleared by
 * setTraceDefault; while none is set, emit and line drop the text.
 */
#include "DaxoTrace.h"

namespace Daxo {
namespace TRACE {

namespace {
TraceCallback currentCallback = nullptr;
}

void setTraceCallback(TraceCallback callback) { currentCallback = callback; }

void setTraceDefault() { currentCallback = nullptr; }

void emit(const char* text, int length) {
  if (currentCallback) currentCallback(text, length);
}

// The size goes along with the data, so text that holds zero bytes reaches the callback whole.
void line(const std::string& text) { emit(text.data(), static_cast<int>(text.size())); }

}  // namespace TRACE
}  // namespace Daxo
