/* A station application in C: kova/installer.h beside <sqlite3.h>, built as
   C99 and linked against libinstaller.so. It creates a station database from
   the sample script, patches and upgrades it, reads it through the shell and
   through the keyed open, and checks what each call gives back. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "check.h"
#include "kova/installer.h"

static int boxes;
static char lastBox[1024];

static int onBox(const char* text, const char* caption, unsigned style) {
  ++boxes;
  snprintf(lastBox, sizeof lastBox, "[%s] %s", caption, text);
  return (style & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

static int firstColumn(void* out, int columns, char** values, char** names) {
  (void)names;
  if (columns > 0 && values[0]) *(long*)out = atol(values[0]);
  return 0;
}

static void writeFile(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (!f || fputs(text, f) < 0 || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

int main(void) {
  char key[] = "HostStationKey";
  char script[] = KOVA_SOURCE_DIR "/installer/sample/station-1.0a.sql";
  char database[] = "station/KOVA.db";
  char folder[] = "station";
  char work[] = "work";
  char patchScript[] = "patch.sql";
  char badScript[] = "bad.sql";
  char version[32];

  KovaSetMessageBoxHandler(onBox);
  CHECK(KovaSetSetting("STATION_KEY", key) == 1);
  CHECK(KovaSetSetting("NO_SUCH_SETTING", "1") == 0);
  if (mkdir(folder, 0700) != 0 || mkdir(work, 0700) != 0) return 2;

  CHECK(createDataBase0(0, script, database, NULL) == 0);
  memset(version, 0, sizeof version);
  CHECK(getVersion(version, folder, key) == 0);
  CHECK(strcmp(version, "1.0a") == 0);
  CHECK(strstr(lastBox, "no such table: Properties") != NULL);

  writeFile(patchScript,
            "INSERT INTO Abonent(number, activateDT, active, imie, adres, tel, info, instalator)\n"
            "  VALUES(3, '2010-08-10 14:05:09', 1, 'C host', '3 Main Street', '555-0103', '', 'C');\n");
  CHECK(patch(folder, key, patchScript) == 2);
  writeFile(badScript, "INSERT INTO no_such_table VALUES(1);\n");
  CHECK(importData(badScript, database) == 0);
  CHECK(importData0("missing.sql", database, NULL) == 11);

  CHECK(patcher(folder, work, key, 0) == 0);
  memset(version, 0, sizeof version);
  CHECK(getVersion(version, folder, key) == 0);
  CHECK(strcmp(version, "1.3") == 0);

  {
    char arg0[] = "host", arg1[] = "-key", arg3[] = "station/KOVA.db";
    char arg4[] = "SELECT imie FROM Abonent WHERE number=3";
    char* argv[] = {arg0, arg1, key, arg3, arg4, NULL};
    CHECK(executeMain(5, argv) == 0);
  }

  {
    void* lib = dlopen("libinstaller.so", RTLD_NOW | RTLD_NOLOAD);
    KovaKeyedOpen keyedOpen = NULL;
    KovaKeyedOpen16 keyedOpen16 = NULL;
    sqlite3* db = NULL;
    long rows = -1;
    CHECK(lib != NULL);
    if (!lib) return 1;
    *(void**)&keyedOpen = dlsym(lib, "sqlite3_open");
    *(void**)&keyedOpen16 = dlsym(lib, "sqlite3_open16");
    CHECK(keyedOpen != NULL && keyedOpen16 != NULL);
    if (!keyedOpen) return 1;

    CHECK(keyedOpen(database, &db, key) == SQLITE_OK);
    CHECK(codeLen == (int16_t)strlen(key));
    CHECK(codeBuf != NULL && memcmp(codeBuf, key, strlen(key)) == 0);
    CHECK(sqlite3_exec(db, "SELECT count(*) FROM Abonent WHERE number=3", firstColumn, &rows, NULL) ==
          SQLITE_OK);
    CHECK(rows == 1);

    { /* the key stream: byte i is XORed with key[L-1-(i mod L)] * 4 */
      unsigned char plain[40], mixed[40];
      size_t i, n = strlen(key);
      for (i = 0; i < sizeof plain; ++i) plain[i] = (unsigned char)(i * 7);
      xorcode(plain, (int)sizeof plain, mixed);
      for (i = 0; i < sizeof plain; ++i)
        CHECK(mixed[i] == (unsigned char)(plain[i] ^ (unsigned char)(key[n - 1 - i % n] * 4)));
    }
    CHECK(sqlite3_close(db) == SQLITE_OK);
    CHECK(codeBuf == NULL && codeLen == 0);
    dlclose(lib);
  }

  CHECK(strcmp(sqlite3_errstr(26), "file is encrypted or is not a database") == 0);

  return finish("installer host");
}
