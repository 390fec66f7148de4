/*
 * Checks messageBox with and without a handler. With none installed, the button style alone
 * decides the answer and the text goes to stderr; an installed handler gets the call until null is
 * installed in its place.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/msgbox.h"

namespace {
std::string gSeen;
int recordingHandler(const char* text, const char* caption, unsigned style) {
  // Caption, text and style joined in one string, so a single comparison shows that no two
  // arguments were swapped.
  gSeen = std::string(caption) + "|" + text + "|" + std::to_string(style);
  return kIdYes;
}
}  // namespace

TEST(MessageBox, DefaultAnswersWithoutAUser) {
  struct Case {
    unsigned style;
    int answer;
  } cases[] = {
      {kMbOk, kIdOk},         {kMbOk | kMbIconError, kIdOk}, {kMbOkCancel, kIdOk},
      {kMbYesNo, kIdNo},      {kMbYesNoCancel, kIdNo},       {kMbRetryCancel, kIdCancel},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(kova::messageBox("tekst", "Tytul", c.style), c.answer) << c.style;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Tytul] tekst\n");
  }
}

TEST(MessageBox, InstalledHandlerDecidesUntilRemoved) {
  KovaSetMessageBoxHandler(recordingHandler);
  EXPECT_EQ(kova::messageBox("a", "b", kMbYesNo), kIdYes);
  EXPECT_EQ(gSeen, "b|a|4");
  KovaSetMessageBoxHandler(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kova::messageBox("a", "b", kMbYesNo), kIdNo);
  testing::internal::GetCapturedStderr();
}
