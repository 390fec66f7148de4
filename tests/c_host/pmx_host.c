/* A viewer in C: kova/pmx.h beside <sqlite3.h>, built as C99 and linked
   against libpmx.so. It checks the parameter block's layout, starts the
   worker where its log cannot be made, and calls a few of the worker's own
   exports (mutex, queue, the keyed open and the key stream) without MySQL. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <sqlite3.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kova/pmx.h"

static int boxes;
static char lastText[8192], lastCaption[256];

static int onBox(const char* text, const char* caption, unsigned style) {
  ++boxes;
  snprintf(lastText, sizeof lastText, "%s", text);
  snprintf(lastCaption, sizeof lastCaption, "%s", caption);
  return (style & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

int main(void) {
  static params_t params; /* the viewer's block: zeroed, stays in place */

  CHECK(PmxVersion() == DLL_VERSION);
  CHECK(sizeof(params_t) == 4876);
  CHECK(offsetof(params_t, key) == 512 && offsetof(params_t, host) == 576);
  CHECK(offsetof(params_t, user) == 591 && offsetof(params_t, pass) == 655);
  CHECK(offsetof(params_t, dbname) == 719 && offsetof(params_t, dbport) == 744);
  CHECK(offsetof(params_t, mutex_name) == 748 && offsetof(params_t, flag) == 772);
  CHECK(offsetof(params_t, logLevel) == 776 && offsetof(params_t, home) == 780);

  KovaSetMessageBoxHandler(onBox);
  CHECK(KovaSetSetting("PMX_MUTEX_WAIT_MS", "50") == 1);
  CHECK(KovaSetSetting("PMX_MUTEX_WAIT_MS", "soon") == 0);

  /* A log in a folder that does not exist: the box, then kPipeNoLog. */
  strcpy(params.home, "no-such-folder/pmx.log");
  CHECK(KovaPipe(&params) == (uint32_t)kPipeNoLog);
  CHECK(boxes == 1);
  CHECK(strcmp(lastText, "Can't create log file: no-such-folder/pmx.log.") == 0);
  CHECK(strcmp(lastCaption, "ERROR - Can't start Kova-View") == 0);

  { /* the station mutex: no export closes a handle of Initialize, so only
       the empty one here */
    HANDLE none = NULL;
    CHECK(Lock(&none) == kLockFailed && Lock(NULL) == kLockFailed);
    CHECK(Unlock(&none) == 1);
  }

  { /* the statement queue takes a host's malloc'd element */
    SyncStruct queue;
    SQL_element* e = (SQL_element*)calloc(1, sizeof *e);
    char* replaced = MySqlStrReplace("insert into t values(?)", "?", "1");
    memset(&queue, 0, sizeof queue);
    CHECK(e != NULL && replaced != NULL);
    if (!e || !replaced) return 1;
    CHECK(strcmp(replaced, "insert into t values(1)") == 0);
    e->sql_query = replaced;
    ssPush(&queue, e);
    CHECK(queue.count == 1 && queue.first == e);
    CHECK(ssPopDown(&queue) == e && ssPopDown(&queue) == NULL);
    ssDestroy(e);
  }

  CHECK(checkNumeric("000") == 1 && checkNumeric("") == 1 && checkNumeric("01") == 0);
  CHECK(strcmp(gCleanableTables[0], "Abonent") == 0 && gCleanableTables[5][0] == 0);
  CHECK(strcmp(gHoldTables[0], "Zdarzenie") == 0 && gHoldTables[3][0] == 0);

  { /* the keyed open: the file's first 16 bytes, unscrambled, are the magic */
    const char key[] = "HostViewerKey";
    void* lib = dlopen("libpmx.so", RTLD_NOW | RTLD_NOLOAD);
    KovaKeyedOpen keyedOpen = NULL;
    sqlite3* db = NULL;
    unsigned char head[16], plain[16];
    FILE* f;
    CHECK(lib != NULL);
    if (!lib) return 1;
    *(void**)&keyedOpen = dlsym(lib, "sqlite3_open");
    CHECK(keyedOpen != NULL);
    if (!keyedOpen) return 1;
    CHECK(keyedOpen("st.db", &db, key) == SQLITE_OK);
    CHECK(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);", NULL, NULL, NULL) == SQLITE_OK);
    CHECK(sqlite3_close(db) == SQLITE_OK);
    f = fopen("st.db", "rb");
    CHECK(f != NULL && fread(head, 1, sizeof head, f) == sizeof head);
    if (f) fclose(f);
    xorcode(head, (int)sizeof head, plain, key);
    CHECK(memcmp(plain, "Norvo KovaSQL 3", 16) == 0);
    dlclose(lib);
  }

  CHECK(strcmp(sqlite3_errstr(26), "file is encrypted or is not a database") == 0);

  return finish("pmx host");
}
