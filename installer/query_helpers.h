// Small helpers the installer's own sources share for running queries on a
// DataBase. Internal: nothing here is exported.
#pragma once

#include <string>

#include "DataBase/DataBase.h"
#include "Util/QelString.h"
#include "Util/TextOf.h"

namespace kova::installer {

// The text of `s`; an empty text for a null string.
inline const char* text(const QelString& s) { return kova::textOf(s); }

// No path at all: a null or empty text. The interface refuses such a path,
// since the engine would take it as a temporary database and a folder built
// on it as the file-system root.
inline bool noPath(const char* p) { return p == nullptr || *p == '\0'; }
inline bool noPath(const QelString& p) { return noPath(text(p)); }

// A query result that is released on every way out, exceptions included.
class Result {
 public:
  explicit Result(DataBase* db) : db_(db) {}
  ~Result() { db_->FreeTable(r.pszResult); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // Runs `sql` into this result; true when the query succeeded.
  bool run(const std::string& sql) { return db_->getTable(QelString(sql.c_str()), &r) == 0; }

  // Cell `i` of the cell array (row 0 holds the column names).
  const char* cell(int i) const { return r.pszResult ? r.pszResult[i] : nullptr; }

  // The cell at `row`, `col` (row 0 holds the column names); null outside
  // the table.
  const char* cell(int row, int col) const {
    if (!r.pszResult || row > r.iRow || col >= r.iColumn) return nullptr;
    return r.pszResult[row * r.iColumn + col];
  }

  // The first cell of the first data row; null for an error (`rc` is the
  // query's code), an empty result or a NULL cell.
  const char* firstCell(int rc) const {
    if (rc != 0 || r.pszResult == nullptr || r.iRow < 1 || r.iColumn < 1) return nullptr;
    return r.pszResult[r.iColumn];
  }

  DataBase::ResultStruct r{nullptr, 0, 0};

 private:
  DataBase* db_;
};

// `s` between two `quote` characters, each `quote` inside doubled.
inline std::string quoted(const char* s, char quote) {
  std::string out(1, quote);
  for (; *s; ++s) {
    if (*s == quote) out += quote;
    out += *s;
  }
  out += quote;
  return out;
}

// `s` as an SQL string literal.
inline std::string quoteLiteral(const char* s) { return quoted(s, '\''); }

// `name` as an SQL identifier.
inline std::string quoteIdentifier(const char* name) { return quoted(name, '"'); }

}  // namespace kova::installer
