// The in-process SQL shell: its exported entry points and the library's seam
// for running a dump as a script.
#pragma once

#include <cstdio>

#include "platform/export.h"

extern "C" {
// Runs the shell once on the caller's thread with a command-line style vector
// (argv[0] is the program name; argv[argc] is not read). Never ends the process:
// where a command-line shell would exit with 1, this returns 1. Closes the
// connection it opened before every return. The argument of "-read", "-dump"
// or "-dumpx" has its backslashes turned into slashes in place.
// Runs from several threads are serialised: one at a time per process.
KOVA_API int executeMain(int argc, char** argv);

// Reopens standard error in append mode on `path`; a null path (or a path
// that cannot be opened) points it at the null device, so descriptor 2 is
// never left free.
KOVA_API void setStreams(const char* path);

// Writes `text` as one record of a scrambled script: its length as 4 bytes,
// most significant first, then the bytes XOR the key stream of the storage
// key in force. A text longer than the reader accepts (1,000,000 bytes) is
// not written at all. Errors are not reported here (see writeRecord).
KOVA_API void fprintfx(FILE* stream, const char* text);
}

namespace kova::shell {

// Options that the library's own callers may give a run; a plain
// executeMain() runs with the defaults.
struct RunOptions {
  // The script of "-read" is a dump: its opening "BEGIN TRANSACTION;" and its
  // closing "COMMIT;" are accepted as the frame of the run's own transaction
  // instead of failing, so the whole dump applies or nothing does.
  bool acceptDumpFrame = false;
};

int executeMainWith(int argc, char** argv, const RunOptions& options);

}  // namespace kova::shell
