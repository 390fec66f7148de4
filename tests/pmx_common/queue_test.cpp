/*
 * Checks the statement queue: elements leave in the order they came with their SQL, bound bytes,
 * id and time intact, and a null or empty queue gives null. A pushed element belongs to the queue,
 * which releases it if it is full; a popped one belongs to the caller, who frees it with
 * ssDestroy.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sync/common.h"
#include "sync/log.h"
#include "test_util.h"

namespace {

SQL_element* element(int32_t id) {
  std::string sql = "q" + std::to_string(id);
  // Time is ten times the id, so a mix-up of the two fields would show.
  return pmx::newElement(sql.data(), sql.size(), "ab", 2, id, id * 10);
}

}  // namespace

TEST(StatementQueue, FifoOrderAndEmptyStates) {
  SyncStruct q{};
  EXPECT_EQ(ssPopDown(&q), nullptr);
  EXPECT_EQ(ssPopDown(nullptr), nullptr);
  ssPush(nullptr, nullptr);

  ssPush(&q, element(1));
  SQL_element* only = ssPopDown(&q);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(q.count, 0);
  // Taking out the last element must clear both ends; a stale `last` would make the next push link
  // to a freed element.
  EXPECT_EQ(q.first, nullptr);
  EXPECT_EQ(q.last, nullptr);
  ssDestroy(only);

  for (int32_t i = 1; i <= 3; ++i) ssPush(&q, element(i));
  EXPECT_EQ(q.count, 3);
  for (int32_t i = 1; i <= 3; ++i) {
    SQL_element* e = ssPopDown(&q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id, i);
    EXPECT_EQ(e->time, i * 10);
    EXPECT_EQ(std::string(e->sql_query), "q" + std::to_string(i));
    EXPECT_EQ(std::string(e->bind_data, e->bind_length), "ab");
    EXPECT_EQ(e->next, nullptr);
    ssDestroy(e);
  }
  EXPECT_EQ(ssPopDown(&q), nullptr);
  ssDestroy(nullptr);
}

TEST(StatementQueue, RefusesThePushBeyondItsLimit) {
  std::string logPath = kovatest::tempDir() + "/pmx.log";
  output = std::fopen(logPath.c_str(), "wb");
  loglevel = 3;
  SyncStruct q{};
  for (int32_t i = 1; i <= MAX_MAILBOX_LENGTH; ++i) ssPush(&q, element(i));
  EXPECT_EQ(q.count, 256000);
  EXPECT_EQ(q.last->id, 256000);
  EXPECT_EQ(kovatest::readFile(logPath), "");

  ssPush(&q, element(256001));  // dropped and released (the leak check sees it)
  // The refused push leaves the count and the tail as they were and writes one log line.
  EXPECT_EQ(q.count, 256000);
  EXPECT_EQ(q.last->id, 256000);
  std::fflush(output);
  EXPECT_EQ(kovatest::readFile(logPath), "ERROR: Maksymalna dlugosc kolejki.!\r\n");

  int32_t expect = 1;
  while (SQL_element* e = ssPopDown(&q)) {
    ASSERT_EQ(e->id, expect++);
    ssDestroy(e);
  }
  // `expect` is one past the last id taken out, so 256001 means that 256000 elements came out
  // without a gap.
  EXPECT_EQ(expect, 256001);
  std::fclose(output);
  output = nullptr;
}
