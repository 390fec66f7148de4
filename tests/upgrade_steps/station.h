// A station database for one test: built from a fixture in the test's own
// folder, opened as the upgrade driver opens it, with the driver's
// transaction begun, and every box recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DataBase/DataBase.h"
#include "platform/msgbox.h"

namespace upgradetest {

struct Box {
  std::string text;
  std::string caption;
  unsigned style;
};

inline std::vector<Box>& boxes() {
  static std::vector<Box> seen;
  return seen;
}

inline int recordBox(const char* text, const char* caption, unsigned style) {
  boxes().push_back({text ? text : "", caption ? caption : "", style});
  return kIdOk;
}

using Rows = std::vector<std::vector<std::string>>;

class StationTest : public testing::Test {
 protected:
  void SetUp() override {
    boxes().clear();
    KovaSetMessageBoxHandler(recordBox);
  }
  void TearDown() override {
    db.reset();
    KovaSetMessageBoxHandler(nullptr);
  }

  // Creates KOVA.db from `fixture` plus `extra`, committed, then begins the
  // transaction the steps run in.
  void open(const std::string& fixture, const std::string& extra = "") {
    db.reset();
    std::remove("KOVA.db");
    db = std::make_unique<DataBase>(QelString("KOVA.db"), QelString("upgrade-test-key"));
    std::string sql = "BEGIN TRANSACTION;" + fixture + extra + "COMMIT;";
    QelString err = db->insertSQL(QelString(sql.c_str()));
    ASSERT_EQ(0, err.length()) << err.c_str();
    db->transaction(true);
  }

  // Data rows of `sql`; a NULL cell reads "<null>". A failing query fails
  // the test.
  Rows rows(const std::string& sql) {
    DataBase::ResultStruct r{nullptr, 0, 0};
    int rc = db->getTable(QelString(sql.c_str()), &r);
    Rows out;
    if (rc == 0) {
      for (int i = 1; i <= r.iRow; ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < r.iColumn; ++c) {
          const char* cell = r.pszResult[i * r.iColumn + c];
          row.push_back(cell ? cell : "<null>");
        }
        out.push_back(row);
      }
    }
    db->FreeTable(r.pszResult);
    EXPECT_EQ(0, rc) << sql;
    return out;
  }

  // First cell of `sql`, "" without rows.
  std::string value(const std::string& sql) {
    Rows r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }

  // The version row as (version, value).
  std::vector<std::string> versionRow() {
    Rows r = rows("SELECT version, value FROM config WHERE name='version';");
    return r.empty() ? std::vector<std::string>{} : r[0];
  }

  // Column names of `table`, in order.
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    for (auto& row : rows("PRAGMA table_info('" + table + "');")) out.push_back(row[1]);
    return out;
  }

  // "name unique" for every index of `table`, sorted by name.
  std::vector<std::string> indexes(const std::string& table) {
    std::vector<std::string> out;
    for (auto& row : rows("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='" + table +
                          "' AND sql IS NOT NULL ORDER BY name;")) {
      std::string unique = value("SELECT \"unique\" FROM pragma_index_list('" + table + "') WHERE name='" +
                                 row[0] + "';");
      out.push_back(row[0] + (unique == "1" ? " unique" : ""));
    }
    return out;
  }

  bool hasTable(const std::string& name) {
    return !rows("SELECT name FROM sqlite_master WHERE type='table' AND name='" + name + "';").empty();
  }

  std::string storedSql(const std::string& name) {
    return value("SELECT sql FROM sqlite_master WHERE name='" + name + "';");
  }

  // The step did not end the caller's transaction: a ROLLBACK still works.
  bool rollBack() { return db->insertSQL(QelString("ROLLBACK;")).length() == 0; }

  std::unique_ptr<DataBase> db;
};

}  // namespace upgradetest
