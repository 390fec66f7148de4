#include "sync/pmx.h"

#include <mysql.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "sync/common.h"
#include "sync/ftr.h"
#include "sync/guisql.h"
#include "sync/kovasql.h"
#include "sync/log.h"

char KovaSerial[256] = {0};
char MySqlSerial[256] = {0};

namespace {

// What the mirror's DumpInfo holds when its version or serial cannot be read.
enum class Probe { Value, Null, NoRow, Missing, Failed };

// Only a missing table (1146) or a table without a row may be written over;
// anything else (a lost connection, another error) is a failure.
Probe probe(MYSQL* c, const char* query) {
  if (mysql_query(c, query) != 0) return mysql_errno(c) == 1146 ? Probe::Missing : Probe::Failed;
  MYSQL_RES* r = mysql_store_result(c);
  // A select that succeeded but yields no result set means the fetch failed; an empty table gives
  // a result with no rows and stays NoRow.
  if (!r) return Probe::Failed;
  Probe p = Probe::NoRow;
  // SQL NULL arrives as a null pointer and an empty text as a zero first byte; both become Null.
  if (MYSQL_ROW row = mysql_fetch_row(r)) p = row[0] && row[0][0] ? Probe::Value : Probe::Null;
  mysql_free_result(r);
  return p;
}

bool samePosition(const pmx::Position& a, const pmx::Position& b) { return a.id == b.id && a.time == b.time; }

// One worker per process: the log, the level, gMutex, the serials and the
// saved MySQL block are process-wide. The gate guards the three values below
// and the opening and closing of `output`; it is a leaf (only the C runtime's
// file calls are made under it, never a box, never a file of a refused call).
std::mutex gWorkerGate;
bool gWorkerRunning = false;
kova::files::FileId gWorkerLog;
std::string gWorkerLogPath;

// The running worker's log as a refused call found it.
struct Running {
  kova::files::FileId log;
  std::string path;
};

// A call while a worker runs says why in its own log, appended, so nothing
// there is lost. Nothing goes into the running worker's log: that file is
// written at the worker's own offset, so a line added at its end would be
// overwritten by the worker's next lines and leave a fragment among them.
// Called outside the gate: a home that blocks (a hung network path) holds up
// only this call. A FIFO without a reader is not waited for, nor one whose
// pipe is full: the line is dropped.
void refuseSecondWorker(const char* path, const Running& running) {
  FILE* f = kova::files::openAppendNoWait(path);
  if (!f) return;
  if (kova::files::idOf(f) == running.log) {
    fclose(f);
    return;
  }
  const std::string line =
      "Error. KovaPipe juz pracuje w tym procesie (log: " + running.path + "); drugiego nie uruchomiono.\r\n";
  kova::files::writeAndClose(f, line.c_str());
}

enum class Start { Ours, Busy, NoLog };

Start claimWorker(const char* path, Running* running) {
  std::lock_guard<std::mutex> gate(gWorkerGate);
  if (gWorkerRunning) {
    running->log = gWorkerLog;
    running->path = gWorkerLogPath;
    return Start::Busy;
  }
  if (!pmx::openLog(path)) return Start::NoLog;
  gWorkerRunning = true;
  gWorkerLog = kova::files::idOf(output);
  gWorkerLogPath = path;
  return Start::Ours;
}

void releaseWorker() {
  std::lock_guard<std::mutex> gate(gWorkerGate);
  pmx::closeLog();
  gWorkerRunning = false;
}

}  // namespace

uint32_t PmxVersion(void) { return DLL_VERSION; }

uint32_t KovaPipe(void* param) {
  params_t* params = static_cast<params_t*>(param);
  if (!params) return static_cast<uint32_t>(kPipeNoLog);
  char path[sizeof params->home + 1];
  std::memcpy(path, params->home, sizeof params->home);
  path[sizeof params->home] = 0;
  Running running;
  Start start = claimWorker(path, &running);
  if (start == Start::Busy) {
    refuseSecondWorker(path, running);
    return static_cast<uint32_t>(kPipeBusy);
  }
  if (start == Start::NoLog) {
    char text[sizeof path + 64];
    std::snprintf(text, sizeof text, "Can't create log file: %s.", path);
    kova::messageBox(text, "ERROR - Can't start Kova-View", kMbOk);
    return static_cast<uint32_t>(kPipeNoLog);
  }
  dprintf("Stand alone compilation. %d\n", DLL_VERSION);

  HANDLE mutex = nullptr;
  sqlite3* station = nullptr;
  MYSQL mysql;
  std::memset(&mysql, 0, sizeof mysql);
  bool mysqlOpen = false;
  SyncStruct queue{};

  // Every exit releases what was taken; the orderly stop says so first.
  auto finish = [&](int32_t code) {
    if (code == kPipeStopped) aprintf("Wyjscie.\n");
    while (SQL_element* e = ssPopDown(&queue)) ssDestroy(e);
    if (station) KovaDisconnect(station);
    if (mysqlOpen) MySqlDisconnect(&mysql);
    gMutex = nullptr;
    pmx::closeMutex(&mutex);
    releaseWorker();
    return static_cast<uint32_t>(code);
  };

  if (Initialize(params, &mutex) != 0) {
    eprintf("Blad inicjalizacji.\n");
    return finish(kPipeNoMutex);
  }
  loglevel = params->logLevel;
  aprintf("GUISQL: %d\n", GUI_SQL_VERSION);
  aprintf("KOVASQL: od %d do %d\n", MIN_KOVA_VERSION, MAX_KOVA_VERSION);
  aprintf("LOG_LEVEL: %d\n", loglevel);
  aprintf("KOVASQL: %s\n", std::string(params->sqlite_plik, strnlen(params->sqlite_plik, sizeof params->sqlite_plik)).c_str());
  gMutex = &mutex;

  if (!KovaConnect(params, &station)) {
    station = nullptr;
    return finish(kPipeNoStation);
  }
  // Another process reading the station holds a file lock for a moment; a
  // statement waits for it instead of failing (a failed position write would
  // end a full synchronisation).
  sqlite3_busy_timeout(station, static_cast<int>(kova::settings::getInt(kova::settings::Id::PmxBusyWaitMs)));
  mysqlOpen = true;
  while (!MySqlConnect(params, &mysql)) {
    eprintf("Error. Nie mozna polaczyc sie z serwerem MySQL\nSleep 20s\n");
    kova::sleepMilliseconds(static_cast<int>(kova::settings::getInt(kova::settings::Id::PmxMysqlRetryMs)));
  }

  int kovaVersion = 0;
  if (!KovaGetDBVersion(station, &kovaVersion)) {
    eprintf("Error. Nie mo\xBFna odczytac wersji KovaSql\n");
    return finish(kPipeStopped);
  }
  dprintf("KovaVersion: %d\n", kovaVersion);
  if (kovaVersion < MIN_KOVA_VERSION || kovaVersion > MAX_KOVA_VERSION) {
    eprintf("Error libpmx.dll. Rozszerzenie KovaView nie jest w stanie wsp\xF3lpracowac z ta wersja kovaa.\n");
    kova::messageBox("Incompatible KovaView Extension", "ERROR", kMbOk);
    return finish(kPipeStopped);
  }
  // An empty serial would match an empty mirror serial and ask for the
  // initialisation at every start.
  KovaSerial[0] = 0;
  if (!KovaGetSerial(station, KovaSerial) || !KovaSerial[0]) {
    eprintf("Error. Brak numeru seryjnego kovasql\n");
    return finish(kPipeStopped);
  }

  int guiVersion = 0;
  if (!MySqlGetDBVersion(&mysql, &guiVersion)) {
    Probe p = probe(&mysql, "select dbVersion from DumpInfo");
    if (p != Probe::Missing && p != Probe::NoRow) return finish(kPipeStopped);
    eprintf("Error. Przestarzala wersja guisql - aktualizacja\n");
    if (!MySqlCreateDumpInfo(&mysql) || !MySqlSetSerial(&mysql, KovaSerial) ||
        !MySqlSetDBVersion(&mysql, GUI_SQL_VERSION))
      return finish(kPipeStopped);
    guiVersion = -1;
  }
  dprintf("MySQLversion: %d\n", guiVersion);
  if (guiVersion != GUI_SQL_VERSION) {
    dprintf("Warning: Wymagana aktualizacja guisql. Obecna wersja: %d\n", guiVersion);
    if (!FTR_RestructuryzeHoldTables(&mysql, station)) return finish(kPipeStopped);
    if (guiVersion == -1 && !MySqlSetSerial(&mysql, KovaSerial)) return finish(kPipeStopped);
    if (!MySqlSetDBVersion(&mysql, GUI_SQL_VERSION)) return finish(kPipeStopped);
    guiVersion = GUI_SQL_VERSION;
  }
  dprintf("GUI version: %d\n", guiVersion);

  MySqlSerial[0] = 0;
  bool emptySerial = false;
  if (MySqlGetSerial(&mysql, MySqlSerial)) {
    emptySerial = !MySqlSerial[0];
  } else {
    Probe p = probe(&mysql, "select dbSerial from DumpInfo");
    if (p != Probe::Null && p != Probe::NoRow) return finish(kPipeStopped);  // not read: nothing is written over
    emptySerial = true;
  }
  if (emptySerial) {
    dprintf("Warning: Brak numeru seryjnego. Pierwsze uruchomienie\n");
    int answer = kova::messageBox(
        "Kova-View jest nie zainicjowane.\nCzy zainicjowac? (Je\xBF" "eli w bazie byly jakies dane to zostana usuniete)",
        "Potwierdzenie", kMbYesNo | kMbIconQuestion);
    if (answer != kIdYes) return finish(kPipeStopped);
    if (!MySqlSetSerial(&mysql, KovaSerial) || !MySqlGetSerial(&mysql, MySqlSerial) || !FTR_ClearHolded(&mysql) ||
        !MySqlClearImportStatus(&mysql))
      return finish(kPipeStopped);
  }
  dprintf("GUISERIAL: OBTAINED: \n%s\n%s\n", MySqlSerial, KovaSerial);
  if (std::strncmp(MySqlSerial, KovaSerial, 128) != 0) {
    eprintf("Error. Bazy danych sa z innych instancji\n");
    return finish(kPipeStopped);
  }

  // Positions at the width of the columns that hold them.
  pmx::Position current, stationPos, dumpPoint;
  int got = pmx::mysqlGetStart(&mysql, &current);
  if (got == FIRST_TIME_RUN) {
    if (!pmx::getDumpPoint(station, &dumpPoint)) return finish(kPipeNoDumpPoint);
    if (!pmx::synchronize(station, &mysql, dumpPoint)) {
      eprintf("Synchronizacja przy pierwszym uruchomieniu nie powiodla sie.\n");
      return finish(kPipeSyncFailed);
    }
  } else if (got == 0) {
    return finish(kPipeNoPosition);
  }
  if (!pmx::getStart(station, &stationPos) || !pmx::mysqlGetStart(&mysql, &current)) return finish(kPipeNoStart);
  if (!samePosition(stationPos, current)) {
    eprintf("Warning 2: Mozliwe zgubione rekordy pomiedzy Mysql i Kovasql: %lld, %lld\n",
            static_cast<long long>(stationPos.id), static_cast<long long>(current.id));
    if (!pmx::getDumpPoint(station, &dumpPoint)) return finish(kPipeNoDumpPoint);
    if (!pmx::synchronize(station, &mysql, dumpPoint)) {
      eprintf("Ponowna synchronizacja przy uruchomieniu nie powiodla sie.\n");
      return finish(kPipeSyncFailed);
    }
    current = dumpPoint;
  }
  dprintf("Zaczynam odpytywanie od: %lld, %lld\n", static_cast<long long>(current.id),
          static_cast<long long>(current.time));

  // `flag` is written by the viewer at any time: read once per tick.
  for (;;) {
    dprintf("Poll tick.\n");
    if (output) fflush(output);
    kova::sleepMilliseconds(KOVA_SQL_POLL_TIME);
    if (__atomic_load_n(&params->flag, __ATOMIC_RELAXED) == 0) {
      dprintf("Odpytywanie wylaczane\n");
      continue;
    }
    if (!pmx::readChanges(station, &queue, current.id)) {
      eprintf("Warning 100: Nie mozna czytac ze Kovaa. (przerwa 10s)\n");
      kova::sleepMilliseconds(static_cast<int>(kova::settings::getInt(kova::settings::Id::PmxReadRetryMs)));
      continue;
    }
    switch (pmx::applyChanges(&mysql, station, &queue, &current, true)) {
      case pmx::Pass::Done:
        break;
      case pmx::Pass::Failed:
        eprintf("Warning 101: Pominieto zapytanie do mysql\n");
        break;
      case pmx::Pass::Stopped:
        // Going on would replay the next change again and again, or skip it.
        eprintf("Odpytywanie zatrzymane.\n");
        return finish(kPipeStopped);
    }
  }
}
