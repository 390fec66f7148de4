// The schema upgrade driver: from the version recorded in config up to "1.3".
#pragma once

#include "Util/QelString.h"
#include "kova/installer.h"
#include "platform/export.h"

// Upgrades "<folder>/KOVA.db" (opened with `key`) step by step, stopping at
// the first step that fails; `workFolder` takes the rebuild's dump files and
// `flag` is handed on to steps 4 and 6. 1 when config has no version row,
// else 0 (also after a failed step: getVersion tells the version reached).
// A null or empty folder or work folder is refused with 0 before anything is
// opened. Calls from several threads are serialised.
KOVA_API int patcher_(QelString folder, QelString workFolder, QelString key, bool flag);

// patcher, the same for 8-bit texts: kova/installer.h.
