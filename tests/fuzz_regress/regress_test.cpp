// The installer's fuzz targets over their seeds and the inputs kept from
// fuzzing (each once a crash, now fixed, or a documented failure path).
#include <sqlite3.h>

#include <string>

#include "fuzz/shell_support.h"
#include "replay.h"
#include "storage/storage.h"

using fuzzregress::replay;

TEST(FuzzRegress, ScriptPlain) { replay("script_plain", kovafuzz::scriptPlain, 1); }
TEST(FuzzRegress, ScriptScrambled) { replay("script_scrambled", kovafuzz::scriptScrambled); }
TEST(FuzzRegress, DotCommand) { replay("dot_command", kovafuzz::dotCommand); }
TEST(FuzzRegress, IntegerParse) { replay("integer_parse", kovafuzz::integerParse); }
TEST(FuzzRegress, DateText) { replay("date_text", kovafuzz::dateText); }
TEST(FuzzRegress, QelStringGetBytes) { replay("qelstring_getbytes", kovafuzz::qelStringGetBytes); }
TEST(FuzzRegress, DataInputStream) { replay("data_input_stream", kovafuzz::dataInputStream); }
TEST(FuzzRegress, LanguageFile) { replay("language_file", kovafuzz::languageFile, 1); }
TEST(FuzzRegress, StorageOpen) { replay("storage_open", kovafuzz::storageOpen); }

// Once a stack overflow: a script that reads itself now fails as a whole,
// and what it did before is rolled back.
TEST(FuzzRegress, ScriptReadingItselfFailsAndChangesNothing) {
  kovafuzz::setUp();
  kovafuzz::freshDatabase();
  kovafuzz::writeFile("s", std::string("INSERT INTO config VALUES('added', NULL, NULL);\n.read s\n"));
  EXPECT_EQ(kovafuzz::runShell({"nic", "-key", kovafuzz::kKey, "-read", "\"s\"", "s.db"}), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(kova::storage::open("s.db", &db, kovafuzz::kKey), SQLITE_OK);
  std::string rows;
  auto cb = [](void* arg, int, char** v, char**) {
    *static_cast<std::string*>(arg) += std::string(v[0]) + "\n";
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, "SELECT name FROM config ORDER BY name", cb, &rows, nullptr), SQLITE_OK);
  kova::storage::close(db);
  EXPECT_EQ(rows, "last\nversion\n");
}
