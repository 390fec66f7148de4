// The in-process SQL shell: its exported entry points and the library's seam
// for running a dump as a script.
#pragma once

// executeMain, setStreams and fprintfx.
#include "kova/installer.h"

namespace kova::shell {

// Options that the library's own callers may give a run; a plain
// executeMain() runs with the defaults.
struct RunOptions {
  // The script of "-read" is a dump: its opening "BEGIN TRANSACTION;" and its
  // closing "COMMIT;" are accepted as the frame of the run's own transaction
  // instead of failing, so the whole dump applies or nothing does.
  bool acceptDumpFrame = false;
  // "go" and "/" lines may end statements. A dump of ours never ends one so,
  // and its schema texts may hold a division alone on a line.
  bool goLines = true;
};

int executeMainWith(int argc, char** argv, const RunOptions& options);

}  // namespace kova::shell
