// The text of a QelString for C calls, which must never see a null pointer:
// an empty text for a string that holds none. Internal, not exported.
#pragma once

#include "Util/QelString.h"

namespace kova {

inline const char* textOf(const QelString& s) {
  const char* p = s.c_str();
  return p ? p : "";
}

}  // namespace kova
