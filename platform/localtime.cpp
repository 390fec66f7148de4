#include "platform/localtime.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace kova {
namespace {

bool realSetLocalTime(const SystemTime& st) {
  if (st.year < 1970 || st.month < 1 || st.month > 12 || st.day < 1 || st.day > 31 ||
      st.hour > 23 || st.minute > 59 || st.second > 59 || st.milliseconds > 999)
    return false;
  std::tm tm{};
  tm.tm_year = st.year - 1900;
  tm.tm_mon = st.month - 1;
  tm.tm_mday = st.day;
  tm.tm_hour = st.hour;
  tm.tm_min = st.minute;
  tm.tm_sec = st.second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // A day that does not exist in that month is refused, not rolled over.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != st.day) return false;
  timespec ts{};
  ts.tv_sec = t;
  ts.tv_nsec = static_cast<long>(st.milliseconds) * 1000000L;
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

std::atomic<LocalTimeSetter> gSetter{&realSetLocalTime};

}  // namespace

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool localTimeOf(int64_t t, LocalTime* out) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
  out->dst = tm.tm_isdst > 0;
  return true;
}

bool calendarTimeOf(const LocalTime& f, int64_t* out) {
  // Fields come unchecked from setters: a year or month at the bottom of the
  // int range has no calendar time rather than an overflow.
  const int64_t year = static_cast<int64_t>(f.year) - 1900;
  const int64_t month = static_cast<int64_t>(f.month) - 1;
  if (year < INT_MIN || month < INT_MIN) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year);
  tm.tm_mon = static_cast<int>(month);
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = f.dst ? 1 : 0;
  tm.tm_wday = 7;  // mktime overwrites it on success
  std::time_t t = std::mktime(&tm);
  // -1 is also one second before the epoch, so the weekday tells failure apart.
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday == 7) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

bool setLocalTime(const SystemTime& time) { return gSetter.load()(time); }

LocalTimeSetter setLocalTimeSetter(LocalTimeSetter setter) {
  return gSetter.exchange(setter ? setter : &realSetLocalTime);
}

}  // namespace kova
