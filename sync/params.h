// The parameter block that the viewer fills and hands to the worker. It
// crosses the library boundary, so its layout is fixed: 4876 bytes, 32-bit
// little-endian integers, NUL-terminated 8-bit texts. It belongs to the viewer
// and must stay valid and in place while the worker runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct params_t {
  char sqlite_plik[512];  // station database path (UTF-8 file name)
  char key[64];           // storage key of the station database; empty = unscrambled
  char host[15];          // MySQL server host
  char user[64];          // MySQL user name
  char pass[64];          // MySQL password
  char dbname[24];        // MySQL database name
  // one byte of padding
  uint32_t dbport;        // MySQL port
  char mutex_name[24];    // name of the station database mutex
  int32_t flag;           // 0 = polling paused; the viewer may change it at any time
  int32_t logLevel;       // log level of this run
  char home[4096];        // full path of the log file
};

}  // extern "C"

static_assert(offsetof(params_t, key) == 512, "params_t layout");
static_assert(offsetof(params_t, host) == 576, "params_t layout");
static_assert(offsetof(params_t, user) == 591, "params_t layout");
static_assert(offsetof(params_t, pass) == 655, "params_t layout");
static_assert(offsetof(params_t, dbname) == 719, "params_t layout");
static_assert(offsetof(params_t, dbport) == 744, "params_t layout");
static_assert(offsetof(params_t, mutex_name) == 748, "params_t layout");
static_assert(offsetof(params_t, flag) == 772, "params_t layout");
static_assert(offsetof(params_t, logLevel) == 776, "params_t layout");
static_assert(offsetof(params_t, home) == 780, "params_t layout");
static_assert(sizeof(params_t) == 4876, "params_t layout");
