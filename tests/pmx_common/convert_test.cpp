// Station rows turned into MySQL INSERT statements for full synchronisation.
#include <gtest/gtest.h>

#include <mysql.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sync/common.h"

namespace {

using Value = std::optional<std::string>;

// Names and values run in parallel and must have equal length. A missing value stands for SQL
// NULL, which is not the same as an empty string.
struct Row {
  std::vector<std::string> names;
  std::vector<Value> values;
};

// Runs TU_callback on one row exactly as the station query hands it over:
// each value followed by a NUL, sizes without it, null for SQL NULL.
SQL_element* convert(const char* table, const Row& row) {
  std::vector<std::string> storage;
  std::vector<char*> names, values;
  std::vector<int32_t> sizes;
  // Reserved for the full number of strings before the first push. The char pointers point into
  // these strings, and a short string keeps its characters inside the object itself, so a
  // reallocation would leave them dangling.
  storage.reserve(row.values.size() + row.names.size());
  for (const std::string& n : row.names) {
    storage.push_back(n);
    names.push_back(storage.back().data());
  }
  for (const Value& v : row.values) {
    if (v) {
      storage.push_back(*v);
      values.push_back(storage.back().data());
      // The size leaves out the closing NUL that std::string keeps behind its data, so "x\0y" is
      // handed over as 3 bytes.
      sizes.push_back(static_cast<int32_t>(v->size()));
    } else {
      values.push_back(nullptr);
      sizes.push_back(0);
    }
  }
  SyncStruct q{};
  CallParam_t call{&q, table};
  EXPECT_EQ(TU_callback(&call, static_cast<int>(row.values.size()), values.data(), names.data(),
                        sizes.data()),
            0);
  EXPECT_EQ(q.count, 1);
  // The callback queues exactly one element. The caller now owns it and must release it with
  // ssDestroy.
  return ssPopDown(&q);
}

}  // namespace

TEST(RowConversion, TableOfStationRows) {
  using namespace std::string_literals;
  // An empty bind means that no parameter is expected. The first non-empty column whose name
  // starts with "jpg" becomes ? and its raw bytes go to bind_data; with jpgA empty, jpgB "b" and
  // jpgC "c" the values are '', ? and 'c'. An empty or NULL picture stays in the SQL text.
  struct Case {
    const char* what;
    const char* table;
    Row row;
    std::string sql;
    Value bind;
  } cases[] = {
      {"quote", "Abonent", {{"id", "nazwa"}, {"7"s, "O'Brien"s}},
       "insert into `Abonent`(`id`,`nazwa`) values('7','O\\'Brien')", std::nullopt},
      {"specials", "T", {{"a"}, {"\\ \" ' \n \r \x1a end"s}},
       "insert into `T`(`a`) values('\\\\ \\\" \\' \\n \\r \\Z end')", std::nullopt},
      {"NUL inside", "T", {{"a"}, {"x\0y"s}}, "insert into `T`(`a`) values('x\\0y')",
       std::nullopt},
      {"UTF-8 passes unchanged", "T", {{"opis"}, {"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x82\xac"s}},
       "insert into `T`(`opis`) values('Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x82\xac')",
       std::nullopt},
      {"NULL and empty", "T", {{"a", "b"}, {std::nullopt, ""s}},
       "insert into `T`(`a`,`b`) values(NULL,'')", std::nullopt},
      {"names quoted", "we`ird", {{"col`1", "x) values(1);--"}, {"1"s, "2"s}},
       "insert into `we``ird`(`col``1`,`x) values(1);--`) values('1','2')", std::nullopt},
      {"picture bound", "VideoPicture", {{"id", "jpgData"}, {"3"s, "\xff\xd8\0'\\"s}},
       "insert into `VideoPicture`(`id`,`jpgData`) values('3',?)", "\xff\xd8\0'\\"s},
      {"empty picture", "VideoPicture", {{"id", "jpgData"}, {"3"s, ""s}},
       "insert into `VideoPicture`(`id`,`jpgData`) values('3','')", std::nullopt},
      {"NULL picture", "VideoPicture", {{"id", "jpgData"}, {"3"s, std::nullopt}},
       "insert into `VideoPicture`(`id`,`jpgData`) values('3',NULL)", std::nullopt},
      {"first non-empty jpg column only", "V", {{"jpgA", "jpgB", "jpgC"}, {""s, "b"s, "c"s}},
       "insert into `V`(`jpgA`,`jpgB`,`jpgC`) values('',?,'c')", "b"s},
      {"jpg prefix is case-sensitive", "V", {{"JPGx", "ajpg"}, {"p"s, "q"s}},
       "insert into `V`(`JPGx`,`ajpg`) values('p','q')", std::nullopt},
      {"no columns", "T", {{}, {}}, "insert into `T`() values()", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQL_element* e = convert(c.table, c.row);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->sql_query), c.sql);
    EXPECT_EQ(e->id, 0);
    EXPECT_EQ(e->time, 0);
    if (c.bind) {
      ASSERT_NE(e->bind_data, nullptr);
      // Built from the stored length, since a picture can hold zero bytes.
      EXPECT_EQ(std::string(e->bind_data, e->bind_length), *c.bind);
    } else {
      EXPECT_EQ(e->bind_data, nullptr);
      EXPECT_EQ(e->bind_length, 0);
    }
    ssDestroy(e);
  }
}

TEST(RowConversion, EscapingMatchesTheClientLibrary) {
  ASSERT_EQ(mysql_library_init(0, nullptr, nullptr), 0);
  // A fixed seed gives the same 200 values on each run, so a reported round can be repeated.
  // Values are 0 to 63 bytes long and drawn from the whole byte range, zero included.
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    std::string value;
    size_t n = rng() % 64;
    for (size_t i = 0; i < n; ++i) value.push_back(static_cast<char>(rng() % 256));
    // mysql_escape_string may turn each byte into two and adds a NUL, hence 2n + 1; it returns the
    // length without the NUL, to which the buffer is then cut.
    std::string escaped(value.size() * 2 + 1, '\0');
    escaped.resize(mysql_escape_string(escaped.data(), value.data(), value.size()));
    std::string ours;
    pmx::appendEscaped(ours, value.data(), value.size());
    ASSERT_EQ(ours, escaped) << "round " << round;
  }
}

TEST(RowConversion, LongNamesAndManyColumnsAreNotCut) {
  Row row;
  std::string expectColumns, expectValues;
  // 400 names of 202 to 204 characters and 400 values of over 100 make a statement of more than
  // 125000 characters, which a buffer of fixed size would be likely to cut.
  for (int i = 0; i < 400; ++i) {
    std::string name = "c" + std::to_string(i) + std::string(200, 'n');
    std::string value = std::string(100, 'v') + "'" + std::to_string(i);
    row.names.push_back(name);
    row.values.push_back(value);
    expectColumns += (i ? ",`" : "`") + name + "`";
    // The quote in the value comes back with a backslash before it, and the comma is left out for
    // the first column.
    expectValues += (i ? ",'" : "'") + std::string(100, 'v') + "\\'" + std::to_string(i) + "'";
  }
  SQL_element* e = convert("Zdarzenie", row);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->sql_query),
            "insert into `Zdarzenie`(" + expectColumns + ") values(" + expectValues + ")");
  ssDestroy(e);
}

TEST(RowConversion, CheckNumeric) {
  struct {
    const char* text;
    // 1 stands for null, an empty text or nothing but the character 0. Other texts give 0, even
    // "01" and "0.5", which are numbers.
    int expect;
  } cases[] = {{"", 1}, {"0", 1}, {"000", 1}, {"10", 0}, {"0.5", 0}, {"01", 0}, {" 0", 0}};
  for (const auto& c : cases) EXPECT_EQ(checkNumeric(c.text), c.expect) << '"' << c.text << '"';
  EXPECT_EQ(checkNumeric(nullptr), 1);
}
