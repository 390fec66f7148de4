// The row printer: one engine callback per result row, eight output modes.
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "shell/shell_internal.h"

namespace kova::shell {

const char* const kModeNames[8] = {"line", "column", "list", "semi", "html", "insert", "tcl", "csv"};

namespace {

// Column mode cuts each rule from this string by precision, so a column wider than the string gets
// blanks after the last dash.
const char kDashes[] =
    "---------------------------------------------------------------------------------------------";  // 93

// Bytes that make a CSV value need quotes: controls and blank, '"', '\'',
// DEL and every byte from 0x80 on.
bool csvNeedsQuote(unsigned char c) { return c <= 0x20 || c == '"' || c == '\'' || c >= 0x7F; }

bool isIdentStart(unsigned char c) { return isalpha(c) || c == '_'; }
bool isIdentChar(unsigned char c) { return isalnum(c) || c == '_'; }

}  // namespace

// Accepts the whole text or nothing: optional sign, digits, then optional fraction and exponent.
// "-1.5e3" passes; "", ".5", "1." and "1 " fail. Insert mode writes passing text bare and quotes
// the rest, so loosening this changes what goes unquoted into SQL.
bool looksLikeNumber(const char* z) {
  if (*z == '+' || *z == '-') ++z;
  if (!isdigit(static_cast<unsigned char>(*z))) return false;
  while (isdigit(static_cast<unsigned char>(*z))) ++z;
  if (*z == '.') {
    ++z;
    if (!isdigit(static_cast<unsigned char>(*z))) return false;
    while (isdigit(static_cast<unsigned char>(*z))) ++z;
  }
  if (*z == 'e' || *z == 'E') {
    ++z;
    if (*z == '+' || *z == '-') ++z;
    if (!isdigit(static_cast<unsigned char>(*z))) return false;
    while (isdigit(static_cast<unsigned char>(*z))) ++z;
  }
  return *z == 0;
}

// Copies the runs between quotes and writes two for each one found: it's goes out as "it", then
// two quotes, then "s" from the final fputs, all inside an outer pair.
void writeQuotedText(FILE* out, const char* z) {
  fputc('\'', out);
  for (const char* p; (p = strchr(z, '\'')) != nullptr; z = p + 1) {
    fwrite(z, 1, size_t(p - z), out);
    fputs("''", out);
  }
  fputs(z, out);
  fputc('\'', out);
}

void writeEscapedText(FILE* out, const char* z) {
  fputc('"', out);
  for (; *z; ++z) {
    // The unsigned value keeps bytes from 0x80 on positive, so the octal escape below has exactly
    // three digits. A digit that follows cannot be read as part of it: byte 1 before '2' gives
    // \0012.
    unsigned char c = static_cast<unsigned char>(*z);
    switch (c) {
      case '\\': fputs("\\\\", out); break;
      case '\t': fputs("\\t", out); break;
      case '\n': fputs("\\n", out); break;
      case '\r': fputs("\\r", out); break;
      default:
        if (c >= 0x20 && c <= 0x7E)
          fputc(c, out);
        else
          fprintf(out, "\\%03o", c);
    }
  }
  fputc('"', out);
}

void writeHtmlText(FILE* out, const char* z) {
  for (; *z; ++z) {
    if (*z == '<')
      fputs("&lt;", out);
    else if (*z == '&')
      fputs("&amp;", out);
    else
      fputc(*z, out);
  }
}

// A null pointer gives the null text bare, while an empty string gives a pair of quotes, so
// callers must pass nulls through unreplaced.
void writeCsvValue(ShellState& s, const char* value, bool withSeparator) {
  FILE* out = s.output;
  if (!value) {
    fputs(s.nullText, out);
  } else {
    // Starting out true for an empty value skips the scan and forces the quotes.
    bool quote = *value == 0;
    for (const char* p = value; *p && !quote; ++p) quote = csvNeedsQuote(static_cast<unsigned char>(*p));
    if (quote) {
      fputc('"', out);
      for (const char* p = value; *p; ++p) {
        // An inner quote is doubled: a"b becomes "a""b".
        if (*p == '"') fputc('"', out);
        fputc(*p, out);
      }
      fputc('"', out);
    } else {
      fputs(value, out);
    }
  }
  if (withSeparator) fputs(s.separator, out);
}

// Owns insertTable as a malloc block, freed on each call; a null name just clears it. The name
// must not point into the old block, which is freed before the name is read.
void setTableName(ShellState& s, const char* name) {
  free(s.insertTable);
  // Cleared at once, so that the throw below leaves no dangling pointer in the state.
  s.insertTable = nullptr;
  if (!name) return;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(name);
  // An empty name fails here on its zero byte and is stored as a pair of quotes.
  bool needQuote = !isIdentStart(u[0]);
  for (const unsigned char* p = u; *p && !needQuote; ++p) needQuote = !isIdentChar(*p);
  size_t n = strlen(name);
  size_t quotes = 0;
  for (const char* p = name; *p; ++p) quotes += *p == '\'';
  // The 3 covers the outer quotes and the zero byte: o'k has n = 3 and one quote, so 7 bytes.
  size_t size = needQuote ? n + quotes + 3 : n + 1;
  char* z = static_cast<char*>(malloc(size));
  if (!z) {
    fprintf(stderr, "Out of memory!\n");
    throw ShellExit{1};
  }
  if (!needQuote) {
    memcpy(z, name, n + 1);
  } else {
    char* w = z;
    *w++ = '\'';
    for (const char* p = name; *p; ++p) {
      *w++ = *p;
      if (*p == '\'') *w++ = '\'';
    }
    *w++ = '\'';
    *w = 0;
  }
  s.insertTable = z;
}

// Returns 0 on every path, since anything else would make sqlite3_exec abort the statement.
// Headers and column widths are set up when rowCount is 0, so the caller must reset it before each
// statement.
int printRowCallback(void* arg, int n, char** values, char** names) {
  ShellState& s = *static_cast<ShellState*>(arg);
  FILE* out = s.output;
  bool first = s.rowCount == 0;
  // Reads values without a check, so it may be called only where values is known to be non-null.
  auto valueOf = [&](int i) -> const char* { return values[i] ? values[i] : s.nullText; };

  switch (s.outputMode) {
    case kModeLine: {
      if (!values) return 0;  // a call without a row is not a row
      // Names are right-aligned to the longest one, but at least 5 wide.
      int w = 5;
      for (int i = 0; i < n; ++i) {
        int len = static_cast<int>(strlen(names[i] ? names[i] : ""));
        if (len > w) w = len;
      }
      if (s.rowCount++ > 0) fputc('\n', out);
      for (int i = 0; i < n; ++i) fprintf(out, "%*s = %s\n", w, names[i] ? names[i] : "", valueOf(i));
      return 0;
    }
    case kModeColumn: {
      if (first) {
        for (int i = 0; i < n; ++i) {
          // A positive configured width wins. Otherwise the width is the largest of 10, the name's
          // length and the first row's value: "id" with a 14-byte value gives 14.
          int w = i < kMaxColumns ? s.columnWidths[i] : 0;
          if (w <= 0) {
            w = static_cast<int>(strlen(names[i] ? names[i] : ""));
            if (w < 10) w = 10;
            const char* v = values && values[i] ? values[i] : s.nullText;
            int len = static_cast<int>(strlen(v));
            if (w < len) w = len;
          }
          // Kept in the state because later rows arrive in separate calls and must line up with
          // the first.
          if (i < kMaxColumns) s.usedWidths[i] = w;
          if (s.headers) fprintf(out, "%-*.*s%s", w, w, names[i] ? names[i] : "", i == n - 1 ? "\n" : "  ");
        }
        if (s.headers) {
          for (int i = 0; i < n; ++i) {
            int w = i < kMaxColumns ? s.usedWidths[i] : 10;
            fprintf(out, "%-*.*s%s", w, w, kDashes, i == n - 1 ? "\n" : "  ");
          }
        }
      }
      if (values) {
        for (int i = 0; i < n; ++i) {
          int w = i < kMaxColumns ? s.usedWidths[i] : 10;
          // The precision equals the width, so a longer value is cut: at width 10, "abcdefghijkl"
          // prints as "abcdefghij".
          fprintf(out, "%-*.*s%s", w, w, valueOf(i), i == n - 1 ? "\n" : "  ");
        }
      }
      break;
    }
    case kModeList:
    case kModeSemi: {
      if (first && s.headers) {
        for (int i = 0; i < n; ++i) {
          fputs(names[i] ? names[i] : "", out);
          fputs(i == n - 1 ? "\n" : s.separator, out);
        }
      }
      if (values) {
        for (int i = 0; i < n; ++i) {
          fputs(valueOf(i), out);
          if (i < n - 1)
            fputs(s.separator, out);
          else
            fputs(s.outputMode == kModeSemi ? ";\n" : "\n", out);
        }
      }
      break;
    }
    case kModeHtml: {
      if (first && s.headers) {
        fputs("<TR>", out);
        for (int i = 0; i < n; ++i) fprintf(out, "<TH>%s</TH>", names[i] ? names[i] : "");
        fputs("</TR>\n", out);
      }
      if (values) {
        fputs("<TR>", out);
        for (int i = 0; i < n; ++i) {
          fputs("<TD>", out);
          writeHtmlText(out, valueOf(i));
          fputs("</TD>\n", out);
        }
        fputs("</TR>\n", out);
      }
      break;
    }
    case kModeInsert: {
      if (!values) return 0;
      fprintf(out, "INSERT INTO %s VALUES(", s.insertTable ? s.insertTable : "table");
      for (int i = 0; i < n; ++i) {
        if (i > 0) fputc(',', out);
        // Tests the raw pointer instead of using valueOf, so a null becomes the SQL keyword and
        // not the display text.
        if (!values[i])
          fputs("NULL", out);
        else if (looksLikeNumber(values[i]))
          fputs(values[i], out);
        else
          writeQuotedText(out, values[i]);
      }
      fputs(");\n", out);
      return 0;
    }
    case kModeTcl: {
      if (first && s.headers) {
        for (int i = 0; i < n; ++i) {
          writeEscapedText(out, names[i] ? names[i] : "");
          // Unlike list mode, the separator also follows the last column.
          fputs(s.separator, out);
        }
        fputc('\n', out);
      }
      if (values) {
        for (int i = 0; i < n; ++i) {
          writeEscapedText(out, valueOf(i));
          fputs(s.separator, out);
        }
        fputc('\n', out);
      }
      break;
    }
    case kModeCsv: {
      if (first && s.headers) {
        for (int i = 0; i < n; ++i) writeCsvValue(s, names[i] ? names[i] : "", i < n - 1);
        fputc('\n', out);
      }
      if (values) {
        for (int i = 0; i < n; ++i) writeCsvValue(s, values[i], i < n - 1);
        fputc('\n', out);
      }
      break;
    }
    default:
      break;
  }
  // Counts a call without a row too, so its headers are not printed again. Line mode has already
  // counted its row, and insert mode has no use for the count.
  s.rowCount++;
  return 0;
}

}  // namespace kova::shell
