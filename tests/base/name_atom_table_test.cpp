#include "base/name_atom_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_fault.h"

namespace {

std::string Name(const NameAtomTable& t, uint64_t atom) {
  BmStr s = t.GetName(atom);
  return std::string(s.Text(), s.length);
}

TEST(NameAtomTableTest, InternsDenseAtoms) {
  NameAtomTable t(100);
  EXPECT_EQ(t.Count(), 1u);
  EXPECT_EQ(t.InternText(""), 0u);
  EXPECT_EQ(t.InternText("a"), 1u);
  EXPECT_EQ(t.InternText("b"), 2u);
  EXPECT_EQ(t.InternText("a"), 1u);
  EXPECT_EQ(t.InternText("Name"), 3u);
  EXPECT_EQ(t.InternText("name"), 4u);  // case-sensitive
  EXPECT_EQ(Name(t, 2), "b");
  EXPECT_EQ(Name(t, 0), "");
  EXPECT_EQ(Name(t, 5), "");
  EXPECT_EQ(Name(t, UINT64_MAX), "");

  // Names with embedded zeros are their own bytes.
  BmStr zero;
  ASSERT_EQ(zero.AssignBytes("a\0b", 3), 0);
  uint64_t z = t.Intern(zero);
  EXPECT_EQ(z, 5u);
  EXPECT_EQ(t.Intern(zero), z);
  EXPECT_EQ(Name(t, z), std::string("a\0b", 3));
}

TEST(NameAtomTableTest, OutOfMemoryNeverNamesAnotherText) {
  NameAtomTable t(100);
  ASSERT_EQ(t.InternText("a"), 1u);
  uint64_t before = t.Count();
  {
    ScopedAllocFault fail;
    EXPECT_EQ(t.InternText("fresh"), NameAtomTable::kNoAtom);
    uint64_t atom = 0;
    EXPECT_EQ(t.InternName("fresh", 5, &atom), 5);
    EXPECT_EQ(atom, NameAtomTable::kNoAtom);
    // Names that exist and the empty name need no memory.
    EXPECT_EQ(t.InternName("", 0, &atom), 0);
    EXPECT_EQ(atom, 0u);
    EXPECT_EQ(t.InternText("a"), 1u);
    EXPECT_EQ(Name(t, NameAtomTable::kNoAtom), "");
  }
  EXPECT_EQ(t.Count(), before);
  EXPECT_EQ(t.InternText("fresh"), before);
  EXPECT_EQ(Name(t, before), "fresh");
}

TEST(NameAtomTableTest, ManyThreadsGetOneAtomPerName) {
  NameAtomTable t(1000);
  constexpr int kThreads = 8;
  constexpr int kNames = 10000;
  std::vector<std::vector<uint64_t>> seen(kThreads, std::vector<uint64_t>(kNames));
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < kNames; ++i) {
        // Threads start at different names so that they race on every one.
        int n = (i + k * kNames / kThreads) % kNames;
        seen[k][n] = t.InternText(("name" + std::to_string(n)).c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.Count(), kNames + 1u);
  for (int n = 0; n < kNames; ++n) {
    for (int k = 1; k < kThreads; ++k) ASSERT_EQ(seen[k][n], seen[0][n]) << n;
    ASSERT_EQ(Name(t, seen[0][n]), "name" + std::to_string(n));
  }
}

// Buckets double as names arrive, while readers on other threads keep
// finding every name that existed before they looked.
TEST(NameAtomTableTest, BucketsGrowWhileOtherThreadsRead) {
  NameAtomTable t(100);
  ASSERT_EQ(t.BucketCount(), 256u);
  constexpr int kKnown = 300;
  std::vector<uint64_t> known(kKnown);
  for (int i = 0; i < kKnown; ++i) known[i] = t.InternText(("known" + std::to_string(i)).c_str());
  constexpr int kFresh = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < kKnown; ++i) {
          const std::string name = "known" + std::to_string(i);
          uint64_t atom = 0;
          if (!t.FindAtom(name.data(), name.size(), &atom) || atom != known[i] ||
              Name(t, atom) != name) {
            wrong.fetch_add(1);
          }
        }
      }
    });
  }
  for (int i = 0; i < kFresh; ++i) t.InternText(("fresh" + std::to_string(i)).c_str());
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 20301 names at two per bucket at most: 16384 buckets.
  EXPECT_EQ(t.BucketCount(), 16384u);
  for (int i = 0; i < kFresh; ++i) {
    const std::string name = "fresh" + std::to_string(i);
    uint64_t atom = 0;
    ASSERT_TRUE(t.FindAtom(name.data(), name.size(), &atom)) << name;
    ASSERT_EQ(atom, kKnown + 1u + i);
    ASSERT_EQ(t.InternText(name.c_str()), atom);
  }
}

// Fails every allocation once a number of them have been made.
class FailAfterAllocations {
 public:
  explicit FailAfterAllocations(int allowed) {
    left_ = allowed;
    SetAllocFaultInjector(&Inject);
  }
  ~FailAfterAllocations() { SetAllocFaultInjector(nullptr); }

 private:
  static bool Inject(size_t) { return left_-- <= 0; }
  static inline int left_ = 0;
};

// A doubling that runs out of memory at any of its steps leaves the old
// buckets whole, and the name that brought it is interned all the same.
TEST(NameAtomTableTest, FailedGrowthKeepsEveryName) {
  auto filled = [] {
    auto t = std::make_unique<NameAtomTable>(100);
    for (int i = 0; i < 511; ++i) t->InternText(("n" + std::to_string(i)).c_str());
    return t;
  };
  // The 513th name doubles the 256 buckets after its own five allocations
  // (record, its name, the list, the bucket, the bucket's copy of the name).
  constexpr int kOwn = 5;
  int doubling = 0;
  {
    auto twin = filled();
    doubling = static_cast<int>(RequestedSizes([&] { twin->InternText("n511"); }).size()) - kOwn;
    ASSERT_EQ(twin->BucketCount(), 512u);
  }
  ASSERT_GT(doubling, 3);
  for (int step : {0, 1, 2, doubling / 2, doubling - 1}) {
    SCOPED_TRACE(step);
    auto t = filled();
    ASSERT_EQ(t->Count(), 512u);
    ASSERT_EQ(t->BucketCount(), 256u);
    {
      FailAfterAllocations fail(kOwn + step);
      EXPECT_EQ(t->InternText("n511"), 512u);
    }
    EXPECT_EQ(t->BucketCount(), 256u);
    for (int i = 0; i <= 511; ++i) {
      const std::string name = "n" + std::to_string(i);
      const uint64_t atom = t->InternText(name.c_str());
      ASSERT_NE(atom, NameAtomTable::kNoAtom) << name;
      ASSERT_EQ(Name(*t, atom), name);
    }
    EXPECT_EQ(t->Count(), 513u);
    EXPECT_EQ(t->InternText("next"), 513u);  // the next new name doubles them
    EXPECT_EQ(t->BucketCount(), 512u);
    for (int i = 0; i <= 511; ++i) {
      const std::string name = "n" + std::to_string(i);
      uint64_t atom = 0;
      ASSERT_TRUE(t->FindAtom(name.data(), name.size(), &atom)) << name;
      ASSERT_EQ(atom, static_cast<uint64_t>(i + 1));
    }
  }
}

// Buckets are allocated as names land in them: a table sized for the
// default 16384 names holding a few hundred takes a small part of the
// 512 KB that its 32768 buckets would take at once.
TEST(NameAtomTableTest, FewNamesTakeLittleMemory) {
  uint64_t buckets = 0;
  std::vector<size_t> sizes = RequestedSizes([&] {
    NameAtomTable t(16384);
    for (int i = 0; i < 200; ++i) t.InternText(("name" + std::to_string(i)).c_str());
    buckets = t.BucketCount();
  });
  EXPECT_EQ(buckets, 32768u);
  size_t total = 0;
  for (size_t size : sizes) {
    EXPECT_LE(size, 16384u);
    total += size;
  }
  EXPECT_LT(total, 160u * 1024);
}

TEST(NameAtomTableTest, BucketCountFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    uint64_t buckets;
  } cases[] = {
      {"100", 256}, {"1000", 1024}, {nullptr, 32768}, {"16383", 16384},     {"300", 512},
      {"abc", 256}, {"-5", 256},    {"0", 256},       {"123456789", 32768},  // longer than 7
                                                                             // characters: the
                                                                             // default
  };
  const char* saved = getenv("GLOBAL_NAMES_INITIAL_SIZE");
  std::string saved_value = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("GLOBAL_NAMES_INITIAL_SIZE", c.value, 1);
    } else {
      unsetenv("GLOBAL_NAMES_INITIAL_SIZE");
    }
    NameAtomTable t;
    EXPECT_EQ(t.BucketCount(), c.buckets);
  }
  if (saved != nullptr) {
    setenv("GLOBAL_NAMES_INITIAL_SIZE", saved_value.c_str(), 1);
  } else {
    unsetenv("GLOBAL_NAMES_INITIAL_SIZE");
  }
}

TEST(AtomPathTest, SplitAtomPath) {
  NameAtomTable& names = MemberNameTable();
  uint64_t a = names.InternText("a");
  uint64_t b = names.InternText("b");
  uint64_t c = names.InternText("c");
  struct Case {
    const char* text;
    std::vector<uint64_t> atoms;  // without the terminating 0
  } cases[] = {
      {"a.b.c", {a, b, c}},
      {"", {}},
      {"a.", {a}},
      {"a..c", {a, 0, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    uint64_t* path = SplitAtomPath(k.text);
    ASSERT_NE(path, nullptr);
    for (size_t i = 0; i < k.atoms.size(); ++i) EXPECT_EQ(path[i], k.atoms[i]);
    EXPECT_EQ(path[k.atoms.size()], 0u);
    BmFreeBuffer(path);
  }
}

TEST(AtomPathTest, SplitAtomPathRefusesPathsPastItsBounds) {
  std::string fifteen = "p";
  for (int i = 1; i < 15; ++i) fifteen += ".p";
  uint64_t* ok = SplitAtomPath(fifteen.c_str());
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok[15], 0u);
  BmFreeBuffer(ok);
  EXPECT_EQ(SplitAtomPath((fifteen + ".p").c_str()), nullptr);

  std::string piece(1023, 'x');
  uint64_t* long_ok = SplitAtomPath(piece.c_str());
  ASSERT_NE(long_ok, nullptr);
  BmFreeBuffer(long_ok);
  EXPECT_EQ(SplitAtomPath(("a." + piece + "x").c_str()), nullptr);
}

TEST(AtomPathTest, ParseAndPrint) {
  TArray<uint64_t> atoms;
  ASSERT_EQ(ParseAtomPath(BmStr::FromText("a..c"), &atoms), 0);
  ASSERT_EQ(atoms.count, 3u);
  EXPECT_EQ(atoms[1], 0u);
  BmStr all = AtomArrayToStr(atoms);
  EXPECT_STREQ(all.Text(), "a..c");
  atoms.data[atoms.count] = 0;  // the block has room: capacity 16
  BmStr path = AtomPathToStr(atoms.data);
  EXPECT_STREQ(path.Text(), "a");

  uint64_t* split = SplitAtomPath("x.y");
  BmStr back = AtomPathToStr(split);
  EXPECT_STREQ(back.Text(), "x.y");
  BmFreeBuffer(split);
}

}  // namespace
