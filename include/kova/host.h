/* What both libraries give their host alike: the message-box sink, the
   settings and the type of the keyed open. Included by kova/installer.h and
   kova/pmx.h; a host includes one of those. C99 and C++. */
#ifndef KOVA_HOST_H
#define KOVA_HOST_H

#if defined(__GNUC__)
#define KOVA_EXPORT __attribute__((visibility("default")))
#else
#define KOVA_EXPORT
#endif

/* C++ keeps the styles unsigned, as the handler takes them. */
#ifdef __cplusplus
#define KOVA_UNSIGNED_ENUM : unsigned
#else
#define KOVA_UNSIGNED_ENUM
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct sqlite3;

/* Box styles and answers, with their Win32 values. The buttons are
   style & 0xF. */
enum KOVA_UNSIGNED_ENUM {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbSystemModal = 0x1000,
  kMbTaskModal = 0x2000,
  kMbTopMost = 0x40000
};

enum {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7
};

/* Gets every box of the library (texts are 8-bit, usually cp1250) and returns
   the answer. Without one, a box is the line "[caption] text" on standard
   error and takes its default answer (OK; No for the Yes/No styles). The
   handler runs on the thread that shows the box, with the locks that thread
   holds. Under a serialised installer entry point (kova/installer.h) that is
   the call lock, and a host thread holding a DataBase's lock may be waiting
   for it; so the handler of such a box may call only:
     - the serialised entry points, on its own thread (the lock is recursive);
     - what takes no lock a host may hold: the settings, this hook, the keyed
       opens and closes, the engine's wrapped functions, xorcode, fprintfx,
       setStreams;
     - isTable, insertSQL, updateDB_1 ... updateDB_7 and the methods of a
       DataBase that it made itself, or that no thread holds across a call of
       a serialised entry point.
   It must not take the lock of a DataBase that a host thread may hold while
   calling a serialised entry point, nor wait for a thread that calls one:
   either waits for ever. */
typedef int (*KovaMessageBoxHandler)(const char* text, const char* caption, unsigned style);

/* Installs `handler` for every later box; null restores the default.
   Thread-safe. */
KOVA_EXPORT void KovaSetMessageBoxHandler(KovaMessageBoxHandler handler);

/* Sets a setting by name without the KOVA_ prefix ("STATION_KEY",
   "PMX_MUTEX_WAIT_MS" ...) in the form of its environment variable; a null
   `value` drops the override. 1 on success; 0, with a line on standard error
   and the old value kept, for an unknown name or a value that is empty or
   does not parse: integers are decimal within their range, byte keys 1 to
   32767 bytes in hex, texts hold no zero byte. Takes effect for every later
   call; overrides the environment. */
KOVA_EXPORT int KovaSetSetting(const char* name, const char* value);

/* The same with `length` raw bytes, for byte keys and texts. */
KOVA_EXPORT int KovaSetSettingBytes(const char* name, const void* data, int length);

/* The exported sqlite3_open takes the storage key as a third argument. It
   cannot be declared beside <sqlite3.h>, whose sqlite3_open has the same C
   name and two arguments, so a host reaches it through a pointer of this
   type, looked up in the library itself (see the library's header). The
   lookup binds to the library's own export whatever the link order.

   Why not a second name bound to the symbol by an asm label: with link-time
   optimisation GCC sees one symbol declared with two types and reports it. */
typedef int (*KovaKeyedOpen)(const char* name, struct sqlite3** db, const char* key);

#ifdef __cplusplus
}
#endif

#endif
