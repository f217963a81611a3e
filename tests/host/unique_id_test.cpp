/*
 * Checks the identifier generators in two ways: fixed ticks and random bits must compose to exact
 * numbers, and generated identifiers must be distinct, in range or well-formed. The counter's
 * start and the UUID form are judged by child processes run through CommandOutput. The node slot
 * and the failure switch of the secure source outlast a call, so the tests that set them also put
 * them back.
 */
#include "host/unique_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/raise_error.h"
#include "platform/thread_random.h"

namespace {

// The exit status is dropped and a pipe that cannot be opened yields an empty string, so callers
// notice a failure only as output that does not match.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

TEST(UniqueIdTest, CounterStartsAt9999ThenCounts) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  // The probe runs in its own process because other tests in this one may already have advanced
  // the counter.
  EXPECT_EQ(CommandOutput(std::string(bin) + "/unique_counter_probe"), "9999 10000\n");
}

TEST(UniqueIdTest, IdsOfManyThreadsAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100000;
  for (bool random : {false, true}) {
    SCOPED_TRACE(random);
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread fills only its own list in a vector sized beforehand, so no lock is needed; t
      // is copied because the loop changes it while threads run.
      threads.emplace_back([&, t] {
        ids[t].reserve(kPerThread);
        for (int i = 0; i < kPerThread; ++i) ids[t].push_back(MakeUniqueID(random));
      });
    }
    for (auto& t : threads) t.join();
    std::unordered_set<uint64_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t{kThreads} * kPerThread);
  }
}

TEST(UniqueIdTest, EqualRandomIdsAcrossASecondBoundaryAreRefused) {
  // Two readings 1 us apart that straddle a wall-clock second, with random
  // parts chosen so that the ORed identifiers are equal.
  const uint64_t second = 1700000001;
  const uint64_t t1 = second * 10000000 - 10;  // 100 ns ticks
  const uint64_t t2 = second * 10000000;
  const uint64_t mask = (uint64_t{1} << 31) - 1;
  uint64_t u1 = t1 / 10, u2 = t2 / 10;
  ASSERT_EQ(u1 >> 19, u2 >> 19);  // the overlap reaches that far
  // Microseconds start at bit 12 and the random part fills bits 0 to 30, so they overlap in bits
  // 12 to 30. Giving each reading the other's low bits makes both results the OR of the two.
  uint64_t id1 = ComposeRandomId(t1, (u2 << 12) & mask, -1);
  uint64_t id2 = ComposeRandomId(t2, (u1 << 12) & mask, -1);
  ASSERT_EQ(id1, id2);
  EXPECT_TRUE(TryIssueRandomId(id1));
  EXPECT_FALSE(TryIssueRandomId(id2));
  EXPECT_TRUE(TryIssueRandomId(id2 ^ 1));
}

TEST(UniqueIdTest, NodeSlotSitsAboveTheRandomBits) {
  EXPECT_EQ(ComposeRandomId(0, 0x7fffffff, 5), (uint64_t{5} << 24) | 0xffffff);
  EXPECT_EQ(ComposeRandomId(0, 0x7fffffff, -1), 0x7fffffffu);
  EXPECT_EQ(ComposeRandomId(20, 0, -1), uint64_t{2} << 12);
  EXPECT_EQ(SetUniqueIDSlot(256), 3);
  ASSERT_EQ(SetUniqueIDSlot(5), 0);
  // Time bits are ORed over the slot's bits, so only the two bits set in 5 are certain and an
  // exact comparison could fail.
  EXPECT_EQ(MakeUniqueID(true) >> 24 & 5, 5u);
  ASSERT_EQ(SetUniqueIDSlot(-1), 0);
}

TEST(UniqueIdTest, StrIdsAreVersion4Uuids) {
  BmStr id;
  ASSERT_EQ(MakeUniqueStrID(36, &id), 0);
  ASSERT_EQ(id.length, 36u);
  std::string check =
      "python3 -c \"import sys, uuid; u = uuid.UUID(sys.argv[1]); "
      "print(u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == sys.argv[1])\" ";
  EXPECT_EQ(CommandOutput(check + id.Text()), "True\n");

  BmStr longer;
  ASSERT_EQ(MakeUniqueStrID(40, &longer), 0);
  ASSERT_EQ(longer.length, 40u);
  EXPECT_EQ(CommandOutput(check + std::string(longer.Text(), 36)), "True\n");
  EXPECT_EQ(longer.data[40], 0);
  EXPECT_NE(std::string(longer.Text(), 36), std::string(id.Text()));

  BmStr empty = BmStr::FromText("old");
  ASSERT_EQ(MakeUniqueStrID(0, &empty), 0);
  EXPECT_STREQ(empty.Text(), "");
}

TEST(UniqueIdTest, StrIdFailsWithoutTheSecureSource) {
  platform::SetSecureRandomFailureForTest(true);
  BmStr id = BmStr::FromText("old");
  EXPECT_EQ(MakeUniqueStrID(36, &id), 8);
  platform::SetSecureRandomFailureForTest(false);
  EXPECT_TRUE(id.IsEmpty());
}

TEST(UniqueIdTest, RandomRanges) {
  int ones = 0;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(RandomInRange(9999, 9999), 9999);
    int64_t v = RandomInRange(0, 1);
    ASSERT_TRUE(v == 0 || v == 1);
    ones += static_cast<int>(v);
    int64_t wide = RandomInRange(-5, 1000000);
    ASSERT_GE(wide, -5);
    ASSERT_LE(wide, 1000000);
    uint64_t coarse = RandomInRangeCoarse(10, 20);
    ASSERT_GE(coarse, 10u);
    ASSERT_LE(coarse, 20u);
  }
  // A fair draw gives about 10000 ones with a standard deviation near 71, so chance alone
  // practically never crosses these limits.
  EXPECT_GT(ones, 9000);
  EXPECT_LT(ones, 11000);
}

}  // namespace
