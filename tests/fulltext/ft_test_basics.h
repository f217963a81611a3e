// What the full-text index tests share: the status checks and the block
// size of the indexes they create.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "base/raise_error.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr) ASSERT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif

inline constexpr uint64_t kB = 4096;
