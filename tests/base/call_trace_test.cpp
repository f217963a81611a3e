/*
 * Drives the two call-tracing hooks against a collector that writes down what it is told, then
 * checks the table that maps member atoms to handlers. The fixture installs the collector and
 * switches tracing on; a test fires InvokeCallTraceHook, may hand the returned token to
 * InvokeCallHook, and reads the recorded calls back as text. Trace state, script hooks and runtime
 * hooks are shared by the whole process, so whatever a test sets there has to be undone in
 * TearDown.
 */
#include "base/call_trace.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/member_handler_table.h"
#include "base/runtime_hooks.h"
#include "base/script_hooks.h"
#include "object_fakes.h"

namespace {

// Records the calls it receives; "Start" answers a token.
class FakeCollector : public BmObject {
 public:
  struct Call {
    std::string method;
    std::vector<std::string> args;  // each value's text
    // Borrowed: no reference is added, so it must not be followed once the traced call has
    // returned.
    BmObject* array = nullptr;      // a passed argument array, if any
  };
  std::vector<Call> calls;
  int64_t token = 77;

  // Turns the atom back into its name, so that tests can compare method names as plain strings.
  // The token is written as the result whatever the method is, and 0 reports success to the hook.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    Call call{TextOf(MemberNameTable().GetName(atom)), {}, nullptr};
    for (BmVariant* v : *args) {
      if (v->kind == kKindObject) {
        call.array = v->object;
        call.args.push_back("<array>");
      } else {
        call.args.push_back(TextOf(v->ToStr()));
      }
    }
    calls.push_back(call);
    result->SetInteger(token);
    return 0;
  }
};

// A script array stand-in that keeps the values it was given.
class FakeArray : public TestArray {
 public:
  // Swapping moves the element pointers without copying values, so no reference count changes
  // here. The caller's array is left with what this one held before.
  explicit FakeArray(VariantArray* taken) {
    std::swap(elements.data, taken->data);
    std::swap(elements.count, taken->count);
  }
};

class CallTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector_ = new FakeCollector();
    // The trace state gives up its reference when TearDown sets a null collector, and the Release
    // there drops the other one. Without this AddRef the collector would be released once too
    // often.
    collector_->AddRef();  // one for the test, one for the trace state
    SetCallTraceCollector(collector_);
    GetCallTraceState().tracing = 1;
  }
  void TearDown() override {
    CallTraceState& state = GetCallTraceState();
    state.tracing = 0;
    state.pass_arguments = 0;
    state.request_threads_only = 0;
    SetCallTraceCollector(nullptr);
    collector_->Release();
    GetScriptHooks().new_array = nullptr;
    GetScriptHooks().find_variable = nullptr;
    GetRuntimeHooks().current_thread_object = nullptr;
  }

  FakeCollector* collector_ = nullptr;
  JsSourcePos pos_{5, 41};
};

TEST_F(CallTraceTest, StartAndEnd) {
  uint64_t name = AtomOf("DoWork");
  uint64_t token = InvokeCallTraceHook(pos_, nullptr, name, nullptr);
  EXPECT_EQ(token, 77u);
  BmVariant outcome = IntValue(1);
  InvokeCallHook(pos_, nullptr, token, name, &outcome);
  InvokeCallHook(pos_, nullptr, token, name, nullptr);
  ASSERT_EQ(collector_->calls.size(), 3u);
  // Atoms reach the collector as numbers, so the expected lists hold the atom's decimal text and
  // not "DoWork".
  std::string n = std::to_string(name);
  EXPECT_EQ(collector_->calls[0].method, "Start");
  EXPECT_EQ(collector_->calls[0].args, (std::vector<std::string>{"5", "41", n, "undefined"}));
  EXPECT_EQ(collector_->calls[1].method, "End");
  // The token comes first in End, which moves position and name one place to the right compared
  // with Start. An outcome of integer 1 arrives as "true", a null outcome pointer as "undefined".
  EXPECT_EQ(collector_->calls[1].args, (std::vector<std::string>{"77", "5", "41", n, "true"}));
  EXPECT_EQ(collector_->calls[2].args.back(), "undefined");

  // Token 0 ends nothing, even while tracing; ending ignores the flag.
  InvokeCallHook(pos_, nullptr, 0, name, nullptr);
  EXPECT_EQ(collector_->calls.size(), 3u);
  GetCallTraceState().tracing = 0;
  EXPECT_EQ(InvokeCallTraceHook(pos_, nullptr, name, nullptr), 0u);
  InvokeCallHook(pos_, nullptr, token, name, nullptr);
  EXPECT_EQ(collector_->calls.size(), 4u);
}

TEST_F(CallTraceTest, PassesArgumentCopiesInAnArray) {
  GetCallTraceState().pass_arguments = 1;
  // Stands in for the script engine (src/script), which sets the real hook in the program.
  GetScriptHooks().new_array = [](VariantArray* taken) -> BmObject* {
    return new FakeArray(taken);
  };
  Ref<CountedObject> held = NewCounted();
  VariantArray args;
  ASSERT_EQ(AppendVariantCopy(&args, StrValue("a")), 0);
  ASSERT_EQ(AppendVariantCopy(&args, ObjectValue(held.get())), 0);

  // Static because member functions of a local class cannot use the automatic variables of the
  // enclosing function.
  static int seen_refs = 0;
  static uint64_t seen_count = 0;
  class Inspecting : public FakeCollector {
   public:
    int CallMethod(uint64_t atom, VariantArray* a, JsEnvironment* e, const JsSourcePos& p,
                   BmVariant* r) override {
      // Index 3 is the last argument of Start, after the two position numbers and the name atom.
      // The count has to be read here, while the call is still running.
      auto* array = static_cast<TestArray*>((*a)[3]->object);
      seen_count = array->elements.count;
      seen_refs = array->elements[1]->object->RefCount();
      return FakeCollector::CallMethod(atom, a, e, p, r);
    }
  };
  // No AddRef this time: the single reference goes to the trace state, which frees the object when
  // TearDown clears the collector. The fixture's own collector survives the replacement through
  // the test's reference.
  auto* inspecting = new Inspecting();
  SetCallTraceCollector(inspecting);
  EXPECT_EQ(InvokeCallTraceHook(pos_, nullptr, AtomOf("f"), &args), 77u);
  EXPECT_EQ(seen_count, 2u);
  EXPECT_EQ(seen_refs, 2);         // the array's own reference while the call ran
  // Checked before FreeVariantArray, so the drop back to 1 comes from the hook and not from
  // freeing args.
  EXPECT_EQ(held->RefCount(), 1);  // and released with the array afterwards
  FreeVariantArray(&args);
}

TEST_F(CallTraceTest, RequestCallPassesTheRequestUrl) {
  // Static so that the lambda below can reach it without a capture. It outlives the test for the
  // same reason, hence the Reset at the end.
  static Ref<BmPlainObject> request;
  request = NewRecord({{"Url", StrValue("/shop/cart")}});
  // Stands in for the script engine (src/script), which sets the real hook in the program.
  GetScriptHooks().find_variable = [](JsEnvironment*, uint64_t atom, BmVariant* value) {
    if (atom != AtomOf("Request")) return false;
    value->SetObject(request.get());
    return true;
  };
  InvokeCallTraceHook(pos_, nullptr, AtomOf("Request"), nullptr);
  ASSERT_EQ(collector_->calls.size(), 1u);
  // The fourth argument, "undefined" for an ordinary call without arguments, carries the Url of
  // the object found under the name Request.
  EXPECT_EQ(collector_->calls[0].args[3], "/shop/cart");
  EXPECT_EQ(request->RefCount(), 1);
  request.Reset();
}

// Tracing stays on throughout; the answer changes from 0 to the token only when the current thread
// object has the class name "KvTrans". Having a thread object of another class is not enough.
TEST_F(CallTraceTest, RequestThreadsOnly) {
  GetCallTraceState().request_threads_only = 1;
  EXPECT_EQ(InvokeCallTraceHook(pos_, nullptr, AtomOf("f"), nullptr), 0u);
  static Ref<CountedObject> thread;
  thread = NewCounted();
  // Stands in for the host layer (src/host), which sets the real hook in the program.
  GetRuntimeHooks().current_thread_object = [] { return static_cast<BmObject*>(thread.get()); };
  EXPECT_EQ(InvokeCallTraceHook(pos_, nullptr, AtomOf("f"), nullptr), 0u);
  thread->class_name = "KvTrans";
  EXPECT_EQ(InvokeCallTraceHook(pos_, nullptr, AtomOf("f"), nullptr), 77u);
  thread.Reset();
}

// Neither handler is run here; the table test compares their addresses.
int Handler1(BmObject*, VariantArray*, JsEnvironment*, BmVariant* r) {
  r->SetInteger(1);
  return 0;
}
int Handler2(BmObject*, VariantArray*, JsEnvironment*, BmVariant* r) {
  r->SetInteger(2);
  return 0;
}

TEST(MemberHandlerTableTest, SortedByAtomAndBounded) {
  static MemberHandlerTable table;
  for (const char* name : {"zeta", "alpha", "mid"}) {
    MemberHandlerTable::Insert(&table, name, &Handler1);
  }
  ASSERT_EQ(table.count, 3u);
  // The order is that of the atom numbers, not of the spelling. Strictly rising atoms also rule
  // out duplicates.
  for (uint32_t i = 1; i < table.count; ++i) {
    EXPECT_LT(table.entries[i - 1].atom, table.entries[i].atom);
  }
  MemberHandlerTable::Insert(&table, "mid", &Handler2);  // replaces
  EXPECT_EQ(table.count, 3u);
  EXPECT_EQ(table.Find(AtomOf("mid")), &Handler2);
  EXPECT_EQ(table.Find(AtomOf("alpha")), &Handler1);
  EXPECT_EQ(table.Find(AtomOf("absent")), nullptr);

  // The loop ends on the count, so it fills the table to exactly kCapacity whatever is already in
  // it. Filler atoms start at 1,000,000 and must stay below the 5,000,000 probed afterwards.
  for (uint64_t atom = 1'000'000; table.count < MemberHandlerTable::kCapacity; ++atom) {
    table.InsertAtom(atom, &Handler1);
  }
  table.InsertAtom(5'000'000, &Handler2);  // full: nothing happens
  EXPECT_EQ(table.count, MemberHandlerTable::kCapacity);
  EXPECT_EQ(table.Find(5'000'000), nullptr);
}

}  // namespace
