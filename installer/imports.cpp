/*
 * Runs SQL scripts on a database through the in-process shell and turns the outcome into the codes
 * of the entry points. The script entry points take the call lock and end in runShell, which
 * checks both paths, builds the argument vector and starts the shell. Creation goes on only after
 * the shell returned 0: it opens the new database with the same key and runs the follow-up SQL
 * there. importDump and createFromDump take no CallLock here.
 */
#include "installer/imports.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "DataBase/DataBase.h"
#include "IO/cfile.h"
#include "Util/Date.h"
#include "installer/query_helpers.h"
#include "platform/call_lock.h"
#include "platform/settings.h"
#include "shell/shell.h"

namespace {

using kova::installer::noPath;
using kova::installer::text;

// The shell's argument vector; each entry is its own copy, all released
// when the run is over.
class ShellArgs {
 public:
  ShellArgs(const QelString& database, const QelString& script, const QelString& key) {
    QelString quoted = QelString::format("\"%s\"", text(script));
    const char* parts[kCount] = {"nic", "-key", text(key), "-read", text(quoted), text(database)};
    // The parts point into the arguments and the local quoted text, so they are copied before the
    // constructor returns and that text goes away.
    for (int i = 0; i < kCount; ++i) argv_[i] = copy(parts[i]);
    argv_[kCount] = nullptr;
  }
  ~ShellArgs() {
    for (int i = 0; i < kCount; ++i) delete[] argv_[i];
  }
  ShellArgs(const ShellArgs&) = delete;
  ShellArgs& operator=(const ShellArgs&) = delete;

  // Counts the six arguments without the closing null pointer; it must match the parts list, as it
  // is also the argument count given to the shell.
  static constexpr int kCount = 6;
  char** argv() { return argv_; }

 private:
  static char* copy(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* c = new char[n];
    std::memcpy(c, s, n);
    return c;
  }
  char* argv_[kCount + 1] = {};
};

// The shell builds ".read <path>" from the quoted path: these would change
// that command.
bool safeScriptPath(const QelString& script) {
  return std::strpbrk(text(script), "\"\r\n") == nullptr;
}

int runShell(const QelString& database, const QelString& script, const QelString& key, bool dump,
             bool goLines = true) {
  // The script is checked before the database, so a call with both paths empty gives -1, not 1.
  if (noPath(script) || !safeScriptPath(script)) return -1;
  if (noPath(database)) return 1;  // as a database that cannot be opened
  ShellArgs args(database, script, key);
  // A plain script runs with the shell's default behaviour; only a dump needs the options that
  // accept its own transaction frame.
  if (!dump) return DataBase::shellExe(ShellArgs::kCount, args.argv());
  kova::shell::RunOptions options;
  options.acceptDumpFrame = true;
  options.goLines = goLines;
  return kova::shell::executeMainWith(ShellArgs::kCount, args.argv(), options);
}

bool create(const QelString& database, const QelString& script, const QelString& key,
            const QelString& followUp, bool dump, bool goLines = true) {
  // Both 1 and -1 end the creation here, before the follow-up can touch a database that was not
  // filled.
  if (runShell(database, script, key, dump, goLines) != 0) return false;
  DataBase db;
  if (!db.Open(database, key)) return false;
  db.insertSQL(followUp);  // a failing follow-up does not undo the creation
  return true;
}

bool scriptMissing(const char* script) {
  // An empty file counts as missing too: a size of 0 is below 1.
  return script == nullptr || CFile::sizeFile(script) < 1;
}

}  // namespace

namespace kova::installer {

int importDump(QelString database, QelString script, QelString key) {
  return runShell(database, script, key, true);
}

bool createFromDump(QelString database, QelString script, QelString key, QelString followUp) {
  // The rebuild reads back its own dump, which never ends a statement by a go
  // line: a view's division alone on a line must stay text.
  return create(database, script, key, followUp, true, false);
}

QelString stationKey() {
  std::string k = kova::settings::get(kova::settings::Id::StationKey);
  return QelString(k.c_str());
}

}  // namespace kova::installer

int importFile_(QelString database, QelString script, QelString key) {
  // patch, importData0 and importData already hold this lock when they call here, so the same
  // thread must be able to take it again.
  kova::CallLock lock;
  return runShell(database, script, key, false);
}

bool createDB_(QelString database, QelString script, QelString key, QelString followUp, QelString, int,
               int) {
  kova::CallLock lock;
  return create(database, script, key, followUp, false);
}

QelString getFirstEventSQL_(int, int) {
  kova::CallLock lock;
  Date now(QelString("now"));
  QelString t = now.toString(0);
  return QelString::format(
      "INSERT INTO 'Zdarzenie' VALUES(NULL, 0, '%s', 0, 0, 8, 'KOVA-2', 18, '0000-00-00 00:00:00', '', 2, "
      "'', '', '', '', '00', '5', '', '', '%s');",
      text(t), text(t));
}

extern "C" KOVA_API int patch(char* folder, char* key, char* script) {
  kova::CallLock lock;
  if (noPath(folder)) return 0;
  QelString database = QelString::format("%s/KOVA.db", folder);
  // Success is 2 here; 1 and -1 from the import both become 0, as does a missing folder.
  return importFile_(database, QelString(script), QelString(key)) == 0 ? 2 : 0;
}

extern "C" KOVA_API int importData0(char* script, char* database, char*) {
  kova::CallLock lock;
  if (scriptMissing(script)) return 11;
  // Hands on the import's own code, so 0 is success here, while importData reports the same
  // success as 2.
  return importFile_(QelString(database), QelString(script), kova::installer::stationKey());
}

extern "C" KOVA_API int importData(char* script, char* database) {
  kova::CallLock lock;
  if (scriptMissing(script)) return 11;
  return importFile_(QelString(database), QelString(script), kova::installer::stationKey()) == 0 ? 2 : 0;
}

extern "C" KOVA_API int createDataBase0(int, char* script, char* database, char*) {
  kova::CallLock lock;
  QelString followUp = getFirstEventSQL_(0, 0);
  bool ok = createDB_(QelString(database), QelString(script), kova::installer::stationKey(), followUp,
                      QelString(""), -1, -1);
  // The codes run the other way round from importData: 0 is success and 2 is failure.
  return ok ? 0 : 2;
}
