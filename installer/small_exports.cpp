/*
 * Holds the helpers the upgrade steps use to probe for a table and run SQL with an optional error
 * box, and two exported calls. getVersion opens its own connection and tries two places for the
 * version; testDll sets the error stream and prints what it was given.
 */
#include "installer/small_exports.h"

#include <cstdio>
#include <string>

#include "installer/query_helpers.h"
#include "platform/call_lock.h"
#include "platform/msgbox.h"
#include "shell/shell.h"

namespace {

using kova::installer::noPath;
using kova::installer::quoteLiteral;
using kova::installer::Result;
using kova::installer::text;

}  // namespace

bool isTable(DataBase* connection, QelString name) {
  // The name goes in as a quoted literal, so a'b is sent as 'a''b' and cannot end the string
  // early.
  std::string sql = "SELECT * FROM sqlite_master WHERE type='table' AND name=" + quoteLiteral(text(name)) + ";";
  Result res(connection);
  int rc = connection->getTable(QelString(sql.c_str()), &res.r);
  // iRow counts data rows without the row of column names, so a missing table gives 0.
  return rc == 0 && res.r.pszResult != nullptr && res.r.iRow >= 1;
}

namespace kova::installer {

void batchBox(const QelString& sql, const QelString& label, const QelString& error) {
  QelString box = QelString::format("%s\n%s\n %s\n", text(sql), text(label), text(error));
  kova::messageBox(text(box), "Error", kMbIconError);
}

}  // namespace kova::installer

bool insertSQL(DataBase* connection, QelString sql, QelString label, bool show) {
  QelString error = connection->insertSQL(sql);
  // The connection reports failure by its error text; a text of length 0 means the batch ran.
  if (error.length() == 0) return true;
  if (show) kova::installer::batchBox(sql, label, error);
  return false;
}

extern "C" KOVA_API int getVersion(char* buffer, char* folder, char* key) {
  kova::CallLock lock;
  if (buffer == nullptr || noPath(folder)) return -2;  // nowhere to put it, or no folder
  DataBase db(QelString::format("%s/KOVA.db", folder), QelString(key));
  static const char* const kQueries[] = {
      "SELECT value FROM Properties WHERE key='DataBase_version';",
      "SELECT version FROM config WHERE name='version';",
  };
  // The first query that yields a value wins. A database without a Properties table fails the
  // first query and is then read from config.
  for (const char* query : kQueries) {
    // Declared inside the loop and after db, so each result is freed before the next query and
    // before the connection goes.
    Result res(&db);
    int rc = db.getTable(QelString(query), &res.r);
    if (const char* version = res.firstCell(rc)) {
      for (const char* p = version; *p; ++p) *buffer++ = *p;
      return 0;
    }
  }
  return -2;
}

extern "C" KOVA_API int testDll(char* output, char* error) {
  kova::CallLock lock;
  // An empty path is treated like a null one and printed as NULL.
  const char* out = (output && *output) ? output : nullptr;
  const char* err = (error && *error) ? error : nullptr;
  setStreams(err);
  std::printf("##############################################\n");
  std::printf("setStreams\n");
  std::printf("output :%s\n", out ? out : "NULL");
  std::printf("error  :%s\n", err ? err : "NULL");
  std::fflush(stdout);
  return 1;
}
