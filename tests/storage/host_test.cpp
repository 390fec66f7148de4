// A host program linked against the public library (ours first, the engine
// after it): the three-argument open is ours, and the engine's calls of its own
// exported close, errmsg and exec that land in our wrappers behave exactly as
// the engine's for connections we did not open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "kova/installer.h"
#include "test_util.h"

namespace {

// <sqlite3.h> declares the engine's two-argument open under the same name.
using KeyedOpen = int (*)(const char*, sqlite3**, const char*);
const KeyedOpen keyedOpen = reinterpret_cast<KeyedOpen>(reinterpret_cast<void (*)()>(&sqlite3_open));

const char kNotADb[] = "file is encrypted or is not a database";
const char kStockNotADb[] = "file is not a database";

// The error text sqlite3_get_table reports; inside the engine it runs
// sqlite3_exec and sqlite3_errmsg through its own exports, i.e. ours.
std::string tableError(sqlite3* db) {
  char** result = nullptr;
  int rows = 0, cols = 0;
  char* err = nullptr;
  sqlite3_get_table(db, "SELECT * FROM sqlite_master", &result, &rows, &cols, &err);
  sqlite3_free_table(result);
  std::string text = err ? err : "";
  sqlite3_free(err);
  return text;
}

}  // namespace

TEST(Host, KeyedOpenIsOursAndForeignConnectionsStayStock) {
  kovatest::writeFile("junk.sqlite", std::string(4096, '\x17'));

  sqlite3* ours = nullptr;
  ASSERT_EQ(keyedOpen("host.db", &ours, "HostKey9"), SQLITE_OK);
  EXPECT_EQ(codeLen, 8);
  ASSERT_NE(codeBuf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(codeBuf), 8), "HostKey9");
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(ours, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, &err),
            SQLITE_OK);
  EXPECT_NE(kovatest::readFile("host.db").substr(0, 6), "SQLite");

  // A connection the host opens through the engine's own layer.
  sqlite3* foreign = nullptr;
  ASSERT_EQ(sqlite3_open_v2("junk.sqlite", &foreign, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  EXPECT_EQ(tableError(foreign), kStockNotADb);
  EXPECT_EQ(sqlite3_exec(foreign, "SELECT 1 FROM sqlite_master", nullptr, nullptr, &err),
            SQLITE_NOTADB);
  EXPECT_EQ(std::string(err), kStockNotADb);
  sqlite3_free(err);
  EXPECT_EQ(std::string(sqlite3_errmsg(foreign)), kStockNotADb);

  // The same file through our keyed open.
  sqlite3* junk = nullptr;
  ASSERT_EQ(keyedOpen("junk.sqlite", &junk, "HostKey9"), SQLITE_OK);
  EXPECT_EQ(tableError(junk), kNotADb);
  EXPECT_EQ(std::string(sqlite3_errmsg(junk)), kNotADb);

  testing::internal::CaptureStdout();
  EXPECT_EQ(sqlite3_close(foreign), SQLITE_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(codeLen, 8) << "closing a foreign connection changed the key";

  testing::internal::CaptureStdout();
  EXPECT_EQ(sqlite3_close(junk), SQLITE_OK);
  EXPECT_EQ(codeLen, 8);
  EXPECT_EQ(sqlite3_close(ours), SQLITE_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "close codeBuf\nclose codeBuf\n");
  EXPECT_EQ(codeLen, 0);
  EXPECT_EQ(codeBuf, nullptr);
}

// The product's files carry their own magic; the engine's header string is
// nowhere in the library.
TEST(Host, LibraryHoldsNoEngineHeaderString) {
  const std::string lib = kovatest::readFile(std::string(KOVA_LIB_DIR) + "/libinstaller.so");
  ASSERT_GT(lib.size(), 10000u);
  EXPECT_EQ(lib.find(std::string("SQLite ") + "format 3"), std::string::npos);
  EXPECT_NE(lib.find(std::string("Norvo KovaSQL 3\0", 16)), std::string::npos);
}
