// The one sink for message boxes. A process has no desktop here: by default a
// box is one line on standard error and takes its default answer (OK; No for
// the Yes/No styles). A host or a test installs its own handler.
#pragma once

#include "platform/export.h"

// Styles and answers keep their Win32 values: callers and hosts pass them on.
enum : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbSystemModal = 0x1000,
  kMbTaskModal = 0x2000,
  kMbTopMost = 0x40000,
};

enum : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
};

extern "C" {
typedef int (*KovaMessageBoxHandler)(const char* text, const char* caption, unsigned style);

// Installs `handler` for every later box of this library; null restores the
// default. Thread-safe.
KOVA_API void KovaSetMessageBoxHandler(KovaMessageBoxHandler handler);
}

namespace kova {

// Shows a box (texts are 8-bit, usually cp1250) and returns the answer.
int messageBox(const char* text, const char* caption, unsigned style);

// The answer a box takes when nobody is there to click.
int defaultAnswer(unsigned style);

}  // namespace kova
