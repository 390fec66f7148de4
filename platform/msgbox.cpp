/*
 * Hands a box to the installed handler, or else prints it and picks the answer from its style.
 */
#include "platform/msgbox.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<KovaMessageBoxHandler> gHandler{nullptr};
}

extern "C" void KovaSetMessageBoxHandler(KovaMessageBoxHandler handler) { gHandler.store(handler); }

namespace kova {

int defaultAnswer(unsigned style) {
  // The low four bits hold the button set, so 0x34 still counts as Yes/No.
  switch (style & 0xF) {
    case kMbYesNo:
    case kMbYesNoCancel:
      return kIdNo;  // never agree to something on nobody's behalf
    case kMbRetryCancel:
      return kIdCancel;
    case kMbAbortRetryIgnore:
      return kIdAbort;
    default:
      return kIdOk;
  }
}

int messageBox(const char* text, const char* caption, unsigned style) {
  // Loaded once, so a concurrent reset to null cannot fall between test and call.
  if (KovaMessageBoxHandler h = gHandler.load()) return h(text ? text : "", caption ? caption : "", style);
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return defaultAnswer(style);
}

}  // namespace kova
