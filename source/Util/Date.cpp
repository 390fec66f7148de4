/*
 * Converts between text, six date and time fields and a 32-bit count of seconds. Constructors fill
 * the fields from numbers, text or the clock, and makeTime is the one place that turns fields into
 * seconds. getDayWeek, deltaTime and deltaTimeNow work from the stored count, whereas deltaData,
 * setSystemTime and nearly all of toString work from the fields. After a setter has changed one
 * side, the two groups can therefore answer for different moments.
 */
#include "Util/Date.h"

#include <cstdint>

#include "Util/Integer.h"
#include "platform/localtime.h"

namespace {

constexpr int kStyles = 11;
// The position of a name is the style number for toString(int), so the order must match the cases
// there. A name is only a lookup key; the layout itself is set in that switch.
const char* const kPatternNames[kStyles] = {
    "YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD", "hh:mm:ss", "MM-DD hh:mm:ss", "hh:mm", "YYYYMMDDhhmmss",
    "d hh:mm:ss",          "MM-DD hh:mm", "DD hh:mm", "DDMMHHmm",       "MMDDYYGGmmss",
};

// Callers keep the returned copy and take their fields from it, so that all of them belong to the
// same reading of the clock.
kova::LocalTime now() {
  kova::LocalTime t;
  kova::localTimeOf(kova::nowSeconds(), &t);
  return t;
}

// Takes the characters [begin, end); the offsets chosen by the callers step over the separators.
int piece(const QelString& text, int begin, int end) {
  return Integer::parseInt(text.substring(begin, end));
}

// Sunday arrives as 0 and becomes 7; 1 to 6 pass unchanged.
int isoWeekday(int weekday) { return weekday == 0 ? 7 : weekday; }

}  // namespace

Date::Date() : year(0), month(0), day(0), hour(0), minute(0), second(0), tTime(0) {
  tTime = makeTime();
}

Date::Date(int32_t t) : year(0), month(0), day(0), hour(0), minute(0), second(0), tTime(t) {
  kova::LocalTime lt;
  // When there is no local time the fields keep their zeros, but tTime still holds t.
  if (t >= 0 && kova::localTimeOf(t, &lt)) {
    year = lt.year;
    month = lt.month;
    day = lt.day;
    hour = lt.hour;
    minute = lt.minute;
    second = lt.second;
  }
}

Date::Date(int y, int mo, int d, int h, int mi, int s)
    : year(y), month(mo), day(d), hour(h), minute(mi), second(s), tTime(0) {
  tTime = makeTime();
}

Date::Date(int h, int mi, int s)
    : year(0), month(0), day(0), hour(h), minute(mi), second(s), tTime(0) {
  tTime = makeTime();
}

Date::Date(QelString text) : year(0), month(0), day(0), hour(0), minute(0), second(0), tTime(0) {
  // The length alone picks the layout. "2024-05-17" has 10 characters, so the year comes from [0,
  // 4), the month from [5, 7) and the day from [8, 10), and the time stays 00:00:00.
  switch (text.length()) {
    case 3: {
      kova::LocalTime n = now();
      year = n.year;
      month = n.month;
      day = n.day;
      hour = n.hour;
      minute = n.minute;
      second = n.second;
      break;
    }
    // Only a time is given, so year, month and day stay 0.
    case 5:
      hour = piece(text, 0, 2);
      minute = piece(text, 3, 5);
      break;
    case 8:
      hour = piece(text, 0, 2);
      minute = piece(text, 3, 5);
      second = piece(text, 6, 8);
      break;
    // Eight digits and a ninth character that is ignored: "17051430x" is day 17, month 5, 14:30.
    // Year and second are missing from the text and come from the clock.
    case 9: {
      kova::LocalTime n = now();
      day = piece(text, 0, 2);
      month = piece(text, 2, 4);
      hour = piece(text, 4, 6);
      minute = piece(text, 6, 8);
      year = n.year;
      second = n.second;
      break;
    }
    case 10:
      year = piece(text, 0, 4);
      month = piece(text, 5, 7);
      day = piece(text, 8, 10);
      break;
    // As with nine characters, the clock supplies the year and second that the text lacks.
    case 11: {
      kova::LocalTime n = now();
      month = piece(text, 0, 2);
      day = piece(text, 3, 5);
      hour = piece(text, 6, 8);
      minute = piece(text, 9, 11);
      year = n.year;
      second = n.second;
      break;
    }
    case 19:
      year = piece(text, 0, 4);
      month = piece(text, 5, 7);
      day = piece(text, 8, 10);
      hour = piece(text, 11, 13);
      minute = piece(text, 14, 16);
      second = piece(text, 17, 19);
      break;
    default:
      break;
  }
  // Has to follow the switch, since the count is derived from the fields set there.
  tTime = makeTime();
}

Date::~Date() {}

int Date::getDayWeekNow() { return isoWeekday(now().weekday); }

// Goes by tTime, so a day changed with setDay has no effect here until the count is set again.
int Date::getDayWeek() {
  kova::LocalTime lt;
  if (tTime < 0 || !kova::localTimeOf(tTime, &lt)) return 0;
  return isoWeekday(lt.weekday);
}

int32_t Date::makeTime() {
  kova::LocalTime f;
  f.year = year;
  f.month = month;
  f.day = day;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  // The season of the current moment, never "let the library decide".
  f.dst = now().dst;
  int64_t t;
  // The range is checked in 64 bits, before narrowing, because a later moment would wrap. The last
  // second that fits is 2147483647; one more gives -1, the same value as a failed conversion.
  if (!kova::calendarTimeOf(f, &t) || t < 0 || t > INT32_MAX) return -1;
  return static_cast<int32_t>(t);
}

int32_t Date::makeTimeNow() { return static_cast<int32_t>(kova::nowSeconds()); }

// Converting to double before subtracting avoids 32-bit overflow: 2147483647 minus -1 is
// 2147483648.
double Date::deltaTime(Date* dt) { return double(tTime) - double(dt->tTime); }

int Date::deltaData(Date* dt) {
  // Both sides are taken at midnight, so the hours do not count: 23:00 on one day and 01:00 on the
  // next differ by 1 although only two hours apart. Both also use the current season, so a clock
  // change between them adds no hour.
  Date d1(year, month, day, 0, 0, 0);
  Date d2(dt->year, dt->month, dt->day, 0, 0, 0);
  double diff = double(d1.tTime) - double(d2.tTime);
  // The difference of two 32-bit counts can leave the 32-bit range; such a
  // value becomes the smallest integer rather than an undefined conversion.
  int32_t seconds = (diff >= -2147483648.0 && diff < 2147483648.0) ? static_cast<int32_t>(diff)
                                                                   : INT32_MIN;
  // Division truncates toward zero; the fallback INT32_MIN gives -24855 days.
  return seconds / 86400;
}

double Date::deltaTimeNow() { return double(kova::nowSeconds()) - double(tTime); }

QelString Date::toString(int typ) {
  QelString s;
  switch (typ) {
    case 0:
      // Year 0 marks a missing date, and this style then blanks the time as well. Date(12, 30, 0)
      // gives all zeros here but "12:30:00" in style 2.
      if (year == 0)
        s = QelString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", 0, 0, 0, 0, 0, 0);
      else
        s = QelString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day, hour, minute,
                              second);
      break;
    case 1: s = QelString::format("%.4d-%.2d-%.2d", year, month, day); break;
    case 2: s = QelString::format("%.2d:%.2d:%.2d", hour, minute, second); break;
    case 3:
    case 7: s = QelString::format("%.2d-%.2d %.2d:%.2d", month, day, hour, minute); break;
    case 4: s = QelString::format("%.2d:%.2d", hour, minute); break;
    case 5:
      s = QelString::format("%.4d%.2d%.2d%.2d%.2d%.2d", year, month, day, hour, minute, second);
      break;
    // The weekday comes from tTime and the time from the fields, so the two can disagree after a
    // setter.
    case 6: s = QelString::format("%d %.2d:%.2d:%.2d", getDayWeek(), hour, minute, second); break;
    case 8: s = QelString::format("%.2d %.2d:%.2d", day, hour, minute); break;
    case 9: s = QelString::format("%.2d%.2d%.2d%.2d", month, day, hour, minute); break;
    case 10: {
      // Padding to four digits first keeps the cut valid for small years: 2024 gives "24", 7 gives
      // "0007" and then "07".
      QelString yy = QelString::format("%.4d", year).substring(2, 4);
      s = QelString::format("%.2d%.2d%s%.2d%.2d%.2d", month, day, yy.c_str(), hour, minute, second);
      break;
    }
    default:
      s = QelString("0000-00-00 00:00:00");
      break;
  }
  return s;
}

QelString Date::toString(QelString type) {
  // No match leaves -1, which reaches the default branch of the other overload.
  int style = -1;
  for (int i = 0; i < kStyles; ++i) {
    if (type.equals(QelString(kPatternNames[i]))) {
      style = i;
      break;
    }
  }
  return toString(style);
}

void Date::updateDateNow() {
  kova::LocalTime n = now();
  year = n.year;
  month = n.month;
  day = n.day;
  second = n.second;
  // With the old hour and minute kept, this is not the present moment: a stored 08:00 updated at
  // 14:30:05 becomes 08:00:05 today.
  tTime = makeTime();
}

int Date::getYear() { return year; }
int Date::getMonth() { return month; }
int Date::getDay() { return day; }
int Date::getHour() { return hour; }
int Date::getMinute() { return minute; }
int Date::getSecond() { return second; }
// The setters only store. Call setTime(makeTime()) after the last of them to bring the count into
// step.
void Date::setYear(int v) { year = v; }
void Date::setMonth(int v) { month = v; }
void Date::setDay(int v) { day = v; }
void Date::setHour(int v) { hour = v; }
void Date::setMinute(int v) { minute = v; }
void Date::setSecond(int v) { second = v; }
int32_t Date::getTime() { return tTime; }
void Date::setTime(int32_t t) { tTime = t; }

void Date::setSystemTime() {
  // Zero-initialised so that members not assigned below hold 0. The values come from the fields,
  // not from tTime, and are cut to 16 bits.
  kova::SystemTime st{};
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(hour);
  st.minute = static_cast<uint16_t>(minute);
  st.second = static_cast<uint16_t>(second);
  st.milliseconds = 0;
  kova::setLocalTime(st);  // refused without the right; nothing to report
}
