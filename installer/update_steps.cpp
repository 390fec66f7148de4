/*
 * Holds the SQL batches of the upgrade steps and the functions that run them in order on the
 * driver's connection. Each step stops at its first failed batch, whose label names the place in
 * the error box, and records its new version last, which is what the driver reads to choose the
 * next step. Where old rows may break a new unique index, the step either repairs the data after a
 * failed probe or removes repeated rows first. Transactions are left to the caller, and row counts
 * serve the log only.
 */
#include "installer/update_steps.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "IO/QelPrintStream.h"
#include "Util/Date.h"
#include "Util/Integer.h"
#include "Util/QelString.h"
#include "installer/query_helpers.h"
#include "installer/small_exports.h"

// The batch texts below are stored in the schema of every station database
// and shown in error boxes: their blanks, separators and line feeds are part
// of the format and must not be tidied.

namespace {

using kova::installer::Result;

// Only for log lines: the integer in the first cell of `sql`, or -1 when the
// query gave none. Never throws.
long countOf(DataBase* db, const char* sql) {
  // The cell text belongs to this result, which therefore has to live until strtol has read it.
  Result res(db);
  const char* c = res.firstCell(db->getTable(QelString(sql), &res.r));
  if (c == nullptr) return -1;
  char* end = nullptr;
  long v = std::strtol(c, &end, 10);
  // The whole cell must be a number: "12" gives 12, while "12a" or an empty cell gives -1.
  return (end != c && *end == '\0') ? v : -1;
}

// --- 1.0a -> 1.0b -----------------------------------------------------------

// The seven columns of def, as declared in defTemp and Def.
#define KOVA_DEF_COLUMNS                                                   \
  "ident tinyint(5) NOT NULL default '0',typ tinyint(1) NOT NULL default " \
  "'0',kod char(2) NOT NULL default '00',dekod char(2) NOT NULL default "  \
  "'00',SS char(2) NOT NULL default '00',CCC char (3) NOT NULL default "   \
  "'000',nazwa char (256) NOT NULL default ''"

// The condition limits the addition to small values: 600 becomes 2040, while 1440 stays as it is.
const char kStep1Counters[] =
    "UPDATE tableTest SET counterDef=counterDef+1440 WHERE type=2 AND counterDef<1440;\n";
// A format text: its %d takes the minutes from midnightMinutes. It is formatted by itself and then
// joined to the other two parts of the first batch.
const char kStep1Counter[] = "UPDATE tableTest SET counter='%d', stateTest='4', state=0, rt='' WHERE type=2;\n";
// SQLite compares table names without regard to case, so def and Def cannot exist together; the
// rows wait in defTemp while the table is replaced. The last insert names the seven old columns,
// which leaves id to be numbered by the engine. The copy into defTemp goes by position, so the
// macro must keep the column order of the old def.
const char kStep1Rest[] =
    "ALTER TABLE lanx ADD COLUMN ip varchar(14) NOT NULL default '000.000.000.000';\n"
    "CREATE TABLE manipulatorAccess( ident int(5) NOT NULL default '0',name varchar(40) NOT NULL default '');"
    "CREATE Table defTemp(" KOVA_DEF_COLUMNS ");"
    "INSERT INTO defTemp SELECT * FROM def;"
    "DROP TABLE def;"
    "CREATE TABLE Def (id INTEGER PRIMARY KEY AUTOINCREMENT," KOVA_DEF_COLUMNS ");"
    "CREATE INDEX def_id on Def(id);"
    " CREATE INDEX def_ident on Def (ident);"
    "INSERT INTO def ('ident', 'typ', 'kod', 'dekod', 'SS', 'CCC', 'nazwa') SELECT * FROM defTemp;"
    "DROP TABLE defTemp;";

// Serves as test and change in one: SQLite refuses a unique index over repeated numbers, and when
// it succeeds the index is in place and no repair is needed.
const char kStep1AbonentProbe[] = "CREATE UNIQUE INDEX abonent_number on Abonent(number);";
// Moves the rows aside, puts the index on the emptied table and copies them back. OR IGNORE skips
// a row whose number is already taken, so one subscriber keeps each number and the others remain
// only in AbonentTemp. That table must survive this batch, since the renumbering reads from it.
// Both copies go by column position.
const char kStep1AbonentRepair[] =
    "CREATE TABLE AbonentTemp ("
    "abonent_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "number tinyint(4) NOT NULL default '0',"
    "easyObsl Boolean,"
    "activateDT datetime NOT NULL default '0000-00-00 00:00:00',"
    "active Boolean,"
    "imie varchar(40) NOT NULL default '',"
    "adres varchar(60) NOT NULL default '',"
    "tel varchar(30) NOT NULL default '',"
    "prior tinyint(3) NOT NULL default '0',"
    "info text NOT NULL,"
    "Bypass tinyint(3) NOT NULL default '0',"
    "BypassTime tinyint(3) NOT NULL default '0',"
    "instalator varchar(27) NOT NULL default ''"
    ");"
    "INSERT INTO AbonentTemp SELECT * FROM abonent;"
    "DELETE FROM Abonent;"
    "CREATE UNIQUE INDEX abonent_number on Abonent(number);"
    "INSERT OR IGNORE INTO abonent SELECT * FROM AbonentTemp;";
// Gives one row, or none when the table is empty.
const char kStep1HighestNumber[] = "SELECT number FROM abonent ORDER BY number DESC LIMIT 1;";
// Finds the skipped rows by abonent_id, which the copies carry over unchanged.
const char kStep1LeftOut[] = "SELECT abonent_id FROM abonentTemp WHERE abonent_id NOT IN (SELECT abonent_id FROM abonent);";
const char kStep1LeftOutNumbers[] =
    "SELECT abonent_id, number FROM abonentTemp WHERE abonent_id NOT IN (SELECT abonent_id FROM abonent);";
// Takes the new number first and the abonent_id second. The columns are written out in table order
// so that only the number is replaced; the subscriber keeps its id and other data.
const char kStep1Renumber[] =
    "INSERT INTO abonent SELECT abonent_id, %d, easyObsl, activateDT, active, imie, adres, tel, prior, info, "
    "Bypass, BypassTime,instalator FROM abonentTemp WHERE abonent_id =%d;";
const char kStep1DropAbonentTemp[] = "DROP TABLE abonentTemp";

// Probes like the subscriber index, but here the pair has to be unique: ident 5 may occur with SS
// '01' and '02', not twice with '01'.
const char kStep1ZoneProbe[] = "CREATE UNIQUE INDEX tableZone_index on tableZone(ident, SS);";
// Same method as for subscribers, except that skipped rows are given up: the temporary table is
// dropped in the same batch. Two rows with ident 5 and SS '01' leave one.
const char kStep1ZoneRepair[] =
    "CREATE TABLE tableZoneTemp("
    "ident tinyint(5) NOT NULL default '0',"
    "SS char(2) NOT NULL default '00',"
    "desc char (256) NOT NULL default '',"
    "stateZone tinyint(5)  NOT NULL default '0',"
    "stateZoneDef tinyint(5)  NOT NULL default '0',"
    "state tinyint(5) NOT NULL default '0',"
    " rt varchar(500) NOT NULL default ''"
    ");"
    "INSERT INTO tableZoneTemp SELECT * FROM tableZone;"
    "DELETE FROM tableZone;"
    "CREATE UNIQUE INDEX tableZone_index on tableZone(ident, SS);"
    "INSERT OR IGNORE INTO tableZone SELECT * FROM tableZoneTemp;"
    "DROP TABLE tableZoneTemp";
const char kZoneCount[] = "SELECT count(*) FROM tableZone;";

// The text "1.0b" must match the driver's start table, where it leads to step 2; the same holds
// for the version texts of the later steps.
const char kStep1Version[] = "UPDATE config set value='2007-01-26 12:00:00', version='1.0b' WHERE name='version';\n";

#undef KOVA_DEF_COLUMNS

// --- 1.0c -> 1.0d -----------------------------------------------------------

const char kStep3Archive[] =
    "CREATE TABLE ArchiveEvent ( "
    "id INTEGER, "
    "linia tinyint(3) NOT NULL default '0', "
    "kiedy datetime NOT NULL default '0000-00-00 00:00:00', "
    "ident int(5) NOT NULL default '0', "
    "abonent_id decimal(15,0) NOT NULL default '0', "
    "kind int NOT NULL default '0', "
    "text varchar(46) NOT NULL default '', "
    "obsl int(1) NOT NULL default'-1', "
    "kiedyobsl datetime NOT NULL default '0000-00-00 00:00:00', "
    "kto varchar(40) NOT NULL default '', "
    "cid tinyint(3) NOT NULL default '0', "
    "Q tinyint(3) NOT NULL default '0', "
    "XYZ varchar(3) NOT NULL default '0', "
    "SS varchar(2) NOT NULL default '0', "
    "CCC varchar(3) NOT NULL default '0', "
    "grupa varchar(40) NOT NULL default '', "
    "ccctype char NOT NULL default '0', "
    "strefa varchar(256) NOT NULL default '',  "
    "wejscie varchar(256) NOT NULL default '', "
    "systemTime datetime NOT NULL default '0000-00-00 00:00:00'"
    " ); CREATE INDEX ID_arch on ArchiveEvent (ID); CREATE INDEX ident_arch on ArchiveEvent (kiedy, ident);"
    " CREATE INDEX obsl_arch on ArchiveEvent (obsl); ";
const char kStep3Version[] = "UPDATE config set value='2007-01-26 12:00:00', version='1.0d' WHERE name='version';\n";

// --- 1.0d -> 1.0e -----------------------------------------------------------

const char kStep4Access[] =
    "CREATE TABLE manipulatorAccessTemp(ident int(5) NOT NULL default '0',name varchar(40) NOT NULL default '');"
    "INSERT INTO manipulatorAccessTemp SELECT * FROM manipulatorAccess;"
    "DROP TABLE IF EXISTS manipulatorAccess;"
    "CREATE TABLE manipulatorAccess(ident int(5) NOT NULL default '0',identLANX varchar(8) NOT NULL default "
    "'0',name varchar(40) NOT NULL default '');"
    "INSERT INTO manipulatorAccess ('ident', 'identLANX', 'name') SELECT m.ident, e.identLanx, m.name FROM "
    "manipulatorAccessTemp m INNER JOIN lanx e ON(m.ident= e.ident);"
    "DROP TABLE manipulatorAccessTemp;";
const char kStep4Version[] = "UPDATE config set value='2007-01-26 12:00:00', version='1.0e' WHERE name='version';\n";
// Used before and after the rebuild in step 4, and before it in step 6.
const char kOldAccessCount[] = "SELECT count(*) FROM manipulatorAccess;";

// --- 1.0e -> 1.1 ------------------------------------------------------------

const char kStep5Archive[] =
    "DELETE FROM ArchiveEvent WHERE rowid NOT IN (SELECT min(rowid) FROM ArchiveEvent GROUP BY id);";
// Step 3 created ID_arch as a plain index, so it is dropped and made again as unique. This works
// only once repeated ids have been deleted.
const char kStep5Index[] = "DROP INDEX IF EXISTS ID_arch;CREATE UNIQUE INDEX ID_arch on ArchiveEvent (ID);";
// The left join finds numbers in sms with no partner in tel, and the rows with those numbers go. A
// row whose own gsm_tel_nr is NULL stays, because IN does not give true for NULL.
const char kStep5Sms[] =
    "DELETE FROM sms WHERE gsm_tel_nr IN (SELECT s.gsm_tel_nr FROM sms s LEFT JOIN tel t "
    "ON(t.gsm_tel_nr=s.gsm_tel_nr) WHERE t.gsm_tel_nr IS NULL GROUP BY s.gsm_tel_nr);";
const char kStep5Version[] = "UPDATE config set value='2007-01-26 12:00:00', version='1.1' WHERE name='version';";
// SQLite answers with the rows touched by the latest INSERT, UPDATE or DELETE on this connection,
// so it has to be asked before another such statement runs.
const char kChanges[] = "SELECT changes();";

// --- 1.1 -> 1.2 -------------------------------------------------------------

#define KOVA_LANX_COLUMNS                                                                         \
  "id INTEGER PRIMARY KEY AUTOINCREMENT,"                                                         \
  "card_address tinyint NOT NULL default '0',"                                                    \
  "identLANX varchar(8) NOT NULL default '0',"                                                    \
  "ident int NOT NULL default '0' CHECK (ident<identLANX),"                                       \
  "record_nr int NOT NULL default '0',"                                                           \
  "test int NOT NULL default '0',"                                                                \
  "nTest int NOT NULL default '0',"                                                               \
  "ip varchar(14) NOT NULL default '000.000.000.000'"

// The first copy puts NULL before the old columns, so the engine numbers the rows; the second
// carries these ids into the final table. The old table must have seven columns in the macro's
// order, with ip last, where step 1 added it. A row that fails the CHECK ends the batch. SQLite
// compares the two as numbers there, so ident 5 with identLANX '12' passes.
const char kStep6Lanx[] =
    "CREATE TABLE et(" KOVA_LANX_COLUMNS ");"
    "INSERT INTO et SELECT NULL, * FROM LANX;"
    "DROP TABLE lanx;"
    "CREATE TABLE Lanx(" KOVA_LANX_COLUMNS ");"
    "INSERT INTO Lanx SELECT * FROM et;"
    "DROP TABLE et;"
    "CREATE INDEX SK_Lanx on Lanx (card_address, identLANX);";
#undef KOVA_LANX_COLUMNS

// Fills User from Pracownik by position: imie becomes name, upr becomes access and konfig becomes
// config, with new ids and deleted set to 0. The unique index exists before the copy, so two rows
// with the same imie fail the batch and Pracownik is not dropped.
const char kStep6User[] =
    "CREATE TABLE User ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "name varchar(40) NOT NULL default '',"
    "address varchar(60) NOT NULL default '',"
    "tel varchar(30) NOT NULL default '',"
    "password varchar(10) NOT NULL default '',"
    "status int(5) NOT NULL default '0',"
    "access int(5) NOT NULL default '0',"
    "deleted varchar(1) NOT NULL default '0',"
    "config blob NOT NULL default ''"
    ");"
    "CREATE UNIQUE INDEX user_name on User (name);"
    "INSERT INTO User SELECT NULL, imie, adres, tel, password, status, upr, 0, konfig FROM Pracownik;"
    "DROP TABLE Pracownik;";

// Replaces ident, identLANX and name by the ids of the matching Lanx and User rows, so both tables
// must have been rebuilt before. An entry without a match in either is left out. The pairs wait in
// mat because the old and new table names differ only in case, which SQLite treats as the same
// name.
const char kStep6Access[] =
    "CREATE TABLE IF NOT EXISTS manipulatorAccess(ident int(5) NOT NULL default '0',identLANX varchar(8) NOT "
    "NULL default '0',name varchar(40) NOT NULL default '');\n"
    "CREATE TABLE mat(lanxId INTEGER NOT NULL default '',userId INTEGER NOT NULL default '');"
    "INSERT INTO mat SELECT e.id, u.id FROM ManipulatorAccess m INNER JOIN User u INNER JOIN lanx e ON "
    "(m.name=u.name AND e.ident=m.ident AND m.identLanx=e.identLanx);\n"
    "DROP TABLE ManipulatorAccess;\n"
    "CREATE TABLE ManipulatorAccess(\n"
    "lanxId INTEGER NOT NULL default '',\n"
    "userId INTEGER NOT NULL default '');\n"
    "CREATE INDEX FK_ManipulatorAccess_lanxId ON ManipulatorAccess (lanxId);\n"
    "CREATE INDEX FK_ManipulatorAccess_userId ON ManipulatorAccess (userId);\n"
    "INSERT INTO ManipulatorAccess SELECT * FROM mat;\n"
    "DROP TABLE mat;\n";
const char kNewAccessCount[] = "SELECT count(*) FROM ManipulatorAccess;";

const char kStep6UserData[] =
    "CREATE TABLE UserData("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "userId INTEGER NOT NULL default '0',"
    "kind int NOT NULL default '0',"
    "date datetime NOT NULL default '0000-00-00 00:00:00',"
    "name varchar(40) NOT NULL default '',"
    "data blob NOT NULL default '0'"
    ");"
    "CREATE INDEX FK_UserData_userId ON UserData (userId);"
    "CREATE TABLE Zone(id INTEGER PRIMARY KEY AUTOINCREMENT,name varchar(40) NOT NULL default '');";
// No columns are named, so the values go by position and config must have exactly eleven columns;
// otherwise the insert fails.
const char kStep6Config[] = "INSERT INTO 'config' VALUES('VAV',3010, -1,'','false',0,'',30,0,0,0);";
const char kStep6Version[] = "UPDATE config set value='2008-08-20 12:00:00', version='1.2' WHERE name='version';";

// --- 1.2 -> 1.3 -------------------------------------------------------------

const char kStep7[] =
    "CREATE TABLE taskScheduler( id INTEGER PRIMARY KEY AUTOINCREMENT, launchDate datetime NOT NULL default "
    "'0000-00-00 00:00:00', name varchar(255) NOT NULL default '', value text NOT NULL default '');\n"
    "CREATE INDEX IF NOT EXISTS zdarzenie_systemTime on Zdarzenie (systemTime);\n"
    "CREATE INDEX IF NOT EXISTS ArchiveEvent_systemTime on ArchiveEvent (systemTime);\n"
    "CREATE TABLE IF NOT EXISTS SubMaps( idMap int NOT NULL default '0', idDef int NOT NULL default '0', kind "
    "int NOT NULL default '0', points varchar NOT NULL default '0,0');\n"
    "CREATE TABLE IF NOT EXISTS MapsMain( abonent_id decimal(15,0) NOT NULL default '0', x int NOT NULL "
    "default '0', y int NOT NULL default '0');\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS PK_MapsMain_id on MapsMain (abonent_id);\n"
    "CREATE TABLE IF NOT EXISTS ManipulatorAccess( lanxId INTEGER NOT NULL default '', userId INTEGER NOT "
    "NULL default '');\n"
    "DROP TABLE IF EXISTS Plan;\n"
    "UPDATE config set value='2008-12-16 12:00:00', version='1.3' WHERE name='version';\n";

// The batch runner with the box on.
bool batch(DataBase* db, const char* sql, const char* label) {
  // Passes the text on as it stands, without formatting, so a batch with a %d has to be filled in
  // before and run through insertSQL directly.
  return insertSQL(db, QelString(sql), QelString(label), true);
}

// Start of the current local day in whole minutes since the epoch.
int midnightMinutes() {
  Date d(QelString("now"));
  d.setHour(0);
  d.setMinute(0);
  d.setSecond(0);
  // makeTime works out the time from the cleared fields and setTime stores it before getTime is
  // read. Local midnight at second 1169766000 gives minute 19496100.
  d.setTime(d.makeTime());
  return static_cast<int>(d.getTime() / 60);
}

// Subscribers left out by the unique number get the numbers after the
// highest one in use; each one is logged with its old number.
bool renumberSubscribers(DataBase* db) {
  // Wider than a subscriber number, so the one after the largest is seen
  // as too big instead of wrapping round.
  long long n = 1;
  {
    Result highest(db);
    db->getTable(QelString(kStep1HighestNumber), &highest.r);
    // The result has one column, so cell 1 is the first data cell. Without any row n stays 1 and
    // the first number handed out is 2.
    if (highest.r.iRow >= 1) n = Integer::parseInt(QelString(highest.cell(1)));
  }

  // Old numbers, only for the log.
  std::map<std::string, std::string> oldNumber;
  {
    Result old(db);
    // Cells lie row after row, two to a row, after the column names: row 3 has its id in cell 6
    // and its number in cell 7. A failed query only leaves the map empty.
    if (db->getTable(QelString(kStep1LeftOutNumbers), &old.r) == 0 && old.r.iColumn == 2) {
      for (int row = 1; row <= old.r.iRow; ++row) {
        const char* id = old.cell(row * 2);
        const char* number = old.cell(row * 2 + 1);
        if (id && number) oldNumber[id] = number;
      }
    }
  }

  Result leftOut(db);
  // The list is fetched in full before the first insert, so rows added in the loop do not change
  // what it goes through.
  db->getTable(QelString(kStep1LeftOut), &leftOut.r);
  for (int row = 1; row <= leftOut.r.iRow; ++row) {
    // Raised before use: with 40 as the highest number, the first subscriber left out gets 41 and
    // the next 42.
    ++n;
    const char* idText = leftOut.cell(row);
    int id = Integer::parseInt(QelString(idText));
    // Must come before the casts to int below: after 2147483647 the next value no longer fits and
    // the step ends with a box.
    if (n > INT32_MAX) {
      std::string sql = "subscriber " + std::to_string(id) + ": number " + std::to_string(n);
      kova::installer::batchBox(QelString(sql.c_str()), QelString("Update 1: 0x10"),
                                QelString("no free subscriber number above the highest in use"));
      return false;
    }
    QelString sql = QelString::format(QelString(kStep1Renumber), static_cast<int>(n), id);
    if (!insertSQL(db, sql, QelString("Update 1: 0x10"), true)) return false;
    auto old = oldNumber.find(idText ? idText : "");
    // The lookup uses the id as text, the same form the map was filled with; a question mark is
    // logged when the old number was not found.
    QelPrintStream::println(QelString("Update 1: subscriber %d shared number %s, renumbered to %d"), id,
                            old != oldNumber.end() ? old->second.c_str() : "?", static_cast<int>(n));
  }
  // Dropped only after the loop, since each insert reads its subscriber from this table.
  return batch(db, kStep1DropAbonentTemp, "Update 1: 0x10");
}

}  // namespace

bool updateDB_1(DataBase* db) {
  // The three parts run as one batch under one label, so a failure anywhere in them is reported as
  // 0x01.
  QelString first = QelString(kStep1Counters) + QelString::format(QelString(kStep1Counter), midnightMinutes()) +
                    QelString(kStep1Rest);
  if (!insertSQL(db, first, QelString("Update 1: 0x01"), true)) return false;

  // The box is off because a failure here is an expected answer: it means the numbers need repair.
  // SQLite undoes just the failed statement, so the transaction can go on.
  if (!insertSQL(db, QelString(kStep1AbonentProbe), QelString("Update 1: 0x03"), false)) {
    if (!batch(db, kStep1AbonentRepair, "Update 1: 0x03")) return false;
    // Needs the AbonentTemp table left by the repair batch just before, and removes it at the end.
    if (!renumberSubscribers(db)) return false;
  }

  if (!insertSQL(db, QelString(kStep1ZoneProbe), QelString("Update 1: 0x04"), false)) {
    // A missing table is the repair's failure to report, not the count's.
    long before = isTable(db, QelString("tableZone")) ? countOf(db, kZoneCount) : -1;
    if (!batch(db, kStep1ZoneRepair, "Update 1: 0x05")) return false;
    // The difference is the number of dropped rows: 120 before and 117 after logs 3. If either
    // count is unknown, -1 is logged.
    long after = countOf(db, kZoneCount);
    QelPrintStream::println(QelString("Update 1: %ld zone entries with a repeated (ident, SS) removed"),
                            before >= 0 && after >= 0 ? before - after : -1L);
  }

  // Shares its label with the zone repair; the SQL in the box tells the two apart.
  return batch(db, kStep1Version, "Update 1: 0x05");
}

bool updateDB_3(DataBase* db) {
  // The table and its indexes are created without IF NOT EXISTS, so the step fails when
  // ArchiveEvent is already there.
  if (!batch(db, kStep3Archive, "Update 3: 0x01")) return false;
  return batch(db, kStep3Version, "Update 3: 0x02");
}

bool updateDB_4(DataBase* db, bool /*flag*/) {
  // isTable compares the exact spelling, so this must be written as step 1 creates it. Without the
  // table only the version changes.
  if (isTable(db, QelString("manipulatorAccess"))) {
    long before = countOf(db, kOldAccessCount);
    // The join with lanx on ident can change the number of entries both ways: one whose ident
    // occurs on two modules becomes two, and one without a module disappears.
    if (!batch(db, kStep4Access, "Update 4: 0x01")) return false;
    long after = countOf(db, kOldAccessCount);
    QelPrintStream::println(QelString("Update 4: %ld access entries became %ld, one per lanx module of their ident"),
                              before, after);
  }
  return batch(db, kStep4Version, "Update 4: 0x02");
}

bool updateDB_5(DataBase* db) {
  // Keeps the row with the lowest rowid for each id: with ids 7, 7 and 8 at rowids 1, 2 and 3,
  // rowid 2 is deleted.
  if (!batch(db, kStep5Archive, "Update 5: 0x01")) return false;
  // Read before the index batch and the next delete, while the count still belongs to the archive.
  long removed = countOf(db, kChanges);
  // A count that could not be read is -1 and is logged as well; only 0 is silent.
  if (removed != 0) QelPrintStream::println(QelString("Update 5: %ld archive events with a repeated id removed"), removed);
  if (!batch(db, kStep5Index, "Update 5: 0x02")) return false;
  if (!batch(db, kStep5Sms, "Update 5: 0x03")) return false;
  removed = countOf(db, kChanges);
  if (removed != 0) QelPrintStream::println(QelString("Update 5: %ld SMS rows without a phone in tel removed"), removed);
  return batch(db, kStep5Version, "Update 5: 0x04");
}

bool updateDB_6(DataBase* db, bool /*flag*/) {
  // The order is fixed: the access batch further down joins the new ids of both Lanx and User.
  if (!batch(db, kStep6Lanx, "Update 6: 0x01")) return false;
  if (!batch(db, kStep6User, "Update 6: 0x02")) return false;
  // When the table is missing the conversion is skipped and none is created here; step 7 makes an
  // empty one in the new form.
  if (isTable(db, QelString("manipulatorAccess"))) {
    long before = countOf(db, kOldAccessCount);
    if (!batch(db, kStep6Access, "Update 6: 0x03")) return false;
    // Counts the same table name in another case, now holding the id pairs.
    long after = countOf(db, kNewAccessCount);
    QelPrintStream::println(QelString("Update 6: %ld access entries became %ld (module, user) pairs"), before, after);
  }
  if (!batch(db, kStep6UserData, "Update 6: 0x04")) return false;
  // These two reuse the labels of the first two batches.
  if (!batch(db, kStep6Config, "Update 6: 0x01")) return false;
  return batch(db, kStep6Version, "Update 6: 0x02");
}

bool updateDB_7(DataBase* db) {
  // One batch with the version update as its last statement. Most objects are created with IF NOT
  // EXISTS, so a database that has them keeps them; taskScheduler is not, and an existing one
  // fails the step.
  return batch(db, kStep7, "Update 7: 0x01");
}
