/*
 * Checks Date through its public calls: parsing a text, printing the numbered styles, converting
 * between fields and a 32-bit count of seconds, taking differences, and handing fields to the
 * platform clock. A Date holds its fields and its count side by side, and many tests here pin down
 * when one follows the other and when it doesn't. The fixture sets a fixed zone one hour ahead of
 * UTC and swaps the clock setter for a recorder before each test. A test that needs another zone
 * calls setZone itself, and the next SetUp puts the fixed one back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Exception/NumberFormatException.h"
#include "Util/Date.h"
#include "Util/QelString.h"
#include "platform/localtime.h"

namespace {

const char kZero[] = "0000-00-00 00:00:00";

// POSIX counts the offset westward, so "<+01>-1" is one hour ahead of UTC. Without tzset,
// localtime_r need not notice the new TZ value.
void setZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A null c_str() becomes "<null>", because building a std::string from a null pointer is
// undefined.
std::string str(const QelString& s) { return s.c_str() ? s.c_str() : "<null>"; }

struct Fields {
  int year, month, day, hour, minute, second;
};

Fields fieldsOf(Date& d) {
  return {d.getYear(), d.getMonth(), d.getDay(), d.getHour(), d.getMinute(), d.getSecond()};
}

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Global because the setter is a plain function pointer and can't carry state; SetUp empties it so
// that counts start at zero in each test.
std::vector<kova::SystemTime> gSetCalls;
bool recordSet(const kova::SystemTime& t) {
  gSetCalls.push_back(t);
  return true;
}

// A fixed offset without daylight saving, so calendar times are exact.
class DateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setZone("<+01>-1");
    // The machine's clock is never touched, whatever a test does.
    kova::setLocalTimeSetter(&recordSet);
    gSetCalls.clear();
  }
  void TearDown() override { kova::setLocalTimeSetter(nullptr); }
};

}  // namespace

TEST_F(DateTest, EveryStyleOfOneDate) {
  Date d(QelString("2010-08-10 14:05:09"));  // a Tuesday
  // Midnight in the fixture's zone is 1281394800, and 14:05:09 adds 50709 seconds.
  EXPECT_EQ(d.getTime(), 1281445509);
  const char* expected[] = {
      "2010-08-10 14:05:09", "2010-08-10",  "14:05:09", "08-10 14:05", "14:05",        "20100810140509",
      "2 14:05:09",          "08-10 14:05", "10 14:05", "08101405",    "081010140509",
  };
  const char* names[] = {
      "YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD",  "hh:mm:ss", "MM-DD hh:mm:ss", "hh:mm",       "YYYYMMDDhhmmss",
      "d hh:mm:ss",          "MM-DD hh:mm", "DD hh:mm", "DDMMHHmm",       "MMDDYYGGmmss",
  };
  // The position in both arrays is the style number, so the two toString overloads must agree. The
  // names are lookup keys rather than exact pictures of the output: style 3 stops at the minute,
  // and style 9 prints the month before the day.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(str(d.toString(i)), expected[i]) << i;
    EXPECT_EQ(str(d.toString(QelString(names[i]))), expected[i]) << names[i];
  }
  for (int bad : {11, -1, 1000}) EXPECT_EQ(str(d.toString(bad)), kZero) << bad;
  // Names are matched with regard to case; an unknown or empty one gives the zero text, like a
  // number outside 0 to 10.
  EXPECT_EQ(str(d.toString(QelString("yyyy-mm-dd"))), kZero);
  EXPECT_EQ(str(d.toString(QelString())), kZero);
}

TEST_F(DateTest, StylePaddingAndTwoDigitYear) {
  Date early(5, 1, 2, 3, 4, 5);
  EXPECT_EQ(str(early.toString(10)), "010205030405");
  EXPECT_EQ(str(early.toString(1)), "0005-01-02");
  Date wide(12345, 1, 2, 3, 4, 5);
  EXPECT_EQ(str(wide.toString(1)), "12345-01-02");
  // The short year is the third and fourth character of the padded year, not the remainder by 100:
  // 12345 gives 34, and 0005 above gives 05.
  EXPECT_EQ(str(wide.toString(10)), "010234030405");
  Date negative(2010, -3, 1, 0, 0, 0);
  // The minus sign comes in addition to the two padded digits, hence the double dash.
  EXPECT_EQ(str(negative.toString(1)), "2010--03-01");
  // Style 0 shows no date at all when the year is 0.
  Date noYear(0, 5, 6, 7, 8, 9);
  EXPECT_EQ(str(noYear.toString(0)), kZero);
  EXPECT_EQ(str(noYear.toString(2)), "07:08:09");
}

TEST_F(DateTest, TextsOfEveryLength) {
  const std::tm before = localNow();
  struct Case {
    const char* text;
    Fields f;     // -1: taken from now
    int32_t time; // 0: not checked
  };
  // The length alone picks the layout: 5 is hh:mm, 8 is hh:mm:ss, 9 is day, month, hour, minute
  // and one ignored character, 10 is a date, 11 is MM-DD hh:mm and 19 is the full form. The other
  // lengths listed leave every field 0 and the count -1.
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0, 0}, -1},
      {"x", {0, 0, 0, 0, 0, 0}, -1},
      {"ab", {0, 0, 0, 0, 0, 0}, -1},
      {"2010", {0, 0, 0, 0, 0, 0}, -1},
      {"12:30", {0, 0, 0, 12, 30, 0}, -1},
      {"123456", {0, 0, 0, 0, 0, 0}, -1},
      {"1234567", {0, 0, 0, 0, 0, 0}, -1},
      {"12:30:15", {0, 0, 0, 12, 30, 15}, -1},
      {"10081405x", {-1, 8, 10, 14, 5, -1}, 0},
      {"2010-08-10", {2010, 8, 10, 0, 0, 0}, 1281394800},
      {"08-10 14:05", {-1, 8, 10, 14, 5, -1}, 0},
      {"2010-08-10 ", {0, 0, 0, 0, 0, 0}, 0},  // 11 characters: the month is "20"
      {"123456789012", {0, 0, 0, 0, 0, 0}, -1},
      {"2010-08-10 14:05:0", {0, 0, 0, 0, 0, 0}, -1},
      {"2010-08-10 14:05:09", {2010, 8, 10, 14, 5, 9}, 1281445509},
      {"2010/08/10T14.05.09", {2010, 8, 10, 14, 5, 9}, 1281445509},  // separators are not read
      {"2010-08-10 14:05:09Z", {0, 0, 0, 0, 0, 0}, -1},
      {"2010-13-45", {2010, 13, 45, 0, 0, 0}, 0},  // kept as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Read as MM-DD hh:mm, this text has "0-" where the day belongs, which is no number, so the
    // constructor throws and there are no fields to compare.
    if (std::string(c.text) == "2010-08-10 ") {
      EXPECT_THROW(Date{QelString(c.text)}, NumberFormatException);
      continue;
    }
    Date d{QelString(c.text)};
    Fields f = fieldsOf(d);
    EXPECT_EQ(f.year, c.f.year < 0 ? before.tm_year + 1900 : c.f.year);
    EXPECT_EQ(f.month, c.f.month);
    EXPECT_EQ(f.day, c.f.day);
    EXPECT_EQ(f.hour, c.f.hour);
    EXPECT_EQ(f.minute, c.f.minute);
    // A second taken from the clock may have moved on since the snapshot, so it is not compared.
    if (c.f.second >= 0) {
      EXPECT_EQ(f.second, c.f.second);
    }
    if (c.time) {
      EXPECT_EQ(d.getTime(), c.time);
    }
  }
  // 2010-13-45 is normalised in the calendar time only: 2011-02-14.
  Date odd{QelString("2010-13-45")};
  // Month 13 of 2010 is January 2011, and day 45 of it is 45 - 31 = 14 February.
  EXPECT_EQ(odd.getTime(), Date(2011, 2, 14, 0, 0, 0).getTime());
  EXPECT_EQ(str(Date{QelString("12:30")}.toString(4)), "12:30");
}

TEST_F(DateTest, NowTextsFollowTheClock) {
  const std::time_t t0 = std::time(nullptr);
  // Both texts have three characters and both give the current moment, so the word itself does not
  // matter.
  Date now{QelString("now")}, abc{QelString("abc")};
  const std::time_t t1 = std::time(nullptr);
  for (Date* d : {&now, &abc}) {
    // The two clock readings bracket the constructors, so the check holds even if a second passes
    // between them.
    EXPECT_GE(d->getTime(), t0);
    EXPECT_LE(d->getTime(), t1);
    Date back(d->getTime());
    EXPECT_EQ(str(back.toString(0)), str(d->toString(0)));
  }
  EXPECT_GE(Date::makeTimeNow(), t0);
  EXPECT_GE(now.deltaTimeNow(), 0.0);
  EXPECT_LE(now.deltaTimeNow(), 5.0);
  std::tm tm = localNow();
  // Weekdays run from 1 for Monday to 7 for Sunday, while tm_wday has Sunday as 0.
  EXPECT_EQ(Date::getDayWeekNow(), tm.tm_wday == 0 ? 7 : tm.tm_wday);

  // updateDateNow keeps hour and minute and takes the date and second.
  Date d{QelString("07:45:10")};
  const std::tm b = localNow();
  d.updateDateNow();
  EXPECT_EQ(d.getYear(), b.tm_year + 1900);
  EXPECT_EQ(d.getMonth(), b.tm_mon + 1);
  EXPECT_EQ(d.getDay(), b.tm_mday);
  EXPECT_EQ(d.getHour(), 7);
  EXPECT_EQ(d.getMinute(), 45);
  // The stored count was recomputed along with the fields.
  EXPECT_EQ(d.getTime(), d.makeTime());
}

TEST_F(DateTest, NoDateAndTheLimitsOfThe32BitCount) {
  // Three arguments are hour, minute and second; with no date there is no calendar time, which the
  // count shows as -1.
  Date none, timeOnly(14, 5, 9);
  EXPECT_EQ(none.getTime(), -1);
  EXPECT_EQ(timeOnly.getTime(), -1);
  EXPECT_EQ(str(none.toString(0)), kZero);
  EXPECT_EQ(str(timeOnly.toString(0)), kZero);
  EXPECT_EQ(str(timeOnly.toString(2)), "14:05:09");

  setZone("UTC0");
  struct Case {
    const char* text;
    int32_t time;
  };
  // 2147483647 is the largest 32-bit count, so one second later falls back to -1. The second
  // before the epoch is truly -1 and can't be told apart from "no calendar time".
  const Case cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"1969-12-31 23:59:59", -1},
      {"2038-01-19 03:14:07", 2147483647},
      {"2038-01-19 03:14:08", -1},
      {"0000-00-00 00:00:00", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Date{QelString(c.text)}.getTime(), c.time) << c.text;

  Date epoch(static_cast<int32_t>(0)), last(static_cast<int32_t>(2147483647));
  EXPECT_EQ(str(epoch.toString(0)), "1970-01-01 00:00:00");
  EXPECT_EQ(epoch.getDayWeek(), 4);  // a Thursday
  EXPECT_EQ(str(last.toString(0)), "2038-01-19 03:14:07");
  EXPECT_EQ(str(last.toString(6)), "2 03:14:07");
  // A negative count has no local time: no date, weekday 0, the count kept.
  Date negative(static_cast<int32_t>(-5));
  EXPECT_EQ(negative.getTime(), -5);
  EXPECT_EQ(str(negative.toString(0)), kZero);
  EXPECT_EQ(negative.getDayWeek(), 0);
  EXPECT_EQ(str(negative.toString(6)), "0 00:00:00");

  // Setters store any value; the bottom of the int range has no calendar time.
  Date far(2010, 8, 10, 0, 0, 0);
  // A struct tm wants year - 1900 and month - 1, and neither fits an int when starting from
  // INT32_MIN.
  far.setYear(INT32_MIN);
  EXPECT_EQ(far.makeTime(), -1);
  far.setYear(2010);
  far.setMonth(INT32_MIN);
  EXPECT_EQ(far.makeTime(), -1);
}

TEST_F(DateTest, SettersLeaveTheCalendarTimeUntilRecomputed) {
  Date d(2010, 8, 10, 14, 5, 9);
  const int32_t t = d.getTime();
  d.setYear(2011);
  d.setMonth(1);
  d.setDay(2);
  d.setHour(3);
  d.setMinute(4);
  d.setSecond(5);
  EXPECT_EQ(d.getTime(), t);
  // The weekday comes from the stored count, the time of day from the fields.
  EXPECT_EQ(str(d.toString(6)), "2 03:04:05");  // weekday still of the 2010 date
  d.setTime(d.makeTime());
  EXPECT_EQ(str(d.toString(6)), "7 03:04:05");  // 2011-01-02 was a Sunday
  d.setTime(42);
  EXPECT_EQ(d.getTime(), 42);
  // setTime replaces the count only; the fields stay as they were.
  EXPECT_EQ(d.getYear(), 2011);
}

TEST_F(DateTest, DifferencesInSecondsAndWholeDays) {
  Date late(2010, 8, 11, 1, 0, 0), early(2010, 8, 10, 23, 0, 0);
  // Calendar days are counted, not elapsed time: these moments are two hours apart but lie on
  // different dates. The sign is that of the object minus the argument.
  EXPECT_EQ(late.deltaData(&early), 1);
  EXPECT_EQ(early.deltaData(&late), -1);
  EXPECT_DOUBLE_EQ(late.deltaTime(&early), 7200.0);
  EXPECT_DOUBLE_EQ(early.deltaTime(&late), -7200.0);
  Date a(2010, 1, 1, 23, 59, 59), b(2010, 12, 31, 0, 0, 0);
  EXPECT_EQ(b.deltaData(&a), 364);
  EXPECT_EQ(a.deltaData(&a), 0);
  // A date without calendar time counts as -1: (-1 - 2147468400) / 86400,
  // truncated toward zero.
  Date none;
  Date last(2038, 1, 19, 0, 0, 0);
  EXPECT_EQ(none.deltaData(&last), -24854);
}

TEST_F(DateTest, NonDigitPieceThrows) {
  // The pieces "0x" and "ab" are read as month and hour because the lengths, 10 and 5, select
  // those layouts.
  EXPECT_THROW(Date{QelString("2010-0x-10")}, NumberFormatException);
  EXPECT_THROW(Date{QelString("ab:30")}, NumberFormatException);
}

TEST_F(DateTest, SeasonOfTheCurrentMomentIsUsedForEveryDate) {
  setZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The expected counts depend on the season in which the test runs, so both outcomes are provided
  // for.
  const bool summerNow = localNow().tm_isdst > 0;
  // Each date's own offset: +1 in January, +2 in July.
  const int32_t winterOwn = 1263553200, summerOwn = 1279188000;
  Date winter(2010, 1, 15, 12, 0, 0), summer(2010, 7, 15, 12, 0, 0);
  // In summer the January noon is taken as UTC+2, which is 10:00 UTC instead of 11:00, hence 3600
  // less. In winter the July noon is taken as UTC+1 and comes out 3600 more.
  EXPECT_EQ(winter.getTime(), summerNow ? winterOwn - 3600 : winterOwn);
  EXPECT_EQ(summer.getTime(), summerNow ? summerOwn : summerOwn + 3600);
  // Whole days stay exact across the change.
  EXPECT_EQ(summer.deltaData(&winter), 181);
}

TEST_F(DateTest, SetSystemTimeHandsTheFieldsToThePlatform) {
  Date d(2010, 8, 10, 14, 5, 9);
  const int32_t t = d.getTime();
  d.setSystemTime();
  Date wide(70000, 13, -1, 25, 61, 70);
  wide.setSystemTime();
  // Fatal on a mismatch, since both entries are indexed below.
  ASSERT_EQ(gSetCalls.size(), 2u);
  const kova::SystemTime& s = gSetCalls[0];
  EXPECT_EQ(s.year, 2010);
  EXPECT_EQ(s.month, 8);
  EXPECT_EQ(s.day, 10);
  EXPECT_EQ(s.hour, 14);
  EXPECT_EQ(s.minute, 5);
  EXPECT_EQ(s.second, 9);
  EXPECT_EQ(s.milliseconds, 0);
  // Each field cut to 16 bits, no check made here.
  EXPECT_EQ(gSetCalls[1].year, 70000 & 0xffff);
  // Month 13 passes unchanged, 70000 becomes 4464 and day -1 becomes 0xffff.
  EXPECT_EQ(gSetCalls[1].month, 13);
  EXPECT_EQ(gSetCalls[1].day, 0xffff);
  EXPECT_EQ(d.getTime(), t);
}
