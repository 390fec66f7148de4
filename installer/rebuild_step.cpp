#include "installer/rebuild_step.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IO/cfile.h"
#include "installer/imports.h"
#include "installer/query_helpers.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "storage/common/file_layer.h"

namespace {

constexpr size_t kChunk = 1500;

using kova::installer::quoteIdentifier;
using kova::installer::Result;
using kova::installer::text;

void (*gStageHook)(const char*) = nullptr;

void stage(const char* name) {
  if (gStageHook) gStageHook(name);
}

// How long another process seen with the file open may take to let go. A
// program the host starts holds copies of our descriptors from its fork to
// its exec, which closes them; that is no user of the file.
constexpr int kHolderGraceMs = 1500;

// Someone besides the step's own connection holds the file: another process,
// or another connection of this one (main or attached). Replacing the file
// would leave them on the old one, where whatever they write is lost.
bool heldByOthers(const QelString& fileName) {
  return kova::storage::openDatabaseFiles(text(fileName)) > 1 ||
         kova::files::openedElsewhere(text(fileName), kHolderGraceMs);
}

void box(const char* label) { kova::messageBox(label, "Error", kMbIconError); }

// Files that must not outlive the call, whatever way it ends.
struct Leftovers {
  std::vector<std::string> paths;
  ~Leftovers() {
    for (const std::string& p : paths) std::remove(p.c_str());
  }
};

void removeDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

class Closer {
 public:
  explicit Closer(FILE* f) : f_(f) {}
  ~Closer() {
    if (f_) std::fclose(f_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  FILE* get() const { return f_; }
  bool close() {
    FILE* f = f_;
    f_ = nullptr;
    return f && std::fclose(f) == 0;
  }

 private:
  FILE* f_;
};

// Every table with its row count, in name order; false when a query failed.
// The engine's statistics are left out: they are not data, and re-creating
// them may add the engine's own rows.
bool tableCounts(DataBase* db, std::vector<std::pair<std::string, std::string>>& out) {
  Result names(db);
  if (!names.run("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_stat%' "
                 "ESCAPE '\\' ORDER BY name;"))
    return false;
  for (int row = 1; row <= names.r.iRow; ++row) {
    const char* name = names.cell(row, 0);
    if (!name) return false;
    Result count(db);
    if (!count.run("SELECT count(*) FROM " + quoteIdentifier(name) + ";") || !count.cell(1, 0)) return false;
    out.emplace_back(name, count.cell(1, 0));
  }
  return true;
}

// A name of the old database as the converted dump spells it.
bool convertedName(std::string& name) {
  std::u16string wide;
  return kova::codepage::toUtf16(852, name.data(), name.size(), wide) &&
         kova::codepage::fromUtf16(kova::codepage::kUtf8, wide.data(), wide.size(), name);
}

// The new database is whole: sound, the same tables (by their converted
// names) with the same row counts as the old one, at "1.0c".
bool verified(DataBase* old, const QelString& path, const QelString& key) {
  std::vector<std::pair<std::string, std::string>> before, after;
  if (!tableCounts(old, before)) return false;
  for (auto& table : before)
    if (!convertedName(table.first)) return false;
  std::sort(before.begin(), before.end());
  DataBase fresh;
  if (!fresh.Open(path, key)) return false;
  {
    Result check(&fresh);
    const char* ok = check.run("PRAGMA integrity_check;") ? check.cell(1, 0) : nullptr;
    if (!ok || std::strcmp(ok, "ok") != 0 || check.r.iRow != 1) return false;
  }
  {
    Result version(&fresh);
    const char* v = version.run("SELECT version FROM config WHERE name='version';") ? version.cell(1, 0) : nullptr;
    if (!v || std::strcmp(v, "1.0c") != 0) return false;
  }
  if (!tableCounts(&fresh, after)) return false;
  std::sort(after.begin(), after.end());
  return before == after;
}

}  // namespace

namespace kova::installer {

void setRebuildStageHook(void (*hook)(const char* stage)) { gStageHook = hook; }

bool convertDump(FILE* in, FILE* out, long size) {
  char chunk[kChunk];
  std::u16string wide;
  std::string utf8;
  wide.reserve(kChunk);
  utf8.reserve(3 * kChunk);
  long left = size;
  while (left > 0 && !std::feof(in)) {
    size_t n = left < static_cast<long>(kChunk) ? static_cast<size_t>(left) : kChunk;
    size_t got = std::fread(chunk, 1, n, in);
    if (got != n) return false;  // the dump is shorter than it was a moment ago
    left -= static_cast<long>(n);
    if (!kova::codepage::toUtf16(852, chunk, n, wide)) return false;
    if (!kova::codepage::fromUtf16(kova::codepage::kUtf8, wide.data(), wide.size(), utf8)) return false;
    if (std::fwrite(utf8.data(), 1, utf8.size(), out) != utf8.size()) return false;
  }
  return true;
}

}  // namespace kova::installer

bool updateDB_2(DataBase* connection, QelString workFolder) {
  std::unique_ptr<DataBase> db(connection);
  if (kova::installer::noPath(workFolder)) {  // its dumps would go to, and be removed from, the root
    db->transaction(false);
    box("Update 2: 0x01");
    return false;
  }
  QelString dumpPath = QelString::format("%s/dx200", text(workFolder));
  QelString convertedPath = dumpPath + QelString("8");
  Leftovers leftovers;
  leftovers.paths = {text(dumpPath), text(convertedPath)};

  // Everything the chain did so far stays, whatever happens here.
  db->transaction(false);

  const QelString fileName = db->getFileName();
  const QelString key = db->getKey();

  // Nobody may change or use the file until it is replaced: the engine's
  // exclusive lock keeps out every connection, and whoever holds it open
  // otherwise is seen through the system or the storage layer.
  if (heldByOthers(fileName) || !db->insertSQL(QelString("BEGIN EXCLUSIVE;")).equals(QelString(""))) {
    box("Update 2: 0x02");
    return false;
  }

  // A dump that is not whole is never used.
  if (!db->dump(dumpPath, 0600)) {
    box("Update 2: 0x01");
    return false;
  }
  stage("dumped");
  {
    Closer in(std::fopen(text(dumpPath), "rb"));
    Closer out(in.get() ? kova::files::openPrivate(text(convertedPath)) : nullptr);
    if (!in.get() || !out.get()) {
      box("Update 2: 0x01");
      return false;
    }
    int size = CFile::sizeFile(text(dumpPath));
    bool converted = kova::installer::convertDump(in.get(), out.get(), size > 0 ? size : 0);
    if (!out.close() || !converted) {
      box("Update 2: 0x01");
      return false;
    }
  }
  stage("converted");

  // The new database is built beside the old one under a name the storage
  // layer scrambles like any station database.
  const std::string newPath = std::string(text(fileName)) + "-rebuild.db";
  removeDatabaseFiles(newPath);
  leftovers.paths.push_back(newPath);
  leftovers.paths.push_back(newPath + "-journal");
  stage("importing");
  QelString followUp("UPDATE config set value='2007-01-26 12:00:00', version='1.0c' WHERE name='version';\n");
  if (!kova::installer::createFromDump(QelString(newPath.c_str()), convertedPath, key, followUp) ||
      !verified(db.get(), QelString(newPath.c_str()), key)) {
    box("Update 2: 0x03");
    return false;
  }
  // The dumps are done with: a run stopped after the rename, when the chain
  // goes on from "1.0c" without this step, must not leave them behind.
  std::remove(text(dumpPath));
  std::remove(text(convertedPath));
  stage("verified");

  if (heldByOthers(fileName) || !kova::files::replace(newPath.c_str(), text(fileName))) {
    box("Update 2: 0x02");
    return false;
  }
  stage("renamed");
  return true;  // the old file's last connection closes with `db`
}
