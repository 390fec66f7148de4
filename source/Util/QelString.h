// The library's text type: an owned heap buffer of 8-bit bytes (Windows ANSI
// code page, cp1250 for Polish texts) with an explicit length.
//
// Positions are zero-based, ranges half-open [begin, end), -1 means not found
// and a byte read outside the text is 0. The buffer always holds exactly
// len + 1 bytes (text and one zero byte); only a default-made string that was
// never assigned has no buffer, and it reads as the empty text everywhere
// except c_str()/getString() (null), operator==/!= (address identity) and
// equals (false). A null char* argument is taken as the empty text.
//
// Bounds errors throw StringIndexOutOfBoundsException by value. An object
// must not be used from two threads at once.
#pragma once

#include <cstdint>
#include <cwchar>

#include "platform/export.h"

class ByteArray;

class KOVA_API QelString {
 public:
  QelString();
  QelString(char* s);
  QelString(const char* s);
  QelString(const QelString& a);
  QelString(bool b);  // "true" or "false"
  virtual ~QelString();

  // Both copy the text of the source up to its first zero byte; self- and
  // overlapping assignment are safe.
  QelString& operator=(const QelString& s);
  QelString& operator=(char* a);

  const char* c_str() const;  // null without buffer
  char* getString() const;    // the same buffer, writable
  int length() const;

  // 0 outside [0, len).
  unsigned char charAt(int index) const;
  // Throws for an index outside [0, len).
  void setCharAt(int index, char c);
  // New zero-filled buffer of NewSize + 1 bytes; the old text is lost.
  // A negative size counts as 0.
  void AllocToSize(int NewSize);
  void setLength(int len);

  // Text equality; false when either side has no buffer.
  bool equals(const QelString& s) const;
  // Buffer identity, not text equality (use equals for that).
  bool operator==(const QelString& a) const;
  bool operator!=(const QelString& a) const;
  // Buffer address against `a`; with null: "has no buffer".
  bool operator==(char* a) const;

  bool startWith(QelString prefix) const;
  bool startWith(QelString prefix, int tooffset) const;
  bool contains(QelString s) const;
  int indexOf(QelString str) const;
  int indexOf(QelString str, int fromIndex) const;
  // Forward search of target[targetOffset, +targetCount) in
  // source[sourceOffset, +sourceCount) from fromIndex; positions relative to
  // sourceOffset. An empty target is found at min(max(fromIndex, 0), sourceCount).
  static int indexOf(const char* source, int sourceOffset, int sourceCount, const char* target,
                     int targetOffset, int targetCount, int fromIndex);
  int lastIndexOf(QelString str) const;
  int lastIndexOf(QelString str, int fromIndex) const;
  // Backward search: the largest position <= fromIndex; works only on its
  // arguments.
  int lastIndexOf(const char* source, int sourceOffset, int sourceCount, const char* target,
                  int targetOffset, int targetCount, int fromIndex) const;

  QelString operator+(const QelString& a) const;
  void operator+=(const QelString& a);  // a string added to itself doubles
  void append(const char* c);           // `c` may point into this string's buffer

  // Throws (lines 153, 156, 159) for beginIndex < 0, endIndex > len,
  // beginIndex > endIndex, tested in that order. A zero byte inside the
  // range ends the result.
  QelString substring(int beginIndex, int endIndex) const;
  QelString substring(int beginIndex) const;
  // Without leading and trailing bytes <= 0x20; bytes >= 0x80 are kept.
  QelString trim() const;
  // Upper-cases this string in place (ANSI code page rules) and returns a copy.
  QelString toUpperCase();
  // Every `from` becomes `to`; with `to` == 0 the matching bytes are dropped.
  QelString repleace(char from, char to) const;
  // Folded to 7-bit ASCII: Polish cp1250 letters to their base letters, other
  // bytes outside 0x20-0x7F (CR and LF kept) to '?'.
  QelString getASCII() const;
  // Exchanges the bytes of each pair (0,1), (2,3), ...; an odd length throws
  // at the last byte after zeroing it.
  void swap();

  // printf-style; a QelString argument is passed as its c_str(). The buffer
  // starts at 8192 bytes and doubles until the text fits; each truncated try
  // logs its truncated text as one line.
  static QelString format(QelString format, ...);

  // The whole text converted from one Windows code page to another (852,
  // 1250, 65001, 0 for the ANSI code page); empty when a page is unknown.
  QelString changeCharset(int fromCharset, int toCharset) const;
  // The text as UTF-16, one 16-bit unit per dest element, at most `size`
  // elements with the terminator; always terminated when size >= 1.
  void getUTF16(int fromCharset, wchar_t* dest, int size) const;
  // Parses groups of countChar hexadecimal characters into bytes of newChar
  // from `offset` on and logs the time taken; returns 1. Throws on a bad
  // group, and StringIndexOutOfBoundsException (line 178) before storing at a
  // position outside newChar.
  int getBytes(ByteArray* newChar, int countChar, int offset) const;

 private:
  void assignText(const char* s, int n);  // takes n bytes, ends at a zero byte

  char* string;
  int32_t len;
};
