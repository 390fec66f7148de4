// Conversions between 32-bit integers and text, and a wrapped value for bit
// tests. Parsing is strict: only radix 10 and 16 have digits (0-9, A-F, a-f),
// an optional leading '-', no blanks, no '+', no prefix, no overflow;
// everything else throws NumberFormatException by value.
#pragma once

#include <cstdint>

#include "Util/QelString.h"
#include "platform/export.h"

class ByteArray;

class KOVA_API Integer {
 public:
  Integer();  // wraps 0
  Integer(int integer);
  virtual ~Integer();

  static int parseInt(QelString s);  // radix 10
  static int parseInt(QelString s, int radix);
  static QelString toString(int i);     // "%d"
  static QelString toHexString(int i);  // "%x" of the 32-bit pattern
  // A new, empty array owned by the caller.
  static ByteArray* toByteArray(int i);

  // True when every bit of `flag` is set in the wrapped value.
  bool isBite(int flag);

 private:
  static int digit(char z, int radix);
  static int decimal(char z);
  // Also takes the bytes 0x00-0x0F as the digits 0-15.
  static int hexdecimal(char z);

  int32_t integer;
};
