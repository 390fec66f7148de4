// Windows code-page conversions (standing in for MultiByteToWideChar,
// WideCharToMultiByte and CharUpperA). Pages known: 852, 1250, 65001 (UTF-8)
// and 0 for the ANSI code page, which is the AnsiCodePage setting (1250 by
// default). Unmappable input comes out as Windows gives it with flags 0:
//   - to UTF-16: invalid UTF-8 becomes U+FFFD; a byte a single-byte page
//     leaves undefined becomes the control character of its own value;
//   - from UTF-16: a character a single-byte page lacks, and a lone
//     surrogate, becomes '?'; to UTF-8 a lone surrogate becomes U+FFFD.
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace kova::codepage {

constexpr int kAnsi = 0;
constexpr int kUtf8 = 65001;

// The ANSI code page in force (read from the settings at each call).
int ansiCodePage();

// False (and `out` empty) for an unknown code page.
bool toUtf16(int codePage, const char* text, size_t length, std::u16string& out);
bool fromUtf16(int codePage, const char16_t* text, size_t length, std::string& out);

// Both steps at once; false for an unknown page on either side.
bool convert(int fromCodePage, int toCodePage, const char* text, size_t length, std::string& out);

// Upper-cases `length` bytes in place by the letter rules of the ANSI code
// page; bytes without a single-byte upper-case form stay.
void upperAnsi(char* text, size_t length);

}  // namespace kova::codepage
