// Shared pieces of the DataBase tests: a box recorder, stdout capture and
// white-box access to the connection and counters.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include "DataBase/DataBase.h"
#include "platform/msgbox.h"

struct DataBaseTestAccess {
  static sqlite3* db(DataBase& d) { return d.db; }
  static int countLock(DataBase& d) { return d.countLock; }
  static int countNew(DataBase& d) { return d.countNew; }
  static int countTransaction(DataBase& d) { return d.countTransaction; }
};

namespace dbtest {

struct Box {
  std::string caption;
  std::string text;
  unsigned style;
  bool operator==(const Box& o) const {
    return caption == o.caption && text == o.text && style == o.style;
  }
};

inline std::vector<Box>& boxes() {
  static std::vector<Box> seen;
  return seen;
}

inline int recordBox(const char* text, const char* caption, unsigned style) {
  boxes().push_back({caption, text, style});
  return kIdOk;
}

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.caption << "|" << b.text << "|" << b.style << "]";
}

// Every test records its boxes instead of writing them to stderr.
class BoxTest : public testing::Test {
 protected:
  void SetUp() override {
    boxes().clear();
    KovaSetMessageBoxHandler(recordBox);
  }
  void TearDown() override { KovaSetMessageBoxHandler(nullptr); }
};

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string str(const QelString& s) { return s.c_str() ? s.c_str() : ""; }

}  // namespace dbtest
