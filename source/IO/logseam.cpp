// The foundation classes log through the library logger without including it.
#include "IO/logseam.h"

#include "IO/QelPrintStream.h"

namespace kova {

// Finished text, never a format: it goes in as the argument of "%s".
void logLine(const char* text) { QelPrintStream::println("%s", text ? text : ""); }

void logText(const char* text) { QelPrintStream::print("%s", text ? text : ""); }

}  // namespace kova
