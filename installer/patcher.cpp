/*
 * Upgrades a database by reading its recorded version, turning it into a step number and running
 * the steps from there up to 7 in order. Steps work on one connection inside a transaction that is
 * committed or rolled back at the end. Step 2 is the exception: it takes the connection over, so
 * step 3 starts on a new one.
 */
#include "installer/patcher.h"

#include <memory>

#include "DataBase/DataBase.h"
#include "IO/QelPrintStream.h"
#include "installer/query_helpers.h"
#include "installer/rebuild_step.h"
#include "installer/update_steps.h"
#include "platform/call_lock.h"

namespace {

using kova::installer::text;

// The first step for a recorded version; 0 for none ("1.3" and anything else).
int firstStep(const char* version) {
  static const char* const kStarts[] = {"1.0a", "1.0b", "1.0c", "1.0d", "1.0e", "1.1", "1.2"};
  if (!version) return 0;
  QelString v(version);
  // The position gives the step: "1.0c" stands at index 2 and starts step 3. The bound must follow
  // the table's length.
  for (int i = 0; i < 7; ++i)
    if (v.equals(QelString(kStarts[i]))) return i + 1;
  return 0;
}

bool runStep(int step, DataBase* db, bool flag) {
  // Step 2 has no case because it needs ownership of the connection and the work folder; the
  // driver calls it directly.
  switch (step) {
    case 1: return updateDB_1(db);
    case 3: return updateDB_3(db);
    case 4: return updateDB_4(db, flag);
    case 5: return updateDB_5(db);
    case 6: return updateDB_6(db, flag);
    case 7: return updateDB_7(db);
  }
  return false;
}

}  // namespace

int patcher_(QelString folder, QelString workFolder, QelString key, bool flag) {
  kova::CallLock lock;
  if (kova::installer::noPath(folder) || kova::installer::noPath(workFolder)) return 0;
  QelString path = QelString::format("%s/KOVA.db", text(folder));
  // The one connection held at a time; an exception leaving here closes it,
  // which ends its transaction without a commit.
  std::unique_ptr<DataBase> db(new DataBase(path, key));

  int step;
  {
    DataBase::ResultStruct r{nullptr, 0, 0};
    int rc = db->getTable(QelString("SELECT version FROM config WHERE name='version';"), &r);
    if (rc == 0 && (r.pszResult == nullptr || r.iRow < 1)) {
      db->FreeTable(r.pszResult);
      return 1;
    }
    // With one column, iColumn is 1 and cell 1 is the first data cell. It is read before the
    // result is freed.
    step = rc == 0 ? firstStep(r.pszResult[r.iColumn]) : 0;
    db->FreeTable(r.pszResult);
  }
  if (step == 0) return 0;

  db->transaction(true);
  bool ok = true;
  // From "1.0e" this runs steps 5, 6 and 7.
  for (; step <= 7 && ok; ++step) {
    if (step == 2) {
      ok = updateDB_2(db.release(), workFolder);  // the step destroys it
    } else {
      if (step == 3) {
        // Closes the old connection before the new one opens. On a start at "1.0c" its transaction
        // is still empty, so nothing is lost.
        db.reset();
        db.reset(new DataBase(path, key));
        db->transaction(true);
      }
      ok = runStep(step, db.get(), flag);
    }
    if (!ok) QelPrintStream::println("patcher: step %d failed", step);
  }
  if (ok) {
    // Commits the steps since the last begin together: a failure in step 6 also undoes 3, 4 and 5.
    db->transaction(false);
  } else if (db) {
    // After a failed step 2 there is no connection left to roll back.
    db->insertSQL(QelString("ROLLBACK;"));
  }
  return 0;
}

extern "C" KOVA_API int patcher(char* folder, char* workFolder, char* key, int flag) {
  return patcher_(QelString(folder), QelString(workFolder), QelString(key), (flag & 0xFF) != 0);
}
