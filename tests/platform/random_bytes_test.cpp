#include "platform/random_bytes.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// More than one getrandom request may return, so the whole buffer must be
// filled, not only its first 256 bytes.
TEST(RandomBytesTest, FillsLongBuffersWithFreshBytes) {
  std::string a(4096, '\0'), b(4096, '\0');
  ASSERT_EQ(platform::GetRandomBytes(a.data(), a.size()), 0);
  ASSERT_EQ(platform::GetRandomBytes(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a.substr(3072), std::string(1024, '\0'));
  EXPECT_EQ(platform::GetRandomBytes(nullptr, 0), 0);
}

}  // namespace
