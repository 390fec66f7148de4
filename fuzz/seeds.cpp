// Seeds of the installer's targets, made with the library itself.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Encrypt/myrijndael.h"
#include "Util/QelString.h"
#include "fuzz/shell_support.h"
#include "fuzz/support.h"
#include "platform/settings.h"
#include "storage/storage.h"

namespace kovafuzz {
namespace {

// Pairs the installer layer's own open and close, so the builders in support.cpp make files
// through it.
const KeyedOpen kLibrary{kova::storage::open, kova::storage::close};

const std::string kBom = "\xEF\xBB\xBF";

// A dump of the template database written by the shell itself.
std::string shellDump(bool scrambled) {
  // Emptying the folder first removes an earlier dump.out, so a dump that writes nothing gives an
  // empty string and not the previous dump.
  freshDatabase();
  runShell({"nic", "-key", kKey, scrambled ? "-dumpx" : "-dump", "dump.out", "s.db"});
  return readFile("dump.out");
}

std::string languageText() {
  // Entry "010" ends in a bare line feed, "100" has an empty text, and "999" has neither a closing
  // semicolon nor a line end. The literal is split before "czenia" because 'c' is a hex digit and
  // would be read into the \x85 escape.
  return kBom + "Polski;pl;\r\n001;Alarm;\r\n002;Brak po\xc5\x82\xc4\x85" "czenia;\r\n"
         "010;Sabota\xc5\xbc;\n100;;\n999;Koniec";
}

// Takes the text by value because the cipher works on the buffer in place; the result keeps the
// length of the input.
std::string encrypted(std::string text) {
  const std::string key = kova::settings::get(kova::settings::Id::LangKey);
  MyRijndael cipher(QelString(key.c_str()), Rijndael::Key32Bytes);
  cipher.encode(&text[0], 0, static_cast<int>(text.size()));
  return text;
}


}  // namespace

std::vector<std::string> seedsOf(const std::string& target) {
  setUp();
  if (target == "script_plain") {
    // The target stores its input as "s", so ".read s" makes the script read itself. The 'dup' row
    // reuses id 1, which the template's Abonent already holds, so it runs into the primary key.
    return {
        "CREATE TABLE x(a, b);\nINSERT INTO x VALUES(1, 'a;b');\nSELECT * FROM x;\n",
        kBom + "INSERT INTO Abonent(name) VALUES('Kot');\nUPDATE config\n SET value='x'\n"
               " WHERE name='last';\nGO\n",
        "/* comment */\n-- line\nSELECT count(*) FROM Abonent\n/\nSELECT 1;\n",
        ".mode csv\n.headers on\nSELECT * FROM Abonent;\n.mode insert Abonent\n"
        "SELECT * FROM Abonent;\n.mode line\nSELECT * FROM Zdarzenie;\n",
        ".schema\n.tables\n.indices Abonent\n.show\n.nullvalue NULL\n.separator ;\n"
        ".width 4 8 2\n.mode column\nSELECT * FROM config;\n.explain on\n",
        ".output o.txt\n.dump\n.output stdout\n.read o.txt\n",
        "INSERT INTO config VALUES('a', 1, 2);\n.read s\n",
        "INSERT INTO Abonent VALUES(1, 'dup', NULL, NULL);\nSELECT 1;\n",
        "BEGIN TRANSACTION;\nCOMMIT;\n",
        "SELECT 'unfinished\n",
        "\xFF\xFE" "S\0E\0",
        shellDump(false),
    };
  }
  if (target == "script_scrambled") {
    std::string dump = shellDump(true);
    // Drops the three header bytes, since the target puts them in front again when the first byte
    // is even.
    std::string body = dump.size() > 3 ? dump.substr(3) : std::string();
    return {
        std::string(1, '\0') + body,
        "\x01" "CREATE TABLE y(a);\nINSERT INTO y VALUES(2);\n.tables\nSELECT * FROM y;",
        "\x01" ".mode insert t\nSELECT * FROM Abonent;\nDELETE FROM config;",
        std::string("\0\0\0\0\x05", 5) + "xxxxx",
    };
  }
  if (target == "dot_command") {
    // No seed has a leading dot because the target adds it: "m csv" runs as ".m csv".
    return {"dump",  "dumpx Abonent", "schema Abonent", "tables %a%", "indices Abonent",
            "mode insert Abonent", "mode column", "width 1 2 3 -4", "separator \"\\t\\101\"",
            "nullvalue 'x y'", "show", "help", "databases", "bail on", "echo yes",
            "header off", "explain", "timeout 10", "prompt a b", "read missing.sql",
            "import s Abonent", "output out.txt", "load x", "exit", "m csv"};
  }
  if (target == "integer_parse") {
    // Seeds that begin with a zero byte need an explicit length, or the string would end there.
    // The first byte 0x00 or 0x10 gives radix 10, 0x90 gives 16, and 0xF8 gives 0xF8 - 0xF0 = 8.
    return {std::string("\0" "123", 4), std::string("\0" "-2147483648", 12),
            std::string("\0" "2147483648", 11), std::string("\0" "-0", 3), std::string(1, '\0'),
            "\x90" "7fffffff", "\x90" "-80000000", "\x90" "DeadBeef", "\x90" "ffffffff",
            "\xF8" "12", "\x10" "1 2", "\x10" "+5"};
  }
  if (target == "date_text") {
    return {"now", "12:34", "12:34:56", "311223591", "2024-02-29", "12-31 23:59",
            "2024-02-29 12:34:56", "1969-12-31 23:59:59", "2038-01-19 03:14:08",
            "9999-99-99 99:99:99", "12:3x"};
  }
  if (target == "qelstring_getbytes") {
    // The first seed's eight digits at width 2 make four groups for a 4-byte array. Later ones use
    // offset -1 (0xFF), width 0 and width -2 (0xFE).
    return {std::string("\x02\x00\x04" "DEADBEEF", 11), std::string("\x02\x01\x04" "0a0B0c", 9),
            std::string("\x04\x00\x02" "12345678", 11), std::string("\x02\xFF\x04" "00", 5),
            std::string("\x00\x00\x04" "00", 5), std::string("\xFE\x00\x04" "00", 5),
            std::string("\x02\x00\x01" "zz", 5)};
  }
  if (target == "data_input_stream") {
    // The first program is the six bytes 00 02 03 04 05 04: readByte, readLine, readInt, readLong,
    // then readString(4).
    return {std::string("\x06\x00\x02\x03\x04\x05\x04", 7) + "line one\r\nline two\nAAAABBBBCCCCDDDD",
            std::string("\x04\x06\x7F\x00\x00", 5) + "abc",
            std::string("\x04\x01\x10\x06\x80", 5) + "0123456789abcdef",
            std::string("\x03\x02\x02\x02", 4) + "no line end"};
  }
  if (target == "language_file") {
    return {std::string(1, '\0') + encrypted(languageText()), "\x01" + languageText(),
            "\x01" + kBom, "\x01" "no mark\n001;x;\n",
            std::string(1, '\0') + encrypted(kBom + "x\n001;a")};
  }
  if (target == "storage_open") {
    // auto_vacuum comes before the first CREATE TABLE because SQLite cannot simply switch it on
    // once tables exist.
    return {templateDatabase(), keyedDatabase(kLibrary, ""), keyedDatabase(kLibrary, "CREATE TABLE t(a)"),
            keyedHotPair(kLibrary),
            keyedDatabase(kLibrary,
                          "PRAGMA auto_vacuum=1; CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
                          "INSERT INTO t VALUES(1, zeroblob(3000)); CREATE INDEX tb ON t(b);")};
  }
  // For an unknown name the empty list makes seeds_main.cpp skip the target without creating its
  // folder.
  return {};
}

}  // namespace kovafuzz
