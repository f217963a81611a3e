/*
 * Checks a script object that is both a bag of properties and a reader-writer lock, first from C++
 * through member calls and direct property access, then from script text. The threaded tests share
 * the fixture's one lock and use atomics to signal when a thread holds it and when it may let go.
 * They pin down that readers share, that a writer waits, that a hold belongs to the thread that
 * took it, and that property access obeys the lock too. Threads are joined before a test returns,
 * because their lambdas capture its locals by reference.
 */
#include "script/js_srw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "script/js_array.h"
#include "script/js_standard_environments.h"
#include "script/script_harness.h"
#include "script/script_value_util.h"

namespace {

using std::chrono_literals::operator""ms;

class JsSRWLockTest : public ::testing::Test {
 protected:
  // Runs before each test, so registering the lock class a second time in one process must answer
  // 0 as well. The lock itself is a member initializer and is therefore built before this runs.
  void SetUp() override {
    RegisterCoreClassesOnce();
    ASSERT_EQ(RegisterSRWLockClass(), 0);
  }
  Owned<JsSRWLock> lock_{JsSRWLock::New()};
};

TEST_F(JsSRWLockTest, BehavesAsAStrictPlainObject) {
  BmVariant r;
  // Three routes add one property each: the script method SetProperty, the script method
  // AddProperty and the C++ call. The list below must show all three, with c, the last added, at
  // index 2.
  ASSERT_EQ(CallMember(lock_.get(), "SetProperty", {StrValue("a"), IntValue(1)}, &r), 0);
  ASSERT_EQ(CallMember(lock_.get(), "AddProperty", {StrValue("b"), IntValue(2)}, &r), 0);
  ASSERT_EQ(lock_->SetProperty(AtomOf("c"), IntValue(3)), 0);
  EXPECT_EQ(lock_->GetClassName().Text(), std::string("JsObject"));

  HeldValue names;
  ASSERT_EQ(CallMember(lock_.get(), "GetProperties", {}, &names.value), 0);
  auto* array = static_cast<JsArray*>(names.value.object);
  ASSERT_EQ(array->Count(), 3u);
  BmVariant third;
  EXPECT_EQ(TextOf(array->View(2, &third).text), "c");

  BmVariant v;
  ASSERT_EQ(lock_->GetProperty(AtomOf("b"), &v), 0);
  EXPECT_EQ(v.integer, 2);
  ASSERT_EQ(CallMember(lock_.get(), "HasProperty", {StrValue("a")}, &v), 0);
  EXPECT_TRUE(v.boolean);
  ASSERT_EQ(CallMember(lock_.get(), "DeleteOptProperty", {StrValue("a")}, &r), 0);
  // Strict mode is always on, and the JsObject methods outside the lock
  // object's table are unknown to it.
  EXPECT_EQ(lock_->GetProperty(AtomOf("a"), &v), 15);
  // The same missing name answers 4 through the script method but 15 through the direct C++ call
  // above.
  EXPECT_EQ(CallMember(lock_.get(), "GetProperty", {StrValue("a")}, &v), 4);
  // With a second argument the optional form answers that fallback, here 7, instead of failing.
  EXPECT_EQ(CallMember(lock_.get(), "GetOptProperty", {StrValue("a"), IntValue(7)}, &v), 0);
  EXPECT_EQ(v.integer, 7);
  for (const char* method : {"SetStrictMode", "ExportToXml", "ImportFromXml"}) {
    EXPECT_EQ(CallMember(lock_.get(), method, {BoolValue(false)}, &r), 15) << method;
  }
  // Argument checks still answer 16, and the lock is released after them.
  EXPECT_EQ(CallMember(lock_.get(), "SetProperty", {StrValue("a")}, &r), 16);
  ASSERT_EQ(lock_->SetProperty(AtomOf("d"), IntValue(4)), 0);

  EXPECT_NE(GlobalEnvironment().FindVariable(AtomOf("SRWLock")), nullptr);
  EXPECT_EQ(SafeEnvironment().FindVariable(AtomOf("SRWLock")), nullptr);
}

TEST_F(JsSRWLockTest, ReadersShareAndAWriterWaitsForBoth) {
  BmVariant r;
  std::atomic<int> readers{0};
  std::atomic<bool> release{false};
  std::atomic<bool> written{false};
  auto reader = [&] {
    BmVariant ignored;
    EXPECT_EQ(CallMember(lock_.get(), "ReadLock", {}, &ignored), 0);
    // Counted only once the lock is held. Neither reader unlocks before release is set, so a count
    // of 2 proves that the holds overlap.
    ++readers;
    while (!release) std::this_thread::sleep_for(1ms);
    // This reader still holds the lock, so the writer cannot have got through yet.
    EXPECT_FALSE(written);
    EXPECT_EQ(CallMember(lock_.get(), "ReadUnlock", {}, &ignored), 0);
  };
  std::thread first(reader);
  std::thread second(reader);
  // Both readers hold the lock at once.
  while (readers < 2) std::this_thread::sleep_for(1ms);

  std::thread writer([&] {
    BmVariant ignored;
    EXPECT_EQ(CallMember(lock_.get(), "WriteLock", {}, &ignored), 0);
    written = true;
    // A member read on the writing thread goes through: it holds the lock.
    EXPECT_EQ(lock_->SetProperty(AtomOf("w"), IntValue(1)), 0);
    EXPECT_EQ(CallMember(lock_.get(), "WriteUnlock", {}, &ignored), 0);
  });
  // Gives the writer time to reach WriteLock. A slow machine can only weaken the check below, not
  // make it fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written);
  // Must come before the joins, as the readers loop until they see it and the writer waits for
  // them.
  release = true;
  first.join();
  second.join();
  writer.join();
  EXPECT_TRUE(written);

  // A member assigned on one thread is seen on another.
  BmVariant v;
  ASSERT_EQ(lock_->GetProperty(AtomOf("w"), &v), 0);
  EXPECT_EQ(v.integer, 1);
}

TEST_F(JsSRWLockTest, UnpairedUnlocksLeaveOtherHoldersAlone) {
  BmVariant r;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    BmVariant ignored;
    EXPECT_EQ(CallMember(lock_.get(), "WriteLock", {}, &ignored), 0);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(CallMember(lock_.get(), "WriteUnlock", {}, &ignored), 0);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  // This thread holds nothing: its unlocks must not free the other's hold.
  EXPECT_EQ(CallMember(lock_.get(), "WriteUnlock", {}, &r), 0);
  // An unlock without a matching lock is no error: both kinds answer 0.
  EXPECT_EQ(CallMember(lock_.get(), "ReadUnlock", {}, &r), 0);
  std::atomic<bool> read{false};
  // The property need not exist. What counts is whether the read returns while another thread
  // holds the write lock, so its status is dropped.
  std::thread late_reader([&] {
    BmVariant ignored;
    (void)lock_->GetProperty(AtomOf("x"), &ignored);
    read = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(read);
  release = true;
  holder.join();
  late_reader.join();
  EXPECT_TRUE(read);
}

TEST_F(JsSRWLockTest, HeldLockStillReadsMembersOnItsThread) {
  BmVariant r;
  ASSERT_EQ(lock_->SetProperty(AtomOf("a"), IntValue(1)), 0);
  ASSERT_EQ(CallMember(lock_.get(), "ReadLock", {}, &r), 0);
  BmVariant v;
  EXPECT_EQ(lock_->GetProperty(AtomOf("a"), &v), 0);
  ASSERT_EQ(CallMember(lock_.get(), "ReadUnlock", {}, &r), 0);
  ASSERT_EQ(CallMember(lock_.get(), "WriteLock", {}, &r), 0);
  EXPECT_EQ(lock_->GetProperty(AtomOf("a"), &v), 0);
  // Under the write lock its own thread may also assign; under the read lock above only a read is
  // tried.
  EXPECT_EQ(lock_->SetProperty(AtomOf("a"), IntValue(2)), 0);
  ASSERT_EQ(CallMember(lock_.get(), "WriteUnlock", {}, &r), 0);
  // Free again for other threads.
  std::thread other([&] { EXPECT_EQ(lock_->SetProperty(AtomOf("a"), IntValue(3)), 0); });
  // The join returns only if WriteUnlock gave up the whole hold, including after the nested member
  // calls.
  other.join();
}

}  // namespace

namespace {

TEST(JsSRWLockScriptTest, ScriptsUseTheLockObject) {
  ASSERT_EQ(InitScriptEnvironments(), 0);
  ScriptHarness harness;
  // The sum is 1 for l.a plus 1 for the list's length, so the lock's own methods are not listed as
  // properties.
  EXPECT_EQ(harness.Run("var l = SRWLock(); l.a = 1; l.ReadLock(); l.ReadUnlock();\n"
                        "return l.a + l.GetProperties().length;"),
            "=> 2\n");
  std::string failure = harness.Run("var l = SRWLock();\nl.SetStrictMode(false);");
  EXPECT_NE(failure.find("Unknown method: SetStrictMode()"), std::string::npos) << failure;
  failure = harness.Run("var l = SRWLock();\nreturn l.missing;");
  EXPECT_NE(failure.find("Unknown object property: missing"), std::string::npos) << failure;
  ScriptHarness safe(true);
  // A restricted harness has no SRWLock, which matches the lookup in SafeEnvironment in the first
  // test.
  EXPECT_NE(safe.Run("return SRWLock();").find("!! status"), std::string::npos);
}

}  // namespace
