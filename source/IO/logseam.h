// How the foundation classes write to the library log without depending on
// the logger's class. Both take finished text (never a format) and write it to
// standard output and the encrypted log file; lines longer than the logger's
// limit are cut there.
#pragma once

namespace kova {

// As the logger's println: `text`, then a line end.
void logLine(const char* text);

// As the logger's print: `text` alone.
void logText(const char* text);

}  // namespace kova
