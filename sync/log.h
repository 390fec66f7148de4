// The libpmx log: one plain text file per worker run, one message per write,
// no date or time. Lines end in CR LF on disk (the file is text-mode on the
// viewer's system). Only the worker thread writes.
#pragma once

#include "kova/pmx.h"

// output (the log file) and loglevel: kova/pmx.h.

// Error and warning lines: written while the level in force is at most 3.
void eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Trace lines: written only at level 0. (A C++ overload beside the POSIX
// dprintf(int, const char*, ...); a text first argument picks this one.)
void dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines written at every level (start lines, the final "Wyjscie.").
void aprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace pmx {

// Opens `path` for a fresh log (truncated) and makes it `output`; false when
// it cannot be created. Closes the previous one.
bool openLog(const char* path);

// Closes `output` (if any) and sets it to null.
void closeLog();

}  // namespace pmx
