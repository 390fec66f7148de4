/* The C interface of libinstaller.so: every function and datum it exports
   with C linkage. C99 and C++. The workers and classes that take QelString or
   DataBase* (importFile_, patcher_, DataBase ...) are C++ and stay in their
   own headers (installer/, source/).

   Link our library before the engine: -linstaller -lsqlite3. The engine's
   entry points we wrap (sqlite3_close, sqlite3_errmsg, sqlite3_exec ...) then
   reach our wrappers, which behave as the engine's on connections we did not
   open. Not to be used in one process with libpmx (kova/pmx.h).

   Everything here runs on the caller's thread. The serialised entry points
   (patch, importData0, importData, createDataBase0, getVersion, patcher,
   testDll, executeMain) hold one process-wide call lock for their whole run,
   so calls from several threads follow one another; each writes its trace
   (every SQL text run, "Baza LOCK 0" / "Baza UNLOCK 0", the shell's progress)
   on standard output. setStreams, fprintfx, xorcode, the keyed opens and the
   engine's wrapped functions take no call lock and may run in any thread,
   also while another thread is inside a serialised entry point.

   The C++ workers on a given DataBase (isTable, insertSQL, updateDB_1 ...
   updateDB_7) take only that database's lock, and a host may hold it while
   it calls any entry point, with one exception: updateDB_2 deletes the
   DataBase it is given, so its lock must not be held across the call (nor
   the object used after it). What a box handler may call while a serialised
   entry point shows its box: kova/host.h. */
#ifndef KOVA_INSTALLER_H
#define KOVA_INSTALLER_H

#include <stdint.h>
#include <stdio.h>

#include "kova/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- installer interface ----
   Texts are 8-bit, zero-terminated; a null or empty folder or path is refused
   with the failure result and no file is touched. The arguments named unused
   are not read. A script runs in one transaction of the shell (all or
   nothing) and must neither begin nor end one itself. */

/* Runs `script` on "<folder>/KOVA.db" (created when missing) with `key`:
   2 applied, 0 not. */
KOVA_EXPORT int patch(char* folder, char* key, char* script);

/* With the STATION_KEY setting: 11 when the script is missing or empty, else
   the shell's 0 (applied), 1 (rolled back) or -1 (script not opened). */
KOVA_EXPORT int importData0(char* script, char* database, char* unused);

/* With the STATION_KEY setting: 11 when the script is missing or empty,
   2 applied, 0 not. */
KOVA_EXPORT int importData(char* script, char* database);

/* Creates `database` from `script` with the STATION_KEY setting and adds the
   first event row: 0 created, 2 not. */
KOVA_EXPORT int createDataBase0(int unused, char* script, char* database, char* unused2);

/* Copies the schema version of "<folder>/KOVA.db" into `buffer` without a
   zero byte (zero-fill it first): 0, or -2 when there is none. Properties is
   asked first: a station without it shows the box "no such table:
   Properties" before config's row is read. */
KOVA_EXPORT int getVersion(char* buffer, char* folder, char* key);

/* Upgrades "<folder>/KOVA.db" step by step to "1.3", stopping at the first
   failing step (its box names it, e.g. "Update 2: 0x01"); `workFolder` takes
   the rebuild's dump files; only the lowest byte of `flag` is read. 1 when
   config has no version row, else 0: getVersion tells what was reached. */
KOVA_EXPORT int patcher(char* folder, char* workFolder, char* key, int flag);

/* Points the shell's standard error at `error` (appended; null or empty: the
   null device) and prints both paths on standard output. Always 1. */
KOVA_EXPORT int testDll(char* output, char* error);

/* ---- SQL shell ---- */

/* Runs the shell once with a command-line vector (argv[0] the program name;
   "-key KEY", "-read FILE", "-dump FILE", "-dumpx FILE" besides the usual
   options). Never ends the process: 0, 1, or -1 for a script not opened.
   The argument of -read/-dump/-dumpx has its backslashes turned into slashes
   in place, so argv must be writable. */
KOVA_EXPORT int executeMain(int argc, char** argv);

/* Reopens standard error in append mode on `path`; null (or a path that
   cannot be opened): the null device. */
KOVA_EXPORT void setStreams(const char* path);

/* Writes `text` as one scrambled script record under the storage key in
   force: 4 bytes of length, most significant first, then the scrambled
   bytes. A text over 1,000,000 bytes is not written. */
KOVA_EXPORT void fprintfx(FILE* stream, const char* text);

/* ---- storage layer ---- */

/* The storage key in force: a heap copy of its bytes (no terminator) and
   their count (92 for the built-in key); null and 0 when no keyed connection
   is open. Read-only for a host, and written under the storage layer's lock:
   read on one thread while another opens, closes or writes, they race by
   nature (codeBuf may name a key a close is releasing). */
KOVA_EXPORT extern unsigned char* codeBuf;
KOVA_EXPORT extern int16_t codeLen;
/* The buffer of the scrambled write in progress (the latest begun while
   writes of several threads overlap), else null. */
KOVA_EXPORT extern unsigned char* wBuf;

/* dst[i] = src[i] XOR the key stream of the key in force, starting afresh;
   len < 1 writes nothing; src may be dst. */
KOVA_EXPORT void xorcode(const unsigned char* src, int len, unsigned char* dst);

/* The engine's own functions, wrapped: the same as the engine's, with 26
   worded "file is encrypted or is not a database" on our connections;
   sqlite3_close prints "close codeBuf" after closing one of ours and releases
   the key with the last. These declarations agree with <sqlite3.h>. */
KOVA_EXPORT int sqlite3_close(struct sqlite3* db);
KOVA_EXPORT const char* sqlite3_errmsg(struct sqlite3* db);
KOVA_EXPORT const void* sqlite3_errmsg16(struct sqlite3* db);
KOVA_EXPORT int sqlite3_exec(struct sqlite3* db, const char* sql,
                             int (*callback)(void*, int, char**, char**), void* arg,
                             char** errmsg);
KOVA_EXPORT const char* sqlite3_errstr(int rc);

/* The keyed opens, exported as "sqlite3_open" (KovaKeyedOpen, UTF-8 name)
   and "sqlite3_open16" (KovaKeyedOpen16, UTF-16 name). Key: 0 to 4
   characters select the built-in storage key, 5 to 32767 are used as given.
   The key is process-wide: while connections are open, a different key is
   refused with an error connection (close it). A C host looks them up in the
   library itself, which binds to ours whatever the link order (link with
   -ldl on glibc before 2.34):

     void* lib = dlopen("libinstaller.so", RTLD_NOW | RTLD_NOLOAD);
     KovaKeyedOpen keyedOpen;
     KovaKeyedOpen16 keyedOpen16;
     *(void**)&keyedOpen = dlsym(lib, "sqlite3_open");
     *(void**)&keyedOpen16 = dlsym(lib, "sqlite3_open16");
     rc = keyedOpen("KOVA.db", &db, key);   ... sqlite3_close(db);

   (The *(void**)& form keeps ISO C's ban on casting an object pointer to a
   function pointer.) A C++ unit of the host that does not include <sqlite3.h>
   may declare `extern "C" int sqlite3_open(const char*, sqlite3**, const
   char*);` instead. */
typedef int (*KovaKeyedOpen16)(const void* name, struct sqlite3** db, const char* key);

#ifdef __cplusplus
}
#endif

#endif
