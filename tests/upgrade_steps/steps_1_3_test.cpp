#include <ctime>
#include <string>

#include "fixtures.h"
#include "installer/update_steps.h"
#include "station.h"

using namespace upgradetest;

namespace {

// Start of the current local day, in minutes since the epoch.
long midnightMinutes() {
  // The current time is cut back to 00:00:00 local time, so the result moves only when the local
  // date changes.
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // With -1 mktime works out whether daylight saving holds at midnight. Keeping the flag of the
  // current time would put the result an hour off on a day when the clocks change.
  tm.tm_isdst = -1;
  return static_cast<long>(std::mktime(&tm)) / 60;
}

}  // namespace

class Step1Test : public StationTest {};

TEST_F(Step1Test, RenumbersSharedSubscriberNumbersAndKeepsFirstZone) {
  open(kStation10a);
  // The capture ends before the first assertion, because a fatal one returns from the test and
  // would leave standard output redirected.
  testing::internal::CaptureStdout();
  bool ok = updateDB_1(db.get());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(boxes().empty()) << "probes run without a box";

  // 3 keeps 5 (lowest id); 7 and 9 follow the highest number in use, 12.
  EXPECT_EQ((Rows{{"1", "1"}, {"3", "5"}, {"5", "12"}, {"7", "13"}, {"9", "14"}}),
            rows("SELECT abonent_id, number FROM Abonent ORDER BY abonent_id;"));
  // The neighbouring columns must survive the renumbering of subscriber 7, including the byte
  // 0x88, which is not valid UTF-8 on its own.
  EXPECT_EQ((Rows{{"1", "2006-01-07 08:09:10", "0", "Ko\x88odziej", "Polna 7", "555-07", "2", "info 7", "1", "3",
                   "inst 7"}}),
            rows("SELECT easyObsl, activateDT, active, imie, adres, tel, prior, info, Bypass, BypassTime, "
                 "instalator FROM Abonent WHERE abonent_id=7;"));
  EXPECT_NE(std::string::npos, log.find("subscriber 7 shared number 5, renumbered to 13")) << log;
  EXPECT_NE(std::string::npos, log.find("subscriber 9 shared number 5, renumbered to 14")) << log;

  // A repeat needs both ident and SS equal: (1, 02) and (2, 01) each share one value with (1, 01)
  // and stay. Rowid order shows that the earlier of the two (1, 01) rows was kept.
  EXPECT_EQ((Rows{{"1", "01", "first"}, {"1", "02", "other SS"}, {"2", "01", "other ident"}}),
            rows("SELECT ident, SS, \"desc\" FROM tableZone ORDER BY rowid;"));
  EXPECT_NE(std::string::npos, log.find("1 zone entries with a repeated (ident, SS) removed")) << log;

  for (const char* temp : {"AbonentTemp", "tableZoneTemp", "defTemp"}) EXPECT_FALSE(hasTable(temp)) << temp;
  // indexes() adds the word unique to a unique index. Such an index cannot be built while two rows
  // share a number, so the renumbering has to come before it.
  EXPECT_EQ((std::vector<std::string>{"abonent_number unique"}), indexes("Abonent"));
  EXPECT_EQ((std::vector<std::string>{"tableZone_index unique"}), indexes("tableZone"));
  EXPECT_EQ((std::vector<std::string>{"def_id", "def_ident"}), indexes("Def"));

  // Def keys follow the stored order of def.
  EXPECT_EQ((std::vector<std::string>{"id", "ident", "typ", "kod", "dekod", "SS", "CCC", "nazwa"}), columns("Def"));
  // The idents 5, 2, 9 are unsorted, which tells stored order from an order by ident. The literal
  // is split after \x88 because the following a would be read as another hex digit.
  EXPECT_EQ((Rows{{"1", "5", "03", "W\x88" "amanie"}, {"2", "2", "13", "fire"}, {"3", "9", "23", "panic"}}),
            rows("SELECT id, ident, SS, nazwa FROM Def ORDER BY id;"));

  EXPECT_EQ((std::vector<std::string>{"card_address", "identLANX", "ident", "record_nr", "test", "nTest", "ip"}),
            columns("lanx"));
  EXPECT_EQ("000.000.000.000", value("SELECT ip FROM lanx;"));
  EXPECT_EQ((std::vector<std::string>{"ident", "name"}), columns("manipulatorAccess"));

  EXPECT_EQ((std::vector<std::string>{"1.0b", "2007-01-26 12:00:00"}), versionRow());

  // Still inside the caller's transaction: all of it rolls back.
  ASSERT_TRUE(rollBack());
  // The version goes back together with the tables, so a rolled back database does not claim to be
  // upgraded.
  EXPECT_EQ((std::vector<std::string>{"1.0a", "2006-06-01 12:00:00"}), versionRow());
  EXPECT_TRUE(hasTable("def"));
}

// Subscribers 7 and 9 are left out and take the numbers after the highest.
// A number past the largest 32-bit one is never written: the step stops with
// its box instead, and the caller's rollback restores every subscriber.
TEST_F(Step1Test, RenumberingStopsAtTheLargestSubscriberNumber) {
  struct Case {
    const char* highest;
    bool ok;
    Rows numbers;  // abonent_id 7 and 9 afterwards (when ok)
  } cases[] = {
      {"2147483645", true, {{"7", "2147483646"}, {"9", "2147483647"}}},
      {"2147483646", false, {}},
      {"2147483647", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.highest);
    boxes().clear();
    open(kStation10a, std::string("UPDATE Abonent SET number=") + k.highest + " WHERE abonent_id=5;");
    testing::internal::CaptureStdout();
    bool ok = updateDB_1(db.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.ok, ok);
    EXPECT_EQ("0", value("SELECT count(*) FROM Abonent WHERE number < 1 OR number > 2147483647;"));
    if (k.ok) {
      EXPECT_TRUE(boxes().empty());
      EXPECT_EQ(k.numbers, rows("SELECT abonent_id, number FROM Abonent WHERE abonent_id IN (7, 9) ORDER BY 1;"));
    } else {
      ASSERT_EQ(1u, boxes().size());
      EXPECT_NE(std::string::npos, boxes()[0].text.find("\nUpdate 1: 0x10\n ")) << boxes()[0].text;
      EXPECT_NE(std::string::npos, boxes()[0].text.find("2147483648")) << boxes()[0].text;
      EXPECT_EQ(0x10u, boxes()[0].style);
      ASSERT_TRUE(rollBack());
      EXPECT_EQ((Rows{{"1", "1"}, {"3", "5"}, {"5", k.highest}, {"7", "5"}, {"9", "5"}}),
                rows("SELECT abonent_id, number FROM Abonent ORDER BY abonent_id;"));
    }
  }
}

TEST_F(Step1Test, ResetsTypeTwoTestCounters) {
  open(kStation10a);
  // Midnight is read before and after the step, since the date may change while it runs.
  long before = midnightMinutes();
  ASSERT_TRUE(updateDB_1(db.get()));
  long after = midnightMinutes();
  std::string m = std::to_string(before);
  // If the date did change, the step may have used either day. The counter stored for ident 1
  // decides which, and the other type two rows must then agree with it.
  if (after != before && value("SELECT counter FROM tableTest WHERE ident=1;") != m) m = std::to_string(after);

  // The counters are in minutes and a day has 1440. Ident 2 shows the upper edge of the addition:
  // 1439 + 1440 = 2879, while 1440 itself is left alone.
  struct Case {
    const char* ident;
    std::vector<std::string> expected;  // counterDef, counter, stateTest, state, rt
  } cases[] = {
      {"1", {"1440", m, "4", "0", ""}},  // below a day: one day added
      {"2", {"2879", m, "4", "0", ""}},
      {"3", {"1440", m, "4", "0", ""}},  // a day or more: unchanged
      {"4", {"0", "9", "1", "3", "d"}},  // other type: untouched
  };
  for (const Case& c : cases) {
    Rows r = rows(std::string("SELECT counterDef, counter, stateTest, state, rt FROM tableTest WHERE ident=") +
                  c.ident + ";");
    // Fatal on purpose of the next check: r[0] may be read only when the query gave a row.
    ASSERT_EQ(1u, r.size()) << c.ident;
    EXPECT_EQ(c.expected, r[0]) << "ident " << c.ident;
  }
}

TEST_F(Step1Test, DatabaseWithoutRepeatsNeedsNoRepair) {
  // Subscribers 7 and 9 are the ones that share number 5, and zone row 2 is the repeated one, so
  // removing them leaves nothing to repair.
  open(kStation10a, "DELETE FROM Abonent WHERE abonent_id IN (7,9);DELETE FROM tableZone WHERE rowid=2;");
  testing::internal::CaptureStdout();
  bool ok = updateDB_1(db.get());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ((Rows{{"1", "1"}, {"3", "5"}, {"5", "12"}}),
            rows("SELECT abonent_id, number FROM Abonent ORDER BY abonent_id;"));
  // The log must name neither temporary table nor a renumbering, while the unique indexes below
  // are built all the same.
  EXPECT_EQ(std::string::npos, log.find("AbonentTemp"));
  EXPECT_EQ(std::string::npos, log.find("tableZoneTemp"));
  EXPECT_EQ(std::string::npos, log.find("renumbered"));
  EXPECT_EQ((std::vector<std::string>{"abonent_number unique"}), indexes("Abonent"));
  EXPECT_EQ((std::vector<std::string>{"tableZone_index unique"}), indexes("tableZone"));
  EXPECT_EQ((std::vector<std::string>{"1.0b", "2007-01-26 12:00:00"}), versionRow());
}

TEST_F(Step1Test, NoVersionRowStillSucceeds) {
  // Without a version row the step still returns true, and it does not insert a row of its own.
  open(kStation10a, "DELETE FROM config WHERE name='version';");
  EXPECT_TRUE(updateDB_1(db.get()));
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(versionRow().empty());
}

class Step3Test : public StationTest {};

TEST_F(Step3Test, CreatesTheEventArchive) {
  // The starting database is already at 1.0d, so the archive table is dropped and the version set
  // back to give step 3 the state it starts from.
  open(kStation10d, "DROP TABLE ArchiveEvent;UPDATE config SET version='1.0c' WHERE name='version';");
  ASSERT_TRUE(updateDB_3(db.get()));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ((std::vector<std::string>{"id", "linia", "kiedy", "ident", "abonent_id", "kind", "text", "obsl",
                                      "kiedyobsl", "kto", "cid", "Q", "XYZ", "SS", "CCC", "grupa", "ccctype",
                                      "strefa", "wejscie", "systemTime"}),
            columns("ArchiveEvent"));
  EXPECT_EQ((std::vector<std::string>{"ID_arch", "ident_arch", "obsl_arch"}), indexes("ArchiveEvent"));
  // Only id is given, so the query that follows reads the column defaults. A result of length 0
  // counts as a successful insert.
  ASSERT_EQ(0, db->insertSQL(QelString("INSERT INTO ArchiveEvent (id) VALUES (1);")).length());
  EXPECT_EQ((Rows{{"-1", "0000-00-00 00:00:00", "0"}}), rows("SELECT obsl, systemTime, XYZ FROM ArchiveEvent;"));
  EXPECT_EQ((std::vector<std::string>{"1.0d", "2007-01-26 12:00:00"}), versionRow());
}
