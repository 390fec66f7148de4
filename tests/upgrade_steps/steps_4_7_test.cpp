/*
 * Runs upgrade steps 4 to 7 on a 1.0d station database and checks the tables, indexes, log lines
 * and version each one leaves. The steps build on each other: step 4 ties access entries to
 * modules, step 6 turns those entries into pairs of module and user ids, and step 7 carries the
 * pairs on. Tests of a later step therefore mostly run the earlier ones first, in order, on the
 * same db handle. Extra SQL given to open() removes or adds objects beforehand, to show how a step
 * copes with tables that are absent or already there.
 */
#include <string>

#include "fixtures.h"
#include "installer/update_steps.h"
#include "station.h"

using namespace upgradetest;

using Names = std::vector<std::string>;

class Step4Test : public StationTest {};

TEST_F(Step4Test, AccessEntriesGetTheModulesOfTheirIdent) {
  open(kStation10d);
  testing::internal::CaptureStdout();
  bool ok = updateDB_4(db.get(), true);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ((Names{"ident", "identLANX", "name"}), columns("manipulatorAccess"));
  // ident 1 has two modules, ident 3 none.
  EXPECT_EQ((Rows{{"1", "100", "anna"}, {"1", "200", "anna"}, {"2", "300", "piotr"}}),
            rows("SELECT ident, identLANX, name FROM manipulatorAccess ORDER BY ident, identLANX;"));
  EXPECT_FALSE(hasTable("manipulatorAccessTemp"));
  // The equal counts hide two changes: the entry for ident 1 became two, one per module, and the
  // entry for ident 3 was dropped because it has no module. So 1 + 1 + 1 became 2 + 1 + 0.
  EXPECT_NE(std::string::npos, log.find("3 access entries became 3")) << log;
  EXPECT_EQ((Names{"1.0e", "2007-01-26 12:00:00"}), versionRow());
  // The table is rebuilt inside the caller's transaction, so a rollback brings back the two-column
  // form.
  ASSERT_TRUE(rollBack());
  EXPECT_EQ((Names{"ident", "name"}), columns("manipulatorAccess"));
}

TEST_F(Step4Test, WithoutTheOldAccessTableOnlyTheVersionChanges) {
  // Named with a capital M: not the old table.
  open(kStation10d, "DROP TABLE manipulatorAccess;CREATE TABLE ManipulatorAccess(lanxId INTEGER,userId INTEGER);");
  // Neither flag value may touch the table with the capital M. The second pass also runs the step
  // on a database that is already at 1.0e, and it succeeds again.
  for (bool flag : {false, true}) {
    ASSERT_TRUE(updateDB_4(db.get(), flag));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ((Names{"lanxId", "userId"}), columns("ManipulatorAccess"));
    EXPECT_EQ((Names{"1.0e", "2007-01-26 12:00:00"}), versionRow());
  }
}

class Step5Test : public StationTest {};

TEST_F(Step5Test, RemovesRepeatedArchiveIdsAndOrphanSms) {
  open(kStation10d);
  testing::internal::CaptureStdout();
  bool ok = updateDB_5(db.get());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(boxes().empty());
  // Of the rows with id 10 the one with the text first stays. The repeats have to go before the
  // index below can be unique.
  EXPECT_EQ((Rows{{"10", "first"}, {"11", "single"}}), rows("SELECT id, text FROM ArchiveEvent ORDER BY rowid;"));
  EXPECT_EQ((Names{"ID_arch unique"}), indexes("ArchiveEvent"));
  // An SMS row stays only if its number has a phone in tel; the two others are counted in the log.
  EXPECT_EQ((Rows{{"111", "kept"}}), rows("SELECT gsm_tel_nr, text FROM sms;"));
  EXPECT_NE(std::string::npos, log.find("2 archive events with a repeated id removed")) << log;
  EXPECT_NE(std::string::npos, log.find("2 SMS rows without a phone in tel removed")) << log;
  EXPECT_EQ((Names{"1.1", "2007-01-26 12:00:00"}), versionRow());
}

class Step6Test : public StationTest {
 protected:
  // Brings a fresh database to version 1.1, the starting point of step 6. The extra SQL runs
  // before steps 4 and 5, so they already see the altered tables. The return type has to be void
  // because ASSERT_TRUE leaves with a plain return.
  void upTo11(const std::string& extra = "") {
    open(kStation10d, extra);
    ASSERT_TRUE(updateDB_4(db.get(), false));
    ASSERT_TRUE(updateDB_5(db.get()));
  }
};

TEST_F(Step6Test, ModulesUsersAndAccessPairs) {
  upTo11();
  ASSERT_TRUE(updateDB_6(db.get(), false));
  EXPECT_TRUE(boxes().empty());

  EXPECT_EQ((Names{"id", "card_address", "identLANX", "ident", "record_nr", "test", "nTest", "ip"}),
            columns("Lanx"));
  // Each module gets a key of its own, since ident cannot serve as one: modules 100 and 200 both
  // belong to ident 1. SELECT * makes the column order part of the check.
  EXPECT_EQ((Rows{{"1", "1", "100", "1", "11", "0", "0", "10.0.0.1"},
                  {"2", "1", "200", "1", "12", "0", "0", "10.0.0.2"},
                  {"3", "2", "300", "2", "13", "1", "2", "10.0.0.3"}}),
            rows("SELECT * FROM Lanx ORDER BY id;"));
  EXPECT_EQ((Names{"SK_Lanx"}), indexes("Lanx"));

  // The row for zofia shows what a user without further data gets: empty texts and zeros rather
  // than nulls.
  EXPECT_EQ((Rows{{"1", "anna", "Lipowa 1", "555-1", "pa", "1", "7", "0", "cfgA"},
                  {"2", "piotr", "Z\xc5\x82ota 2", "555-2", "pp", "2", "3", "0", "cfgP"},
                  {"3", "zofia", "", "", "", "0", "0", "0", ""}}),
            rows("SELECT * FROM User ORDER BY id;"));
  EXPECT_EQ((Names{"user_name unique"}), indexes("User"));
  EXPECT_FALSE(hasTable("Pracownik"));

  // (module id, user id): anna on modules 100 and 200, piotr on 300.
  EXPECT_EQ((Names{"lanxId", "userId"}), columns("ManipulatorAccess"));
  // Both halves of a pair are looked up: module 300 has id 3 in Lanx and piotr has id 2 in User,
  // which gives (3, 2). Both tables must have their ids before the pairs can be formed.
  EXPECT_EQ((Rows{{"1", "1"}, {"2", "1"}, {"3", "2"}}), rows("SELECT * FROM ManipulatorAccess ORDER BY lanxId;"));
  EXPECT_EQ((Names{"FK_ManipulatorAccess_lanxId", "FK_ManipulatorAccess_userId"}), indexes("ManipulatorAccess"));
  // hasTable() tells upper from lower case, so the old manipulatorAccess counts as gone although
  // ManipulatorAccess exists.
  for (const char* temp : {"et", "mat", "manipulatorAccess"}) EXPECT_FALSE(hasTable(temp)) << temp;

  EXPECT_EQ((Names{"id", "userId", "kind", "date", "name", "data"}), columns("UserData"));
  EXPECT_EQ((Names{"FK_UserData_userId"}), indexes("UserData"));
  EXPECT_EQ((Names{"id", "name"}), columns("Zone"));
  EXPECT_EQ((Rows{{"VAV", "3010", "-1", "", "false", "0", "", "30", "0", "0", "0"}}),
            rows("SELECT * FROM config WHERE name='VAV';"));
  EXPECT_EQ((Names{"1.2", "2008-08-20 12:00:00"}), versionRow());
}

TEST_F(Step6Test, WithoutOldAccessTableStepSevenCreatesItEmpty) {
  // The table is dropped before step 4, so steps 4, 5 and 6 all have to get by without it.
  upTo11("DROP TABLE manipulatorAccess;");
  ASSERT_TRUE(updateDB_6(db.get(), true));
  // Step 6 has no entries to convert and leaves the new table out. Step 7 must then create it, so
  // that both routes end with the same columns.
  EXPECT_FALSE(hasTable("ManipulatorAccess"));
  ASSERT_TRUE(updateDB_7(db.get()));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ((Names{"lanxId", "userId"}), columns("ManipulatorAccess"));
  EXPECT_TRUE(rows("SELECT * FROM ManipulatorAccess;").empty());
}

class Step7Test : public StationTest {};

TEST_F(Step7Test, SchedulerMapsAndTimeIndexes) {
  // The whole chain runs here, so step 7 meets the tables step 6 made and must add to them without
  // disturbing their rows.
  open(kStation10d);
  ASSERT_TRUE(updateDB_4(db.get(), false));
  ASSERT_TRUE(updateDB_5(db.get()));
  ASSERT_TRUE(updateDB_6(db.get(), false));
  ASSERT_TRUE(updateDB_7(db.get()));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ((Names{"id", "launchDate", "name", "value"}), columns("taskScheduler"));
  EXPECT_EQ((Names{"idMap", "idDef", "kind", "points"}), columns("SubMaps"));
  EXPECT_EQ((Names{"abonent_id", "x", "y"}), columns("MapsMain"));
  EXPECT_EQ((Names{"PK_MapsMain_id unique"}), indexes("MapsMain"));
  EXPECT_EQ((Names{"zdarzenie_systemTime"}), indexes("Zdarzenie"));
  // The time index joins the unique index that step 5 left on the archive.
  EXPECT_EQ((Names{"ArchiveEvent_systemTime", "ID_arch unique"}), indexes("ArchiveEvent"));
  EXPECT_FALSE(hasTable("Plan"));
  // The pairs of step 6 pass unchanged.
  EXPECT_EQ((Rows{{"1", "1"}, {"2", "1"}, {"3", "2"}}), rows("SELECT * FROM ManipulatorAccess ORDER BY lanxId;"));
  EXPECT_EQ((Names{"1.3", "2008-12-16 12:00:00"}), versionRow());
}

TEST_F(Step7Test, ExistingOptionalObjectsAreKept) {
  open(kStation10d,
       "CREATE TABLE SubMaps(idMap int);INSERT INTO SubMaps VALUES(4);"
       "CREATE TABLE MapsMain(abonent_id, x, y);CREATE UNIQUE INDEX PK_MapsMain_id on MapsMain (abonent_id);"
       "CREATE INDEX zdarzenie_systemTime on Zdarzenie (systemTime);");
  // Step 7 runs straight on the 1.0d layout here; it does not need steps 4 to 6 to have run, and
  // it still writes its own version.
  ASSERT_TRUE(updateDB_7(db.get()));
  EXPECT_TRUE(boxes().empty());
  // The single column and the row with 4 would both be lost if the step replaced the table with
  // its own four-column form.
  EXPECT_EQ((Names{"idMap"}), columns("SubMaps"));
  EXPECT_EQ("4", value("SELECT idMap FROM SubMaps;"));
  // Comparing the stored CREATE text also catches a table that was rebuilt with the same columns
  // but worded differently.
  EXPECT_EQ("CREATE TABLE MapsMain(abonent_id, x, y)", storedSql("MapsMain"));
  EXPECT_EQ((Names{"1.3", "2008-12-16 12:00:00"}), versionRow());
}
