// Host threads in the installer interface at once. Entry points that open
// databases or run the shell are serialised, so each thread gets what it gets
// when the calls run one after the other; the storage layer's key and list of
// connections stand keyed opens and closes in any threads; and a host that
// holds its DataBase's lock, or whose box handler calls back in, never hangs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataBase/DataBase.h"
#include "host.h"
#include "installer/small_exports.h"
#include "installer/update_steps.h"
#include "test_util.h"

using host::c;
using host::query;

// The waits below watch how many callers are inside a DataBase's lock.
struct DataBaseTestAccess {
  static int countLock(DataBase& d) { return d.countLock; }
};

namespace {

const char kKey[] = "StationKey1";

std::mutex boxMutex;
int boxCount = 0;

int countBox(const char*, const char*, unsigned) {
  std::lock_guard<std::mutex> g(boxMutex);
  ++boxCount;
  return 1;
}

void countBoxesFromZero() {
  {
    std::lock_guard<std::mutex> g(boxMutex);
    boxCount = 0;
  }
  KovaSetMessageBoxHandler(countBox);
}

// What one station's life gives: creation, an import, the upgrade and the
// version query, each entry point's result and what the database then holds.
std::string stationRun(const std::string& name) {
  std::string folder = "st-" + name, work = "work-" + name, db = folder + "/KOVA.db";
  mkdir(folder.c_str(), 0700);
  mkdir(work.c_str(), 0700);
  std::string out;
  out += "create " + std::to_string(createDataBase0(
                         0, c(kovatest::sourcePath("installer/sample/station-1.0a.sql")), c(db), nullptr));
  out += " import " + std::to_string(importData(c("rows.sql"), c(db)));
  out += " upgrade " + std::to_string(patcher(c(folder), c(work), c(kKey), 0));
  char buffer[16] = {};
  out += " version " + std::to_string(getVersion(buffer, c(folder), c(kKey))) + " " + buffer;
  out += " rows " + query(db, kKey, "SELECT count(*) FROM Extra;")[0][0];
  return out;
}

// A station "<folder>/KOVA.db" whose version query needs no failing query:
// Properties says "1.3"; config (at "1.0c") and t are there for the steps.
void makeStation(const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  host::exec(folder + "/KOVA.db", kKey,
             "CREATE TABLE Properties(key TEXT, value TEXT);"
             "INSERT INTO Properties VALUES('DataBase_version', '1.3');"
             "CREATE TABLE config(name TEXT PRIMARY KEY, version TEXT, value TEXT);"
             "INSERT INTO config VALUES('version', '1.0c', '2007-01-01 00:00:00');"
             "CREATE TABLE t(x);");
}

std::string version(const char* folder) {
  char buffer[16] = {};
  int rc = getVersion(buffer, c(folder), c(kKey));
  return std::to_string(rc) + " " + buffer;
}

// Runs `scenario` on a thread of its own and waits at most `limit` for it
// (each scenario takes well under a second alone). One still running then is
// taken for a deadlock: the process ends at once with a message, well before
// the test's own time limit (tests/installer/CMakeLists.txt).
void withDeadline(const char* what, std::function<void()> scenario,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::packaged_task<void()> task(std::move(scenario));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still running after %d s, taken for a deadlock\n", what,
                 static_cast<int>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

// Waits until `ready` holds; the scenario's deadline bounds the wait.
void waitUntil(const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(InstallerThreads, TwoThreadsGetWhatOneAfterTheOtherGives) {
  countBoxesFromZero();
  KovaSetSetting("STATION_KEY", kKey);
  kovatest::writeFile("rows.sql",
                      "CREATE TABLE Extra(x);\nINSERT INTO Extra VALUES(1);\nINSERT INTO Extra VALUES(2);\n");
  testing::internal::CaptureStdout();
  const std::string serial = stationRun("serial");
  char fixedVersion[16] = {};
  const int fixedResult = getVersion(fixedVersion, c("st-serial"), c(kKey));

  constexpr int kRounds = 4;
  std::vector<std::string> got[2];
  std::vector<std::string> versions;
  std::thread stations[2];
  for (int t = 0; t < 2; ++t)
    stations[t] = std::thread([t, &got] {
      for (int r = 0; r < kRounds; ++r) got[t].push_back(stationRun(std::to_string(t) + "-" + std::to_string(r)));
    });
  std::thread reader([&versions] {
    for (int i = 0; i < 40; ++i) {
      char buffer[16] = {};
      versions.push_back(std::to_string(getVersion(buffer, c("st-serial"), c(kKey))) + " " + buffer);
    }
  });
  for (std::thread& s : stations) s.join();
  reader.join();
  testing::internal::GetCapturedStdout();
  KovaSetMessageBoxHandler(nullptr);

  EXPECT_EQ(serial, "create 0 import 2 upgrade 0 version 0 1.3 rows 2");
  for (int t = 0; t < 2; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(got[t][r], serial) << "thread " << t << " round " << r;
  const std::string fixed = std::to_string(fixedResult) + " " + fixedVersion;
  EXPECT_EQ(fixed, "0 1.3");
  for (const std::string& v : versions) EXPECT_EQ(v, fixed);
  EXPECT_EQ(codeBuf, nullptr);
}

// A host thread that opens, queries and closes a station itself while another
// asks the version of a second one: the same key, so nobody is refused, no
// connection is lost and the key stays while anyone uses it.
TEST(InstallerThreads, KeyedOpensBesideVersionQueriesAllSucceed) {
  countBoxesFromZero();
  makeStation("open-a");
  makeStation("open-b");
  constexpr int kOpens = 2000, kVersions = 500;
  std::vector<std::string> openFailures, versionFailures;
  testing::internal::CaptureStdout();
  withDeadline("keyed opens beside getVersion", [&] {
    std::thread opener([&] {
      for (int i = 0; i < kOpens; ++i) {
        sqlite3* db = nullptr;
        std::string failure;
        int rc = host::keyedOpen("open-a/KOVA.db", &db, kKey);
        if (rc != SQLITE_OK) {
          failure = "open " + std::to_string(rc) + " " + (db ? sqlite3_errmsg(db) : "");
        } else {
          rc = sqlite3_exec(db, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
          if (rc != SQLITE_OK) failure = "query " + std::to_string(rc) + " " + sqlite3_errmsg(db);
        }
        if ((rc = sqlite3_close(db)) != SQLITE_OK) failure += " close " + std::to_string(rc);
        if (!failure.empty()) openFailures.push_back(std::to_string(i) + ": " + failure);
      }
    });
    for (int i = 0; i < kVersions; ++i) {
      std::string v = version("open-b");
      if (v != "0 1.3") versionFailures.push_back(std::to_string(i) + ": " + v);
    }
    opener.join();
  }, std::chrono::seconds(45));
  testing::internal::GetCapturedStdout();
  KovaSetMessageBoxHandler(nullptr);

  EXPECT_TRUE(openFailures.empty()) << openFailures.size() << " failed, first " << openFailures[0];
  EXPECT_TRUE(versionFailures.empty()) << versionFailures.size() << " failed, first " << versionFailures[0];
  EXPECT_EQ(boxCount, 0);
  EXPECT_EQ(codeBuf, nullptr);
}

// Scrambled dump records written while another thread's close releases the
// key: each record is the text under the key, or, in a moment with no key in
// force, the text as it is; never bytes of a key already freed.
TEST(InstallerThreads, ScrambledRecordsBesideTheLastClose) {
  makeStation("rec");
  const std::string text(3000, 'x');
  std::string scrambled = text;
  const size_t l = std::strlen(kKey);
  for (size_t i = 0; i < text.size(); ++i)
    scrambled[i] = static_cast<char>(text[i] ^ ((kKey[l - 1 - i % l] << 2) & 0xFF));
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  int records = 0;
  testing::internal::CaptureStdout();
  withDeadline("records beside closes", [&] {
    std::atomic<bool> closing{true};
    std::thread opener([&] {
      for (int i = 0; i < 500; ++i) {
        sqlite3* db = nullptr;
        host::keyedOpen("rec/KOVA.db", &db, kKey);
        sqlite3_close(db);
      }
      closing = false;
    });
    for (; closing || records < 100; ++records) fprintfx(out, text.c_str());
    opener.join();
  });
  testing::internal::GetCapturedStdout();

  std::rewind(out);
  int plain = 0, keyed = 0, other = 0;
  std::string body(text.size(), '\0');
  unsigned char head[4];
  for (int r = 0; r < records; ++r) {
    ASSERT_EQ(std::fread(head, 1, 4, out), 4u);
    ASSERT_EQ((size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3]), text.size());
    ASSERT_EQ(std::fread(&body[0], 1, body.size(), out), body.size());
    if (body == scrambled) ++keyed;
    else if (body == text) ++plain;
    else ++other;
  }
  std::fclose(out);
  EXPECT_EQ(other, 0) << plain << " plain, " << keyed << " keyed";
  EXPECT_EQ(codeBuf, nullptr);
}

// The host holds its DataBase's lock and calls an entry point that works on
// that database, while another thread waits inside insertSQL for the same
// lock. Each call then does what it does alone.
TEST(InstallerThreads, HostHoldingItsDatabaseLockCallsIn) {
  countBoxesFromZero();
  struct Case {
    const char* name;
    std::function<bool(DataBase*)> call;
  } cases[] = {
      {"isTable", [](DataBase* db) { return isTable(db, QelString("t")); }},
      {"insertSQL",
       [](DataBase* db) { return insertSQL(db, QelString("INSERT INTO t VALUES(2);"), QelString("B"), true); }},
      {"updateDB_3", [](DataBase* db) { return updateDB_3(db); }},
  };
  testing::internal::CaptureStdout();
  int round = 0;
  for (const Case& k : cases) {
    const std::string folder = "lock-" + std::to_string(round++);
    makeStation(folder);
    DataBase db(QelString((folder + "/KOVA.db").c_str()), QelString(kKey));
    bool inserted = false, called = false;
    withDeadline(k.name, [&] {
      db.lock();
      std::thread other(
          [&] { inserted = insertSQL(&db, QelString("INSERT INTO t VALUES(1);"), QelString("A"), true); });
      waitUntil([&] { return DataBaseTestAccess::countLock(db) >= 2; });  // the other thread waits for us
      called = k.call(&db);
      db.unlock();
      other.join();
    });
    EXPECT_TRUE(called) << k.name;
    EXPECT_TRUE(inserted) << k.name;
    EXPECT_EQ(query(folder + "/KOVA.db", kKey, "SELECT count(*) FROM t WHERE x=1;")[0][0], "1") << k.name;
  }
  testing::internal::GetCapturedStdout();
  KovaSetMessageBoxHandler(nullptr);
  EXPECT_EQ(boxCount, 0);
}

namespace {

// A box handler that, on the first box of one thread, runs an action there.
struct BoxCallback {
  static std::thread::id thread;
  static std::function<void()> action;
  static std::atomic<bool> ran;

  static int handler(const char*, const char*, unsigned) {
    if (std::this_thread::get_id() == thread && !ran.exchange(true)) action();
    return 1;
  }
};
std::thread::id BoxCallback::thread;
std::function<void()> BoxCallback::action;
std::atomic<bool> BoxCallback::ran{false};

}  // namespace

// A query fails on thread B, and B's box handler calls back into the
// interface while thread A wants the same database: the handler runs with
// B's database lock released, so neither waits for the other.
TEST(InstallerThreads, BoxHandlerCallsBackWhileAnotherThreadWantsTheDatabase) {
  makeStation("box-a");
  makeStation("box-b");
  DataBase db(QelString("box-a/KOVA.db"), QelString(kKey));
  struct Case {
    const char* name;
    std::function<std::string()> handlerCall;  // run inside the box handler
    const char* want;
  } cases[] = {
      // A is inside insertSQL(&db) (or done with it) when the handler asks
      // the version of another station.
      {"getVersion beside insertSQL", [] { return version("box-b"); }, "0 1.3"},
      // The handler waits for a thread that queries the database whose
      // query failed.
      {"handler waits for isTable", [&db] {
         bool found = false;
         std::thread([&] { found = isTable(&db, QelString("t")); }).join();
         return std::string(found ? "found" : "not found");
       }, "found"},
  };
  testing::internal::CaptureStdout();
  for (const Case& k : cases) {
    std::atomic<bool> boxShown{false}, otherDone{false};
    std::string handlerGot;
    bool inserted = false;
    int rc = 0;
    withDeadline(k.name, [&] {
      BoxCallback::thread = std::this_thread::get_id();
      BoxCallback::ran = false;
      BoxCallback::action = [&] {
        boxShown = true;
        // Before the fix A waited here for the lock the box held.
        waitUntil([&] { return otherDone || DataBaseTestAccess::countLock(db) >= 2; });
        handlerGot = k.handlerCall();
      };
      KovaSetMessageBoxHandler(BoxCallback::handler);
      std::thread other([&] {
        waitUntil([&] { return boxShown.load(); });
        inserted = insertSQL(&db, QelString("INSERT INTO t VALUES(1);"), QelString("A"), true);
        otherDone = true;
      });
      DataBase::ResultStruct r{nullptr, 0, 0};
      rc = db.getTable(QelString("SELECT * FROM missing;"), &r);
      db.FreeTable(r.pszResult);
      other.join();
    });
    KovaSetMessageBoxHandler(nullptr);
    EXPECT_NE(rc, 0) << k.name;
    EXPECT_TRUE(BoxCallback::ran) << k.name;
    EXPECT_EQ(handlerGot, k.want) << k.name;
    EXPECT_TRUE(inserted) << k.name;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(query("box-a/KOVA.db", kKey, "SELECT count(*) FROM t WHERE x=1;")[0][0], "2");
}

namespace {

// The state field of a thread of this process in /proc: 'S' while it sleeps,
// for instance waiting for a lock.
char threadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

// A box shown under the call lock (getVersion of a station without
// Properties) while another host thread holds its DataBase's lock and waits in
// getVersion for the call lock. The handler may call what takes no lock that
// a host may hold across a serialised call: each of these calls returns, and
// the waiting thread's call runs after the box's. (Taking the held DataBase's
// lock here, by isTable or any of its methods, would wait for ever.)
TEST(InstallerThreads, BoxUnderTheCallLockWhileAHostHoldsItsDatabaseAndWaits) {
  makeStation("held");
  makeStation("other");
  makeStation("own");
  mkdir("nover", 0700);
  host::exec("nover/KOVA.db", kKey,
             "CREATE TABLE config(name TEXT PRIMARY KEY, version TEXT, value TEXT);"
             "INSERT INTO config VALUES('version', '1.0c', '2007-01-01 00:00:00');");
  DataBase held(QelString("held/KOVA.db"), QelString(kKey));
  struct Case {
    const char* name;
    std::function<std::string()> handlerCall;  // run inside the box handler
    const char* want;
  } cases[] = {
      {"a serialised entry point on the handler's thread", [] { return version("other"); }, "0 1.3"},
      {"isTable and insertSQL on a DataBase of the handler's own", [] {
         DataBase own(QelString("own/KOVA.db"), QelString(kKey));
         bool inserted = insertSQL(&own, QelString("INSERT INTO t VALUES(7);"), QelString("H"), true);
         return std::string(inserted && isTable(&own, QelString("t")) ? "done" : "failed");
       }, "done"},
      {"a keyed open, a query and the close", [] {
         sqlite3* db = nullptr;
         int open = host::keyedOpen("own/KOVA.db", &db, kKey);
         int query = sqlite3_exec(db, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
         return std::to_string(open) + " " + std::to_string(query) + " " + std::to_string(sqlite3_close(db));
       }, "0 0 0"},
      {"xorcode, fprintfx and a setting", [] {
         unsigned char bytes[4] = {1, 2, 3, 4};
         xorcode(bytes, 4, bytes);  // the key of getVersion's connection
         FILE* out = std::tmpfile();
         fprintfx(out, "SELECT 1;");
         long written = std::ftell(out);
         std::fclose(out);
         return std::to_string(written) + " " + std::to_string(KovaSetSetting("CRITICAL_WAIT_MS", "1800000"));
       }, "13 1"},
  };
  testing::internal::CaptureStdout();
  for (const Case& k : cases) {
    std::atomic<bool> holding{false}, boxShown{false}, calling{false}, handlerDone{false};
    std::atomic<bool> waitedForTheBox{false};
    std::atomic<pid_t> holderTid{0};
    std::string handlerGot, heldVersion, boxVersion;
    withDeadline(k.name, [&] {
      BoxCallback::thread = std::this_thread::get_id();
      BoxCallback::ran = false;
      BoxCallback::action = [&] {
        boxShown = true;
        // The holder is asleep in getVersion, waiting for the lock we hold.
        waitUntil([&] { return calling && threadState(holderTid) == 'S'; });
        handlerGot = k.handlerCall();
        handlerDone = true;
      };
      KovaSetMessageBoxHandler(BoxCallback::handler);
      std::thread holder([&] {
        holderTid = static_cast<pid_t>(syscall(SYS_gettid));
        held.lock();
        holding = true;
        waitUntil([&] { return boxShown.load(); });
        calling = true;
        heldVersion = version("other");
        waitedForTheBox = handlerDone.load();
        held.unlock();
      });
      waitUntil([&] { return holding.load(); });
      boxVersion = version("nover");
      holder.join();
    });
    KovaSetMessageBoxHandler(nullptr);
    EXPECT_TRUE(BoxCallback::ran) << k.name;
    EXPECT_EQ(handlerGot, k.want) << k.name;
    EXPECT_EQ(boxVersion, "0 1.0c") << k.name;
    EXPECT_EQ(heldVersion, "0 1.3") << k.name;
    EXPECT_TRUE(waitedForTheBox) << k.name;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(isTable(&held, QelString("t")));
  EXPECT_EQ(query("own/KOVA.db", kKey, "SELECT count(*) FROM t WHERE x=7;")[0][0], "1");
}
