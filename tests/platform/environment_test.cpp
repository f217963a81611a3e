/*
 * Confirms that an environment value is cut to fit with its terminator, that an unset variable
 * returns false and empties the buffer, and that the working set is nonzero.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(EnvironmentTest, ValueIsCutToTheBuffer) {
  setenv("TARVO_ENV_TEST", "123456789", 1);
  char buf[8];
  ASSERT_TRUE(platform::GetEnvText("TARVO_ENV_TEST", buf, sizeof(buf)));
  EXPECT_STREQ(buf, "1234567");
  unsetenv("TARVO_ENV_TEST");
  EXPECT_FALSE(platform::GetEnvText("TARVO_ENV_TEST", buf, sizeof(buf)));
  EXPECT_STREQ(buf, "");
}

TEST(EnvironmentTest, WorkingSetIsReadable) {
  uint64_t bytes = 0;
  ASSERT_TRUE(platform::GetWorkingSetBytes(&bytes));
  EXPECT_GT(bytes, 0u);
}

}  // namespace
