// What the units of libpmx share: the station database mutex, the statement
// queue and the conversion of station rows into MySQL INSERT statements.
// Everything here runs on the one worker thread; the queue has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/export.h"
#include "sync/params.h"

namespace kova {
class NamedMutex;
}

extern "C" {

// A handle of the station database mutex (see Initialize). Owned by the worker.
typedef kova::NamedMutex* HANDLE;

// One row of a station query: `values` holds each column's text (a blob's
// bytes followed by a NUL; null for SQL NULL), `sizes` each value's length in
// bytes (0 for NULL). Both arrays have `columns` entries. The result is not used.
typedef int (*RowCallback)(void* context, int columns, char** values, char** names,
                           int32_t* sizes);

// One statement waiting to be run on MySQL. The element, `sql_query` and
// `bind_data` are all malloc'd and owned by the element (see ssDestroy).
struct SQL_element {
  SQL_element* next;     // the element behind it in the queue; null for the last
  char* sql_query;       // statement text, NUL-terminated
  char* bind_data;       // bytes for the statement's one BLOB parameter, or null
  int32_t bind_length;   // bytes in bind_data; 0 when there are none
  int32_t id;            // change-log id (0 for rows of full synchronisation)
  int32_t time;          // change-log time (0 for rows of full synchronisation)
  int done;              // not used
};

// FIFO of statements. The owner zeroes it before first use.
struct SyncStruct {
  int lock;  // not used
  int count;
  SQL_element* first;  // oldest
  SQL_element* last;   // newest
};

// Context of TU_callback: the queue to fill and the table being converted
// (also the INSERT's target).
struct CallParam_t {
  SyncStruct* ss;
  const char* table;
};

enum { MAX_MAILBOX_LENGTH = 256000 };

// Results of Lock.
enum { kLockOwned = 0, kLockTimeout = 1, kLockAbandoned = 2, kLockFailed = 3 };

// Creates, or opens when it exists, the named mutex params->mutex_name.
// 0 and the handle in *out, or 1 when there is none (logged).
KOVA_API int Initialize(params_t* params, HANDLE* out);

// One wait of PMX_MUTEX_WAIT_MS (2100 ms) for the mutex: kLockOwned,
// kLockTimeout (not owned), kLockAbandoned (owned: its previous owner ended
// without releasing it) or kLockFailed. Callers repeat until they own it.
KOVA_API int Lock(HANDLE* mutex);

// Releases one ownership: 0, or 1 when the calling thread did not own it.
KOVA_API int Unlock(HANDLE* mutex);

// 1 when `text` is empty (or null) or holds only '0' characters, else 0.
KOVA_API int checkNumeric(const char* text);

// Turns one station row into "insert into `table`(...) values(...)" and
// pushes it onto the CallParam_t's queue. The first non-empty column whose
// name begins with "jpg" goes as a parameter marker with its bytes as
// bind_data. 0, or 1 when memory ran out (the row is lost, logged).
KOVA_API int TU_callback(void* param, int columns, char** values, char** names,
                         int32_t* sizes);

// Appends `element` (its `next` must be null). A queue of MAX_MAILBOX_LENGTH
// refuses it: logged, the element destroyed, then a 1 s pause.
KOVA_API void ssPush(SyncStruct* queue, SQL_element* element);

// Removes and returns the oldest element, or null when there is none.
KOVA_API SQL_element* ssPopDown(SyncStruct* queue);

// Releases bind_data, sql_query and the element itself; null does nothing.
KOVA_API void ssDestroy(SQL_element* element);

}  // extern "C"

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
