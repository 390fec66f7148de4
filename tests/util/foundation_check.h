// Shared by the foundation tests: captured log output and caught exceptions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "Exception/CException.h"
#include "Util/QelString.h"

namespace foundation {

inline std::string str(const QelString& s) {
  return s.c_str() ? std::string(s.c_str(), static_cast<size_t>(s.length())) : std::string();
}

struct Thrown {
  bool thrown = false;
  std::string type;  // the dynamic class
  std::string message;
  std::string file;
  int line = 0;
  std::string out;  // everything written to standard output meanwhile
};

template <class F>
std::string capture(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

template <class F>
Thrown attempt(F f) {
  Thrown t;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (CException& e) {
    t.thrown = true;
    t.type = typeid(e).name();
    t.message = str(e.getMessage());
    t.file = str(e.getFile());
    t.line = e.getLine();
  }
  t.out = testing::internal::GetCapturedStdout();
  return t;
}

}  // namespace foundation
