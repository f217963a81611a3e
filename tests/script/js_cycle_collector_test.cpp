// Objects and arrays that hold themselves are freed when the top-level run
// that made them ends; objects still held from outside stay whole.
#include "script/js_cycle_collector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "script/js_object.h"
#include "script_harness.h"

namespace {

BmObject* gShared = nullptr;

class JsCycleCollectorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  void SetUp() override {
    probe_ = JsObject::New();  // made outside a run: never listed
    keep_ = JsObject::New();
    Bind("probe", probe_);
    Bind("keep", keep_);
  }
  void TearDown() override {
    keep_->RemoveAllMembers();  // the test's own cycles through keep
    probe_->Release();
    keep_->Release();
  }

  void Bind(const char* name, BmObject* object) {
    BmVariant value;
    value.SetObject(object);
    ASSERT_EQ(harness_.env.AddVariable(MemberNameTable().InternText(name), value, 0), 0);
  }

  // The references to probe that the script's objects still hold after it.
  int32_t HeldAfter(const std::string& script) {
    const int32_t before = probe_->RefCount();
    const std::string out = harness_.Run(script);
    EXPECT_EQ(out.find("!!"), std::string::npos) << out;
    EXPECT_EQ(ListedCycleObjectsForTest(), 0u);
    return probe_->RefCount() - before;
  }

  ScriptHarness harness_;
  JsObject* probe_ = nullptr;
  JsObject* keep_ = nullptr;
};

TEST_F(JsCycleCollectorTest, SelfHoldingObjectsAndArraysAreFreed) {
  const char* scripts[] = {
      "var o = {}; o.z = o; o.p = probe;",
      "var a = [1]; a[1] = a; a[2] = probe;",
      "var a = {}, b = [a, probe]; a.b = b;",
      "var root = {kids: []}, k, i;\n"
      "for (i = 0; i < 50; i++) { k = {parent: root, p: probe}; root.kids.push(k); }",
      "var first = {p: probe}, last = first, next, i;\n"
      "for (i = 0; i < 100000; i++) { next = {prev: last}; last.next = next; last = next; }\n"
      "last.next = first;",
      "function Make() { var o = {p: probe}; o.me = o; return o; }\n"
      "var x = Make(), y = Make(); x.y = y;",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(HeldAfter(script), 0);
  }
}

TEST_F(JsCycleCollectorTest, CyclesHeldFromOutsideStayWhole) {
  EXPECT_EQ(HeldAfter("var o = {p: probe}; o.me = o; keep.o = o;"), 1);
  EXPECT_EQ(harness_.Run("return keep.o.me.me.p == probe;"), "=> true\n");
  // Reached through a held object: the inner cycle stays too.
  EXPECT_EQ(HeldAfter("var a = [probe]; a.push(a); keep.o.arr = a;"), 1);
  EXPECT_EQ(harness_.Run("return keep.o.arr[1][1][0] == probe;"), "=> true\n");
  // A later run does not list them again: letting go of such a cycle
  // takes breaking it by hand.
  EXPECT_EQ(HeldAfter("keep.o.me = null; keep.o.arr[1] = null; keep.o = null;"), -2);
}

// Share(value): what a native store does before another thread may see it.
int Share(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  const BmVariant& value = *(*args)[0];
  if (value.kind == kKindObject && value.object != nullptr) {
    LeaveCycleCollection(value.object);
    value.object->AddRef();  // held by the "other thread" below
    gShared = value.object;
  }
  result->SetUndefined();
  return 0;
}

TEST_F(JsCycleCollectorTest, ObjectsLeftOutAreNotExamined) {
  ASSERT_EQ(harness_.env.AddNativeFunctionByName("Share", &Share), 0);
  EXPECT_EQ(HeldAfter("var o = {p: probe}, inner = [o]; o.me = o; o.inner = inner; Share(o);"), 1);
  ASSERT_NE(gShared, nullptr);
  // Let go by the other holder: nothing examines it again, so the test
  // breaks the cycle itself.
  auto* shared = static_cast<JsObject*>(gShared);
  gShared = nullptr;
  shared->RemoveAllMembers();
  shared->Release();
  EXPECT_EQ(HeldAfter(""), 0);
  // A shared object (a session) leaves out what it is given.
  keep_->safe = true;
  EXPECT_EQ(HeldAfter("var o = {p: probe}; o.me = o; keep.o = o;"), 1);
  EXPECT_EQ(HeldAfter("keep.o.me = null; keep.o = null;"), -1);
  keep_->safe = false;
}

// Hold(value) keeps a reference; Drop() lets it go on another thread while
// the run that listed the object goes on.
BmObject* gHeld = nullptr;

int Hold(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  gHeld = (*args)[0]->object;
  gHeld->AddRef();
  result->SetUndefined();
  return 0;
}

int Drop(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  const int32_t before = static_cast<int32_t>(ListedCycleObjectsForTest());
  std::thread([] { gHeld->Release(); }).join();
  gHeld = nullptr;
  result->SetInteger(before - static_cast<int32_t>(ListedCycleObjectsForTest()));
  return 0;
}

TEST_F(JsCycleCollectorTest, ThreadsListAndFreeTheirOwnRuns) {
  ASSERT_EQ(harness_.env.AddNativeFunctionByName("Hold", &Hold), 0);
  ASSERT_EQ(harness_.env.AddNativeFunctionByName("Drop", &Drop), 0);
  // The other thread's release is the last one: it takes the object off
  // this run's list.
  EXPECT_EQ(harness_.Run("var o = {p: probe}; Hold(o); o = null; return Drop();"), "=> 1\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      ScriptHarness harness;
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(harness.Run("var o = {}, a = [o], j; o.a = a;\n"
                              "for (j = 0; j < 50; j++) { o = {up: o}; o.up.down = o; }\n"
                              "return a.length;"),
                  "=> 1\n");
        EXPECT_EQ(ListedCycleObjectsForTest(), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Hand(value, leave): another thread takes the object and lets it go while
// the run that listed it goes on making objects (leave: taken off the
// lists first, as a store shared between threads does).
struct HandOver {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<BmObject*> queue;
  bool done = false;
};
thread_local HandOver* tHandOver = nullptr;

int Hand(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmObject* object = (*args)[0]->object;
  if ((*args)[1]->IsTrue()) LeaveCycleCollection(object);
  object->AddRef();
  {
    std::lock_guard<std::mutex> hold(tHandOver->lock);
    tHandOver->queue.push_back(object);
  }
  tHandOver->ready.notify_one();
  result->SetUndefined();
  return 0;
}

TEST_F(JsCycleCollectorTest, ObjectsDyingOnOtherThreadsLeaveTheRunsThatListedThem) {
  const int32_t before = probe_->RefCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this] {
      HandOver hand_over;
      std::thread taker([&hand_over] {
        std::unique_lock<std::mutex> hold(hand_over.lock);
        for (;;) {
          hand_over.ready.wait(hold, [&] { return hand_over.done || !hand_over.queue.empty(); });
          if (hand_over.queue.empty()) return;
          BmObject* object = hand_over.queue.front();
          hand_over.queue.pop_front();
          hold.unlock();
          object->Release();  // mostly the last reference: it dies here
          hold.lock();
        }
      });
      tHandOver = &hand_over;
      ScriptHarness harness;
      EXPECT_EQ(harness.env.AddNativeFunctionByName("Hand", &Hand), 0);
      BmVariant probe;
      probe.SetObject(probe_);
      EXPECT_EQ(harness.env.AddVariable(MemberNameTable().InternText("probe"), probe, 0), 0);
      for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(harness.Run("var i, o, c;\n"
                              "for (i = 0; i < 400; i++) {\n"
                              "  o = {n: i, list: [i, {m: i}]};\n"
                              "  Hand(o, i % 3 == 0);\n"
                              "  c = {p: probe}; c.me = c; c.list = [c, o];\n"
                              "}\n"
                              "return i;"),
                  "=> 400\n");
        EXPECT_EQ(ListedCycleObjectsForTest(), 0u);
      }
      {
        std::lock_guard<std::mutex> hold(hand_over.lock);
        hand_over.done = true;
      }
      hand_over.ready.notify_one();
      taker.join();
      tHandOver = nullptr;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The self-holding objects of every run were freed, with their probes.
  EXPECT_EQ(probe_->RefCount(), before);
}

}  // namespace
