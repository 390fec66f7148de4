// Schema upgrade steps of the station database (all but the rebuild to
// "1.0c", which lives in rebuild_step.h).
//
// Each step takes an open connection that the caller owns and keeps, with a
// transaction the caller has begun; a step never begins, commits or rolls
// back, so on false the caller rolls back whatever its earlier batches did.
// A step runs fixed SQL batches whose text ends up in the schema, shows the
// batch's error box (SQL, label, error) on the first failing batch and
// returns false at once; true means its version row is written. Exceptions
// of the foundation classes (a query cell that is no number) pass through.
// Rows a step drops or renumbers are logged, so the change is never silent.
// A step works only on the connection it is given and takes no lock but that
// DataBase's, so a host may call it holding that lock (order:
// platform/call_lock.h).
#pragma once

#include "DataBase/DataBase.h"
#include "platform/export.h"

// "1.0a" -> "1.0b": test counters reset, lanx.ip, manipulatorAccess, def
// rebuilt as Def with a key, subscriber numbers and zone pairs made unique
// (subscribers that share a number get the next free numbers).
KOVA_API bool updateDB_1(DataBase* db);

// "1.0c" -> "1.0d": the event archive ArchiveEvent and its indexes.
KOVA_API bool updateDB_3(DataBase* db);

// "1.0d" -> "1.0e": access entries get the identLANX of each lanx module
// with their ident. `flag` is not read.
KOVA_API bool updateDB_4(DataBase* db, bool flag);

// "1.0e" -> "1.1": repeated archive ids removed (the first stored stays),
// ID_arch unique, SMS rows without a phone in tel deleted.
KOVA_API bool updateDB_5(DataBase* db);

// "1.1" -> "1.2": Lanx with a numeric key, User from Pracownik, access as
// (lanxId, userId) pairs, UserData, Zone and the VAV config row. `flag` is
// not read.
KOVA_API bool updateDB_6(DataBase* db, bool flag);

// "1.2" -> "1.3": taskScheduler, map tables, time indexes, ManipulatorAccess
// when missing; Plan dropped.
KOVA_API bool updateDB_7(DataBase* db);
