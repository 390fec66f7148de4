// A DataInputStream over a whole file read into an array of its own, which
// it can decrypt in place. It owns that array for its whole life.
#pragma once

#include "IO/DataInputStream.h"
#include "platform/export.h"

class KOVA_API FileInputStream : public DataInputStream {
 public:
  FileInputStream();
  // Reads the whole file as raw bytes (`mode` is not used) into an array one
  // byte longer than the file; the extra last byte is 0. Throws
  // FileNotFoundException with the file name when it cannot be opened.
  FileInputStream(QelString fileName, int mode);
  ~FileInputStream() override;

  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;
  // The stream keeps the array it read; pointing it elsewhere is refused.
  void setArray(ByteArray* buf) = delete;

  // Decrypts the file's bytes in place with the AES-256 stream cipher under
  // `keyString`; the added zero byte stays as it is, the cursor is not moved.
  void decode(QelString keyString);

 private:
  // The array this stream made; released by the destructor whatever `buf`
  // points to by then.
  ByteArray* owned;
};
