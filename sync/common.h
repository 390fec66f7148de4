// What the units of libpmx share: the station database mutex, the statement
// queue and the conversion of station rows into MySQL INSERT statements.
// Everything here runs on the one worker thread; the queue has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova/pmx.h"
#include "sync/params.h"

// HANDLE, RowCallback, SQL_element, SyncStruct, CallParam_t, the kLock
// results, Initialize, Lock, Unlock, checkNumeric, TU_callback and the
// queue functions (ssPush, ssPopDown, ssDestroy): kova/pmx.h.

namespace pmx {

// Closes the handle made by Initialize and sets it to null.
void closeMutex(HANDLE* mutex);

// A change-log position at the full width of the columns that hold it; the
// exported StartPosition keeps 32-bit fields.
struct Position {
  int64_t time = 0;
  int64_t id = 0;
};

// Every element this library makes is a Change: the exported element with
// the change log's id and time at full width behind it (the element's own
// 32-bit fields hold them clamped). ssDestroy releases it like any element.
struct Change {
  SQL_element element;
  int64_t id;
  int64_t time;
};

// The Change of an element that this library made (never of a host's own).
inline Change* changeOf(SQL_element* e) { return reinterpret_cast<Change*>(e); }

// A new element with copies of `sql` (sqlLength bytes, NUL added) and `bind`
// (bindLength bytes; none when bind is null or bindLength is 0). Null when
// memory ran out. The caller pushes or destroys it.
SQL_element* newElement(const char* sql, size_t sqlLength, const char* bind, size_t bindLength,
                        int64_t id, int64_t time);

// Appends `value` (length bytes, NULs allowed) as the body of a MySQL string
// literal, escaped as the client library escapes for a utf8 connection:
// backslash, both quotes, NUL, LF, CR and Ctrl-Z get a backslash. Holds only
// while the server session does not run with NO_BACKSLASH_ESCAPES.
void appendEscaped(std::string& out, const char* value, size_t length);

// Appends `name` as a MySQL identifier: in backquotes, inner backquotes doubled.
void appendIdentifier(std::string& out, const char* name);

// printf into a string of whatever length it needs.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Decimal value of a column as a 32-bit long: NULL and non-numbers count as 0,
// values beyond the range stop at its ends.
int32_t decimal(const char* text);
// The same at 64 bits, for ids and positions.
int64_t decimal64(const char* text);
// A 64-bit value in a 32-bit field of the exported types: the range's ends.
int32_t clamp32(int64_t v);

}  // namespace pmx
