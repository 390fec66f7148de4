#include "installer/small_exports.h"

#include <cstdio>
#include <string>

#include "platform/msgbox.h"
#include "shell/shell.h"

namespace {

const char* text(const QelString& s) {
  const char* p = s.c_str();
  return p ? p : "";
}

// A query result that is released on every way out.
class Result {
 public:
  explicit Result(DataBase* db) : db_(db) {}
  ~Result() { db_->FreeTable(r.pszResult); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // The first cell of the first data row; null for an error, an empty result
  // or a NULL cell.
  const char* firstCell(int rc) const {
    if (rc != 0 || r.pszResult == nullptr || r.iRow < 1 || r.iColumn < 1) return nullptr;
    return r.pszResult[r.iColumn];
  }

  DataBase::ResultStruct r{nullptr, 0, 0};

 private:
  DataBase* db_;
};

// `s` as the body of an SQL string literal.
std::string quoteLiteral(const char* s) {
  std::string out = "'";
  for (; *s; ++s) {
    if (*s == '\'') out += '\'';
    out += *s;
  }
  out += '\'';
  return out;
}

}  // namespace

bool isTable(DataBase* connection, QelString name) {
  std::string sql = "SELECT * FROM sqlite_master WHERE type='table' AND name=" + quoteLiteral(text(name)) + ";";
  Result res(connection);
  int rc = connection->getTable(QelString(sql.c_str()), &res.r);
  return rc == 0 && res.r.pszResult != nullptr && res.r.iRow >= 1;
}

bool insertSQL(DataBase* connection, QelString sql, QelString label, bool show) {
  QelString error = connection->insertSQL(sql);
  if (error.length() == 0) return true;
  if (show) {
    QelString box = QelString::format("%s\n%s\n %s\n", text(sql), text(label), text(error));
    kova::messageBox(text(box), "Error", kMbIconError);
  }
  return false;
}

extern "C" KOVA_API int getVersion(char* buffer, char* folder, char* key) {
  if (buffer == nullptr) return -2;  // nowhere to put it
  DataBase db(QelString::format("%s/KOVA.db", folder ? folder : ""), QelString(key));
  static const char* const kQueries[] = {
      "SELECT value FROM Properties WHERE key='DataBase_version';",
      "SELECT version FROM config WHERE name='version';",
  };
  for (const char* query : kQueries) {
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
