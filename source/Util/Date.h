// One local date and time, kept twice: as six broken-down fields and as the
// calendar time tTime (seconds since 1970-01-01 UTC, signed 32 bits; -1 when
// the fields lie outside 1970 ... 2038 or hold no date).
//
// tTime is derived, not kept in step: the constructors (except Date(int32_t))
// and updateDateNow set it from the fields; the field setters leave it alone
// and setTime changes it only. Nothing validates the fields.
//
// The local-time conversion uses the daylight-saving flag of the current
// moment, so a date of the other season comes out one hour off its own offset.
#pragma once

#include <cstdint>

#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API Date {
 public:
  Date();  // no date (year, month, day 0), time 00:00:00
  // Fields from the local time of `t`; tTime = t. A negative `t` has no
  // local time: the fields are then 0.
  Date(int32_t t);
  Date(int year, int month, int day, int hour, int minute, int second);
  Date(int hour, int minute, int second);  // no date
  // Layout by length: 3 "now" (any 3 characters), 5 "hh:mm", 8 "hh:mm:ss",
  // 9 "DDMMhhmm?", 10 "YYYY-MM-DD", 11 "MM-DD hh:mm", 19 "YYYY-MM-DD hh:mm:ss";
  // the separators are not looked at; any other length gives Date().
  // Throws NumberFormatException for a non-digit in a numeric piece.
  Date(QelString text);
  virtual ~Date();

  // Monday 1 ... Sunday 7.
  static int getDayWeekNow();
  // The weekday of tTime, Monday 1 ... Sunday 7; 0 for a negative tTime.
  int getDayWeek();
  // The calendar time of the fields; changes nothing.
  int32_t makeTime();
  static int32_t makeTimeNow();
  double deltaTime(Date* dt);  // this tTime minus dt's, in seconds
  // Whole calendar days from dt's day to this one (positive when this is later).
  int deltaData(Date* dt);
  double deltaTimeNow();  // seconds from tTime to now

  // Styles 0 ... 10; any other style gives "0000-00-00 00:00:00".
  QelString toString(int typ);
  // The style whose pattern name (e.g. "YYYY-MM-DD hh:mm:ss") equals `type`.
  QelString toString(QelString type);

  // Year, month, day and second from now; hour and minute kept; tTime recomputed.
  void updateDateNow();

  int getYear();
  int getMonth();
  int getDay();
  int getHour();
  int getMinute();
  int getSecond();
  void setYear(int year);
  void setMonth(int month);
  void setDay(int day);
  void setHour(int hour);
  void setMinute(int minute);
  void setSecond(int second);
  int32_t getTime();
  void setTime(int32_t tTime);

  // Asks the platform to set the local clock to the fields. Without the right
  // to change the clock nothing happens; the result is not reported.
  void setSystemTime();

 private:
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t tTime;
};
