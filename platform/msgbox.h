// The one sink for message boxes. A process has no desktop here: by default a
// box is one line on standard error and takes its default answer (OK; No for
// the Yes/No styles). A host or a test installs its own handler.
#pragma once

// The styles, the answers, the handler type and KovaSetMessageBoxHandler are
// the host's interface.
#include "kova/host.h"

namespace kova {

// Shows a box (texts are 8-bit, usually cp1250) and returns the answer.
int messageBox(const char* text, const char* caption, unsigned style);

// The answer a box takes when nobody is there to click.
int defaultAnswer(unsigned style);

}  // namespace kova
