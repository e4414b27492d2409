#pragma once

#include <string>

// Warnings of the store engine that change no result (a directory sync that failed after a commit
// took effect, a set-aside file that could not be removed): the engine hands them to the sink the
// program sets, which traces them. Without a sink they are dropped.
namespace Vexa {

using WarningSink = void (*)(const std::string& text);

void setWarningSink(WarningSink sink);
void warn(const std::string& text);

}  // namespace Vexa
