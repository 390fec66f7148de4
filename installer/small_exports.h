// Small exports of the installer interface: the version query, the table
// probe and the labelled batch runner the upgrade steps are written with,
// and a diagnostic entry point. isTable and insertSQL take only the lock of
// the DataBase they are given; getVersion and testDll hold the process-wide
// call lock (order: platform/call_lock.h).
#pragma once

#include "DataBase/DataBase.h"
#include "Util/QelString.h"
#include "platform/export.h"

// True when `connection` holds a table named exactly `name` (letter case
// included; any text, quotes too, is compared as text). A failed query shows
// the query's box and gives false. Neither opens nor closes a connection.
KOVA_API bool isTable(DataBase* connection, QelString name);

// Runs the batch `sql` (one or more statements) on `connection`. True when
// every statement ran. On a failure the statements before the failing one
// stay done (no transaction is begun or ended here); with `show` an error box
// then reads the SQL, the label (e.g. "Update 1: 0x03") and the error text.
KOVA_API bool insertSQL(DataBase* connection, QelString sql, QelString label, bool show);

namespace kova::installer {

// The error box of a failed batch: the SQL, the label and the error text.
void batchBox(const QelString& sql, const QelString& label, const QelString& error);

}  // namespace kova::installer

extern "C" {
// Copies the schema version of the station database "<folder>/KOVA.db"
// (opened with `key`) into `buffer`: only the version's bytes, no zero byte,
// so the host zero-fills the buffer first. The row 'DataBase_version' of
// Properties is read first, the row 'version' of config second; a failed
// query or a NULL cell counts as no row. 0 when copied, -2 otherwise (also
// for a null buffer or a null or empty folder, refused before any open).
// Serialised with the other entry points of the interface.
KOVA_API int getVersion(char* buffer, char* folder, char* key);

// Points the shell's standard error at `error` (appended to; null or empty:
// the null device) and prints both paths on standard output. Always 1.
KOVA_API int testDll(char* output, char* error);
}
