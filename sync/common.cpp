#include "sync/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sleep.h"
#include "platform/named_mutex.h"
#include "platform/settings.h"
#include "sync/log.h"

namespace pmx {

void closeMutex(HANDLE* mutex) {
  if (!mutex) return;
  // Deleting null does nothing, and the handle is cleared afterwards, so a second call is
  // harmless.
  delete *mutex;
  *mutex = nullptr;
}

SQL_element* newElement(const char* sql, size_t sqlLength, const char* bind, size_t bindLength,
                        int64_t id, int64_t time) {
  auto* change = static_cast<Change*>(std::calloc(1, sizeof(Change)));
  if (!change) return nullptr;
  change->id = id;
  change->time = time;
  SQL_element* e = &change->element;
  e->sql_query = static_cast<char*>(std::malloc(sqlLength + 1));
  if (!e->sql_query) {
    std::free(e);
    return nullptr;
  }
  if (sqlLength) std::memcpy(e->sql_query, sql, sqlLength);
  e->sql_query[sqlLength] = '\0';
  if (bind && bindLength) {
    e->bind_data = static_cast<char*>(std::malloc(bindLength));
    if (!e->bind_data) {
      ssDestroy(e);
      return nullptr;
    }
    std::memcpy(e->bind_data, bind, bindLength);
    e->bind_length = static_cast<int32_t>(bindLength);
  }
  e->id = clamp32(id);
  e->time = clamp32(time);
  return e;
}

// The length is explicit, so a zero byte inside the value is escaped instead of ending it. O'Neil
// becomes O\'Neil.
void appendEscaped(std::string& out, const char* value, size_t length) {
  // In utf8 no byte of a multi-byte sequence is one of these, so a byte-wise
  // pass gives exactly what the client library's escaping gives.
  for (size_t i = 0; i < length; ++i) {
    char c = value[i];
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\x1a': out += "\\Z"; break;
      default: out.push_back(c);
    }
  }
}

void appendIdentifier(std::string& out, const char* name) {
  out.push_back('`');
  for (const char* p = name ? name : ""; *p; ++p) {
    // Doubling keeps a backtick in the name from ending the identifier: a`b becomes `a``b`.
    if (*p == '`') out.push_back('`');
    out.push_back(*p);
  }
  out.push_back('`');
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[512];
  va_list copy;
  // The first pass consumes its argument list, so it works on a copy and leaves args for a second
  // pass.
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    // vsnprintf reports the full length needed. A 600-character result does not fit the small
    // buffer, so it is formatted again into 601 bytes, and the terminator is then trimmed off.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

int32_t decimal(const char* text) { return clamp32(decimal64(text)); }

int64_t decimal64(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace pmx

namespace {

size_t valueLength(char** values, int32_t* sizes, int i) {
  if (!values[i]) return 0;
  // A given size wins over strlen, so binary values with zero bytes keep their full length; a
  // negative size means measure the text.
  if (sizes && sizes[i] >= 0) return static_cast<size_t>(sizes[i]);
  return std::strlen(values[i]);
}

bool startsWithJpg(const char* name) { return name && std::strncmp(name, "jpg", 3) == 0; }

// "insert into `table`(`a`,`b`) values('x',NULL)". With `withMarker` the first
// non-empty jpg column becomes a parameter marker and its index goes to
// *pictureColumn (else -1).
std::string insertStatement(const char* table, int columns, char** values, char** names,
                            int32_t* sizes, bool withMarker, int* pictureColumn) {
  if (pictureColumn) *pictureColumn = -1;
  std::string columnList, valueList;
  for (int i = 0; i < columns; ++i) {
    if (i) {
      columnList.push_back(',');
      valueList.push_back(',');
    }
    pmx::appendIdentifier(columnList, names[i]);
    size_t length = valueLength(values, sizes, i);
    // pictureColumn is dereferenced only when withMarker is set, so a caller that passes true must
    // supply it. An empty jpg column is written as '' and leaves the marker to a later one; jpg
    // columns after the marker go in as escaped text.
    if (withMarker && *pictureColumn < 0 && values[i] && length > 0 && startsWithJpg(names[i])) {
      *pictureColumn = i;
      valueList.push_back('?');
    } else if (!values[i]) {
      valueList += "NULL";
    } else {
      valueList.push_back('\'');
      pmx::appendEscaped(valueList, values[i], length);
      valueList.push_back('\'');
    }
  }
  std::string sql = "insert into ";
  pmx::appendIdentifier(sql, table);
  sql.push_back('(');
  sql += columnList;
  sql += ") values(";
  sql += valueList;
  sql.push_back(')');
  return sql;
}

}  // namespace

extern "C" int Initialize(params_t* params, HANDLE* out) {
  if (out) *out = nullptr;
  kova::NamedMutex* m = nullptr;
  bool existed = false;
  std::string name;
  if (params && out) {
    // The read is bounded by the field's size, so a name that fills it needs no terminator.
    name.assign(params->mutex_name, strnlen(params->mutex_name, sizeof params->mutex_name));
    m = kova::NamedMutex::open(name, &existed);
  }
  // Null arguments and a failed open both end here, with *out left null if it was given.
  if (!m) {
    eprintf("Error 1: Nie mo\xBFna utworzy\xE6 MUTEXa\n");
    return 1;
  }
  if (existed)
    dprintf("Mutex zostal otworzony: %s\n", name.c_str());
  else
    dprintf("Mutex zostal utworzony: %s\n", name.c_str());
  dprintf("Otrzymanie mutexa OK\n");
  *out = m;
  return 0;
}

extern "C" int Lock(HANDLE* mutex) {
  if (!mutex || !*mutex) return kLockFailed;
  long long waitMs = kova::settings::getInt(kova::settings::Id::PmxMutexWaitMs);
  // A negative setting is passed on as a wait of 0.
  switch ((*mutex)->wait(waitMs < 0 ? 0 : waitMs)) {
    case kova::NamedMutex::Wait::Acquired:
      return kLockOwned;
    case kova::NamedMutex::Wait::TimedOut:
      dprintf("Czekanie na mutex, timeout\n");
      return kLockTimeout;
    case kova::NamedMutex::Wait::Abandoned:
      return kLockAbandoned;
    case kova::NamedMutex::Wait::Failed:
      break;
  }
  return kLockFailed;
}

extern "C" int Unlock(HANDLE* mutex) {
  return mutex && *mutex && (*mutex)->release() ? 0 : 1;
}

// Returns 1 when no character other than '0' occurs: null, "" and "000" give 1, while "10" and
// "0.0" give 0.
extern "C" int checkNumeric(const char* text) {
  if (!text) return 1;
  for (; *text; ++text)
    if (*text != '0') return 0;
  return 1;
}

extern "C" int TU_callback(void* param, int columns, char** values, char** names,
                           int32_t* sizes) {
  auto* call = static_cast<CallParam_t*>(param);
  if (!call || columns < 0 || (columns > 0 && (!values || !names))) return 0;

  // Declared outside the try so that the handler can free it.
  SQL_element* e = nullptr;
  try {
    int pictureColumn = -1;
    std::string sql = insertStatement(call->table, columns, values, names, sizes, true,
                                      &pictureColumn);
    // Created without the picture, so that failing to allocate the picture can be handled apart
    // from failing to allocate the element.
    e = pmx::newElement(sql.data(), sql.size(), nullptr, 0, 0, 0);
    if (!e) throw std::bad_alloc();
    if (pictureColumn >= 0) {
      size_t length = valueLength(values, sizes, pictureColumn);
      e->bind_data = static_cast<char*>(std::malloc(length));
      if (e->bind_data) {
        std::memcpy(e->bind_data, values[pictureColumn], length);
        e->bind_length = static_cast<int32_t>(length);
      } else {
        // The picture then goes as an ordinary value instead of the marker.
        eprintf("ERROR: Za malo pamieci na bind_data\n");
        ssDestroy(e);
        // Cleared before the statement is rebuilt, because that can throw and the handler would
        // otherwise free the element twice.
        e = nullptr;
        sql = insertStatement(call->table, columns, values, names, sizes, false, nullptr);
        e = pmx::newElement(sql.data(), sql.size(), nullptr, 0, 0, 0);
        if (!e) throw std::bad_alloc();
      }
    }
  } catch (const std::bad_alloc&) {
    ssDestroy(e);
    eprintf("FATAL ERROR: Brak pamieci!\n");
    return 1;
  }
  // Must come before ssPush, which takes the element over and may free it at once.
  dprintf("%s\n", e->sql_query);
  ssPush(call->ss, e);
  return 0;
}

extern "C" void ssPush(SyncStruct* queue, SQL_element* element) {
  if (!queue || !element) return;
  // A full queue frees the element and holds the caller for a second, so the pointer must not be
  // used after the call in either case.
  if (queue->count >= MAX_MAILBOX_LENGTH) {
    eprintf("ERROR: Maksymalna dlugosc kolejki.!\n");
    ssDestroy(element);
    kova::sleepMilliseconds(1000);
    return;
  }
  element->next = nullptr;
  // first and last are either both null or both set, so testing one is enough.
  if (queue->last)
    queue->last->next = element;
  else
    queue->first = element;
  queue->last = element;
  ++queue->count;
}

extern "C" SQL_element* ssPopDown(SyncStruct* queue) {
  if (!queue || !queue->first) return nullptr;
  SQL_element* e = queue->first;
  queue->first = e->next;
  // Without this the next push would link its element behind the one just removed.
  if (!queue->first) queue->last = nullptr;
  --queue->count;
  e->next = nullptr;
  return e;
}

// Does not follow next, so an element must be unlinked from its queue first.
extern "C" void ssDestroy(SQL_element* element) {
  if (!element) return;
  std::free(element->bind_data);
  std::free(element->sql_query);
  std::free(element);
}
