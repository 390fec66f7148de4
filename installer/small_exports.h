// Small exports of the installer interface: the version query, the table
// probe and the labelled batch runner the upgrade steps are written with,
// and a diagnostic entry point. isTable and insertSQL take only the lock of
// the DataBase they are given; getVersion and testDll hold the process-wide
// call lock (order: platform/call_lock.h).
#pragma once

#include "DataBase/DataBase.h"
#include "Util/QelString.h"
#include "kova/installer.h"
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

// getVersion and testDll: kova/installer.h.
