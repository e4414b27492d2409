/*
 * Routes warning text to one process-wide sink; warnings are dropped while no sink is set.
 */
#include "Warnings.h"

namespace Vexa {

namespace {
WarningSink currentSink = nullptr;
}  // namespace

// Replaces any earlier sink; passing nullptr silences later warnings.
void setWarningSink(WarningSink sink) { currentSink = sink; }

void warn(const std::string& text) {
  if (currentSink != nullptr) currentSink(text);
}

}  // namespace Vexa
