// The steps one after another (without the rebuild to 1.0c, which only
// re-encodes text), the schema text they leave, and their failing batches.
#include <string>

#include "fixtures.h"
#include "installer/update_steps.h"
#include "station.h"
#include "test_util.h"

using namespace upgradetest;

namespace {

// Calls the step with this number on the open connection and passes back its result. 2 is absent
// because that step is the rebuild, which these tests leave out.
bool runStep(DataBase* db, int step) {
  switch (step) {
    case 1: return updateDB_1(db);
    case 3: return updateDB_3(db);
    case 4: return updateDB_4(db, false);
    case 5: return updateDB_5(db);
    case 6: return updateDB_6(db, false);
    case 7: return updateDB_7(db);
  }
  // The recorded failure matters as much as the false: a caller that expects a step to fail would
  // otherwise take a mistyped number for the expected result.
  ADD_FAILURE() << "no step " << step;
  return false;
}

// The order is part of the test, since each step works on the schema the one before it left. For
// example, step 4 replaces the manipulatorAccess table that step 1 creates.
const int kChain[] = {1, 3, 4, 5, 6, 7};

}  // namespace

// Adds nothing to StationTest except a suite name of its own. Each test gets a fresh object, so no
// connection passes from one test to the next.
class ChainTest : public StationTest {};

// Compares the text in sqlite_master character for character, so spacing and line breaks inside a
// step's SQL count too. A harmless-looking reformatting of a CREATE statement in a step fails
// here.
TEST_F(ChainTest, StoredSchemaTextOfEachStep) {
  struct Case {
    int step;
    const char* name;
    const char* sql;
  } cases[] = {
      {1, "Def",
       "CREATE TABLE Def (id INTEGER PRIMARY KEY AUTOINCREMENT,ident tinyint(5) NOT NULL default '0',"
       "typ tinyint(1) NOT NULL default '0',kod char(2) NOT NULL default '00',dekod char(2) NOT NULL default "
       "'00',SS char(2) NOT NULL default '00',CCC char (3) NOT NULL default '000',nazwa char (256) NOT NULL "
       "default '')"},
      {1, "def_ident", "CREATE INDEX def_ident on Def (ident)"},
      {1, "manipulatorAccess",
       "CREATE TABLE manipulatorAccess( ident int(5) NOT NULL default '0',name varchar(40) NOT NULL default '')"},
      {3, "ArchiveEvent",
       "CREATE TABLE ArchiveEvent ( id INTEGER, linia tinyint(3) NOT NULL default '0', kiedy datetime NOT NULL "
       "default '0000-00-00 00:00:00', ident int(5) NOT NULL default '0', abonent_id decimal(15,0) NOT NULL "
       "default '0', kind int NOT NULL default '0', text varchar(46) NOT NULL default '', obsl int(1) NOT NULL "
       "default'-1', kiedyobsl datetime NOT NULL default '0000-00-00 00:00:00', kto varchar(40) NOT NULL default "
       "'', cid tinyint(3) NOT NULL default '0', Q tinyint(3) NOT NULL default '0', XYZ varchar(3) NOT NULL "
       "default '0', SS varchar(2) NOT NULL default '0', CCC varchar(3) NOT NULL default '0', grupa varchar(40) "
       "NOT NULL default '', ccctype char NOT NULL default '0', strefa varchar(256) NOT NULL default '',  wejscie "
       "varchar(256) NOT NULL default '', systemTime datetime NOT NULL default '0000-00-00 00:00:00' )"},
      {3, "ident_arch", "CREATE INDEX ident_arch on ArchiveEvent (kiedy, ident)"},
      {4, "manipulatorAccess",
       "CREATE TABLE manipulatorAccess(ident int(5) NOT NULL default '0',identLANX varchar(8) NOT NULL default "
       "'0',name varchar(40) NOT NULL default '')"},
      {5, "ID_arch", "CREATE UNIQUE INDEX ID_arch on ArchiveEvent (ID)"},
      {6, "Lanx",
       "CREATE TABLE Lanx(id INTEGER PRIMARY KEY AUTOINCREMENT,card_address tinyint NOT NULL default '0',"
       "identLANX varchar(8) NOT NULL default '0',ident int NOT NULL default '0' CHECK (ident<identLANX),"
       "record_nr int NOT NULL default '0',test int NOT NULL default '0',nTest int NOT NULL default '0',"
       "ip varchar(14) NOT NULL default '000.000.000.000')"},
      {6, "User",
       "CREATE TABLE User (id INTEGER PRIMARY KEY AUTOINCREMENT,name varchar(40) NOT NULL default '',"
       "address varchar(60) NOT NULL default '',tel varchar(30) NOT NULL default '',password varchar(10) NOT "
       "NULL default '',status int(5) NOT NULL default '0',access int(5) NOT NULL default '0',deleted "
       "varchar(1) NOT NULL default '0',config blob NOT NULL default '')"},
      {6, "ManipulatorAccess",
       "CREATE TABLE ManipulatorAccess(\nlanxId INTEGER NOT NULL default '',\nuserId INTEGER NOT NULL default "
       "'')"},
      {6, "UserData",
       "CREATE TABLE UserData(id INTEGER PRIMARY KEY AUTOINCREMENT,userId INTEGER NOT NULL default '0',kind int "
       "NOT NULL default '0',date datetime NOT NULL default '0000-00-00 00:00:00',name varchar(40) NOT NULL "
       "default '',data blob NOT NULL default '0')"},
      {7, "taskScheduler",
       "CREATE TABLE taskScheduler( id INTEGER PRIMARY KEY AUTOINCREMENT, launchDate datetime NOT NULL default "
       "'0000-00-00 00:00:00', name varchar(255) NOT NULL default '', value text NOT NULL default '')"},
      // The engine drops IF NOT EXISTS from the stored text.
      {7, "SubMaps",
       "CREATE TABLE SubMaps( idMap int NOT NULL default '0', idDef int NOT NULL default '0', kind int NOT NULL "
       "default '0', points varchar NOT NULL default '0,0')"},
      {7, "PK_MapsMain_id", "CREATE UNIQUE INDEX PK_MapsMain_id on MapsMain (abonent_id)"},
  };

  // All six steps run in the one transaction that open() begins. The checks between them see
  // uncommitted changes because they read through the same connection.
  open(kStation10a);
  for (int step : kChain) {
    // Stops at the first failing step, as the texts expected after it would only add misleading
    // failures.
    ASSERT_TRUE(runStep(db.get(), step)) << "step " << step;
    for (const Case& c : cases) {
      // Each text is checked straight after its own step because later steps replace some objects.
      // manipulatorAccess has two columns after step 1 and three after step 4, and after step 6 it
      // is ManipulatorAccess with different columns.
      if (c.step != step) continue;
      // A missing object reads as an empty string, so it shows up as a mismatch under its name.
      EXPECT_EQ(c.sql, storedSql(c.name)) << "step " << step << ": " << c.name;
    }
  }
  EXPECT_TRUE(boxes().empty());
}

// The sample creation script shipped with the installer goes all the way.
TEST_F(ChainTest, SampleScriptUpgradesToTheLastVersion) {
  std::string sample = kovatest::readFile(kovatest::sourcePath("installer/sample/station-1.0a.sql"));
  // An empty script would still open without an error, and the test would then stop at the missing
  // version row with an exception that hides the cause.
  ASSERT_FALSE(sample.empty());
  // open() wraps the script in BEGIN and COMMIT, so the script cannot contain a BEGIN of its own:
  // SQLite refuses nested transactions.
  open(sample);
  EXPECT_EQ("1.0a", versionRow().at(0));
  for (int step : kChain) ASSERT_TRUE(runStep(db.get(), step)) << "step " << step;
  EXPECT_TRUE(boxes().empty());
  // The pair is (version, value), so this checks that the date stored beside the version moved
  // along with it.
  EXPECT_EQ((std::vector<std::string>{"1.3", "2008-12-16 12:00:00"}), versionRow());
  for (const char* t : {"Def", "Lanx", "User", "ManipulatorAccess", "UserData", "Zone", "ArchiveEvent",
                        "taskScheduler", "SubMaps", "MapsMain"})
    EXPECT_TRUE(hasTable(t)) << t;
  // hasTable compares names with case, though SQLite itself treats table names as
  // case-insensitive. That is why lanx can be required to be gone while Lanx is required to exist.
  for (const char* t : {"Pracownik", "Plan", "manipulatorAccess", "lanx"}) EXPECT_FALSE(hasTable(t)) << t;
  // rows() fails the test when its query fails, so an empty result here means the table exists and
  // holds nothing.
  EXPECT_TRUE(rows("SELECT * FROM ManipulatorAccess;").empty());
  EXPECT_EQ("operator", value("SELECT name FROM User;"));
  // SQLite rolls back schema changes as well as data, so one ROLLBACK takes the whole chain back
  // to the committed "1.0a". It would fail if a step had committed.
  ASSERT_TRUE(rollBack());
  EXPECT_EQ("1.0a", versionRow().at(0));
}

// Each case puts one obstacle in the way of one batch, then checks the box that names this batch
// and that the caller can still roll back.
TEST_F(ChainTest, FailingBatchShowsItsLabelAndLeavesTheTransactionToTheCaller) {
  // Has no WHEN clause, so it refuses every update of a config row, including the one that sets
  // the new version. RAISE(FAIL) stops the statement but keeps the transaction open, whereas
  // RAISE(ROLLBACK) would end it and defeat the last check.
  const std::string freeze =
      "CREATE TRIGGER freeze BEFORE UPDATE ON config BEGIN SELECT RAISE(FAIL,'frozen'); END;";
  // The obstacles depend on fixture values. In "subscriber renumbering" the highest number in use
  // is 12, so the trigger lets existing numbers through and refuses a newly given 13. In "module
  // breaks its check" the row has ident 9 and identLANX '5'; Lanx requires ident<identLANX,
  // compared as numbers, and 9<5 is false, while the fixture's own 1<100 passes.
  struct Case {
    const char* what;
    const char* fixture;
    std::vector<int> before;  // steps run first
    std::string extra;        // then this, inside the transaction
    int step;
    const char* label;
  } cases[] = {
      {"access table exists", kStation10a, {}, "CREATE TABLE manipulatorAccess(ident int);", 1, "Update 1: 0x01"},
      {"lanx has ip", kStation10a, {}, "ALTER TABLE lanx ADD COLUMN ip varchar(14);", 1, "Update 1: 0x01"},
      {"subscriber repair", kStation10a, {}, "CREATE TABLE AbonentTemp(x);", 1, "Update 1: 0x03"},
      {"subscriber renumbering", kStation10a, {},
       "CREATE TRIGGER t BEFORE INSERT ON Abonent WHEN NEW.number > 12 BEGIN SELECT RAISE(FAIL,'no'); END;", 1,
       "Update 1: 0x10"},
      {"zone repair", kStation10a, {}, "CREATE TABLE tableZoneTemp(x);", 1, "Update 1: 0x05"},
      {"no tableZone", kStation10a, {}, "DROP TABLE tableZone;", 1, "Update 1: 0x05"},
      {"version 1.0b", kStation10a, {}, freeze, 1, "Update 1: 0x05"},
      {"archive exists", kStation10d, {}, "", 3, "Update 3: 0x01"},
      {"version 1.0d", kStation10d, {}, "DROP TABLE ArchiveEvent;" + freeze, 3, "Update 3: 0x02"},
      {"no lanx", kStation10d, {}, "DROP TABLE lanx;", 4, "Update 4: 0x01"},
      {"version 1.0e", kStation10d, {}, freeze, 4, "Update 4: 0x02"},
      {"no archive", kStation10d, {}, "DROP TABLE ArchiveEvent;", 5, "Update 5: 0x01"},
      {"ID_arch is a table", kStation10d, {}, "DROP INDEX ID_arch;CREATE TABLE ID_arch(x);", 5, "Update 5: 0x02"},
      {"no sms", kStation10d, {}, "DROP TABLE sms;", 5, "Update 5: 0x03"},
      {"version 1.1", kStation10d, {}, freeze, 5, "Update 5: 0x04"},
      {"module breaks its check", kStation10d, {4, 5}, "INSERT INTO lanx VALUES(3,'5',9,0,0,0,'');", 6,
       "Update 6: 0x01"},
      {"two workers named alike", kStation10d, {4, 5}, "INSERT INTO Pracownik VALUES('anna','','','',0,0,'');", 6,
       "Update 6: 0x02"},
      {"mat exists", kStation10d, {4, 5}, "CREATE TABLE mat(x);", 6, "Update 6: 0x03"},
      {"Zone exists", kStation10d, {4, 5}, "CREATE TABLE Zone(x);", 6, "Update 6: 0x04"},
      {"config row refused", kStation10d, {4, 5},
       "CREATE TRIGGER t BEFORE INSERT ON config BEGIN SELECT RAISE(FAIL,'no'); END;", 6, "Update 6: 0x01"},
      {"version 1.2", kStation10d, {4, 5}, freeze, 6, "Update 6: 0x02"},
      {"scheduler exists", kStation10d, {4, 5, 6}, "CREATE TABLE taskScheduler(x);", 7, "Update 7: 0x01"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deletes and rebuilds KOVA.db for every case, so nothing an earlier case did can reach this
    // one.
    open(c.fixture);
    // Read before the preparing steps, because the final rollback undoes those too. The case that
    // first runs steps 4, 5 and 6 must still end at "1.0d".
    std::string version = versionRow().at(0);
    for (int step : c.before) ASSERT_TRUE(runStep(db.get(), step)) << "step " << step;
    // insertSQL returns the error text, so length 0 means success. An obstacle that could not be
    // set up ends the test here.
    ASSERT_EQ(0, db->insertSQL(QelString(c.extra.c_str())).length());
    // Leaves only boxes from the step under test to be counted below.
    boxes().clear();

    EXPECT_FALSE(runStep(db.get(), c.step));
    // Exactly one box means the step stopped at its first failing batch. The assertion also guards
    // the access to the first element.
    ASSERT_EQ(1u, boxes().size());
    const Box& box = boxes()[0];
    EXPECT_EQ("Error", box.caption);
    EXPECT_EQ(0x10u, box.style);
    // The line break before the label and the marker after it make the whole label line match, not
    // just a part of a longer one.
    EXPECT_NE(std::string::npos, box.text.find(std::string("\n") + c.label + "\n ##SQLITE3_ERROR||")) << box.text;
    // The closing mark is five characters long, counting the line break.
    EXPECT_EQ("||$$\n", box.text.substr(box.text.size() - 5));

    // SQLite reports an error for ROLLBACK when no transaction is active, so success proves that
    // the failing step neither committed nor rolled back.
    ASSERT_TRUE(rollBack()) << "the step ended the transaction";
    EXPECT_EQ(version, versionRow().at(0));
  }
}
