// The worker thread of the mirror and the library's version: the viewer asks
// PmxVersion, then starts KovaPipe on a thread of its own with a filled
// parameter block that stays valid and in place while the thread runs.
// PmxVersion, KovaPipe, its results (kPipe...), the serials and the
// constants (DLL_VERSION ...) are declared in kova/pmx.h.
#pragma once

#include "kova/pmx.h"
#include "sync/params.h"
