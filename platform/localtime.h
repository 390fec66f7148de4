// Calendar time, local-time conversion and the system clock (standing in for
// time/localtime/mktime and SetLocalTime).
#pragma once

#include <cstdint>

namespace kova {

// Broken-down local time as people read it: month 1-12, weekday 0 = Sunday.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;
  bool dst = false;
};

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t nowSeconds();

// The local time of `t` in the zone in force (TZ). False when the conversion
// refuses the value; `out` is then untouched.
bool localTimeOf(int64_t t, LocalTime* out);

// The calendar time of the fields (weekday ignored), taking `dst` as given
// rather than letting the library decide. Out-of-range fields are normalised.
// False when the library cannot represent the moment.
bool calendarTimeOf(const LocalTime& fields, int64_t* out);

// A request to set the local clock, laid out like the Windows record.
struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;  // not read
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Sets the local clock; false when the fields are not a valid time or the
// process lacks the right to change the clock.
bool setLocalTime(const SystemTime& time);

// Replaces what setLocalTime calls (tests install a recording stub so the
// machine's clock is never touched); null restores the real one. Returns the
// setter in force before.
using LocalTimeSetter = bool (*)(const SystemTime&);
LocalTimeSetter setLocalTimeSetter(LocalTimeSetter setter);

}  // namespace kova
