// Provisional: standard output only, until the library logger takes over.
#include "IO/logseam.h"

#include <cstdio>

namespace kova {

void logLine(const char* text) { std::printf("%s\n", text ? text : ""); }

void logText(const char* text) { std::fputs(text ? text : "", stdout); }

}  // namespace kova
