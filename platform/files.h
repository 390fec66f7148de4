// File operations the rest of the library needs beyond the C runtime: files
// only their owner may read, an append that never waits for a reader, an
// atomic replace that survives a power cut, and whether some other process
// holds a file open, and whether two names are one file.
#pragma once

#include <cstdio>

namespace kova::files {

// Creates or empties `path` for binary writing with the permission bits 0600
// (also when it existed with others). Null when it cannot be opened.
FILE* openPrivate(const char* path);

// Opens `path` for binary appending, created when missing, without waiting
// for a reader: a FIFO without one gives null, and a write that a FIFO cannot
// take at once fails instead of waiting. Null when it cannot be opened.
FILE* openAppendNoWait(const char* path);

// Writes `text` to `f` and closes it with SIGPIPE held off on this thread, so
// that a FIFO whose reader has gone fails the write instead of ending the
// process. False when the text was not written whole.
bool writeAndClose(FILE* f, const char* text);

// Renames `from` over `to` in one step and syncs the folder of `to` so the
// new name is on disk. False when the rename failed (`to` is then unchanged).
bool replace(const char* from, const char* to);

// True when a process other than this one has `path` open (as far as the
// system lets us look). Since a removal or rename never fails here because a
// file is open, this is how a user of the file is noticed. A process seen
// with it open that lets go within `graceMs` is not counted: a child between
// fork and exec holds copies of this process's descriptors until its exec
// closes them. Only the processes seen are looked at again, and only when
// there are some, every few milliseconds until the grace is over.
bool openedElsewhere(const char* path, int graceMs);

// What names a file whatever the spelling of its path or the links to it:
// two ids that are valid and equal are the same file.
struct FileId {
  bool valid = false;
  unsigned long long device = 0, inode = 0;
  bool operator==(const FileId& o) const { return valid && o.valid && device == o.device && inode == o.inode; }
};

// The id of an open file, or of the file that `path` names now; invalid when
// there is none.
FileId idOf(FILE* f);
FileId idOf(const char* path);

}  // namespace kova::files
