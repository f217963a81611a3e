// The callbacks managed code calls, driven from threads the process did not
// start, as the runtime's own threads are: the thread slot they fill and
// clear, the answers of their failure rules and the counts they leave.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/caller_context.h"
#include "base/name_atom_table.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_convert.h"
#include "host/bm_thread.h"
#include "script/js_environment.h"

namespace {

// An object without members: every property read answers 15.
class Bare : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("Bare"); }
};

// The call returns only once the body has finished, so a body may capture the test's locals by
// reference. A failed ASSERT inside it leaves the body alone: the test goes on after the join and
// still releases its objects.
template <typename Body>
void OnForeignThread(Body body) {
  std::thread thread(body);
  thread.join();
}

// An argument record (kind 100) over the given records.
struct ArgumentList {
  DotNetValueList list;
  DotNetValue record{};
  explicit ArgumentList(std::initializer_list<DotNetValue*> items) {
    for (DotNetValue* item : items) EXPECT_EQ(list.Append(item), 0);
    record.kind = kDotNetKindArray;
    // The payload is the address of this object's own list, so the record is good only while the
    // ArgumentList lives and stays in place. A copy's record would still point at the first one's
    // list.
    record.payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(&list));
  }
};

}  // namespace

TEST(DotNetCallbacksTest, AReadFallsBackToTheEnvironmentsOwnVariable) {
  // The variable is stored under the atom while the callback gets the plain text, so both have to
  // lead to the same interned name.
  const uint64_t atom = MemberNameTable().InternText("callbackVariable");
  JsEnvironment env;
  ASSERT_EQ(env.Init(nullptr), 0);
  BmVariant value;
  value.SetText("from the script");
  ASSERT_EQ(env.AddVariable(atom, value, 0), 0);
  // Bare answers 15 to the property read, which leaves the environment's variable as the only
  // source of a value.
  Bare* bare = new Bare;
  OnForeignThread([&] {
    DotNetValue* result = nullptr;
    ASSERT_EQ(DotNetCoreHostInvokeByName(kDotNetGetProperty, bare, "callbackVariable", nullptr,
                                         &env, nullptr, &result),
              0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->kind, kKindString);
    EXPECT_EQ(std::string(result->text, result->length), "from the script");
    EXPECT_NE(result->text, env.variables[0]->value.text.data);  // a copy
    ReleaseDotNetResult(result, 1);
    // Without the variable in that environment itself: 4.
    JsEnvironment child;
    // The child has env as its parent, and env does hold the variable. The answer 4 shows that the
    // fallback looks only in the environment it was given and does not climb to the parent.
    ASSERT_EQ(child.Init(&env), 0);
    EXPECT_EQ(DotNetCoreHostInvokeByName(kDotNetGetProperty, bare, "callbackVariable", nullptr,
                                         &child, nullptr, &result),
              4);
    // Before this call the pointer still held the address of the record released above, so null
    // here shows that the failing call cleared it.
    EXPECT_EQ(result, nullptr);
  });
  bare->Release();
}

TEST(DotNetCallbacksTest, FailuresAnswerTheirStatusesAndMakeNoRecord) {
  (void)MemberNameTable().InternText("AsArray");
  Bare* bare = new Bare;
  OnForeignThread([&] {
    // Each case gives the callback's kind, the member's name, whether an empty argument list goes
    // along, and the status expected.
    struct Case {
      int32_t kind;
      const char* name;
      bool with_empty_args;
      int status;
    } cases[] = {
        {kDotNetSetProperty, "AsArray", true, 4},  // AsArray comes first: not an array
        {kDotNetGetProperty, "surely no such member name here", false, 4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ArgumentList none({});
      // The out pointer starts as a value that is not null, so finding null afterwards proves that
      // the callback wrote it. Starting from null would prove nothing.
      DotNetValue* result = reinterpret_cast<DotNetValue*>(0x1);
      EXPECT_EQ(DotNetCoreHostInvokeByName(c.kind, bare, c.name,
                                           c.with_empty_args ? &none.record : nullptr, nullptr,
                                           nullptr, &result),
                c.status);
      EXPECT_EQ(result, nullptr) << "a failure frees its record and clears the out";
    }
    // A property write without its value: 16, nothing written.
    (void)MemberNameTable().InternText("written");
    ArgumentList none({});
    DotNetValue* result = nullptr;
    // The name is interned first, so an unknown name cannot be the reason for the failure. What is
    // left is the empty list, and that answers 16 rather than 4.
    EXPECT_EQ(DotNetCoreHostInvokeByName(kDotNetSetProperty, bare, "written", &none.record,
                                         nullptr, nullptr, &result),
              16);
    EXPECT_EQ(result, nullptr);
  });
  bare->Release();
}

TEST(DotNetCallbacksTest, TheThreadObjectLivesFromTheFirstCallbackToThreadDone) {
  Bare* bare = new Bare;
  OnForeignThread([&] {
    // A thread the process did not start through its own thread class begins with an empty slot.
    // This is the state the first callback has to cope with.
    EXPECT_EQ(GetCurrentBmThread(), nullptr);
    DotNetValue* result = nullptr;
    // Asking for the class name needs neither a name, arguments nor an environment, so this is the
    // smallest callback that still fills the slot.
    ASSERT_EQ(DotNetCoreHostInvokeByName(kDotNetClassName, bare, nullptr, nullptr, nullptr,
                                         nullptr, &result),
              0);
    EXPECT_EQ(std::string(result->text, result->length), "Bare");
    ReleaseDotNetResult(result, 1);
    // The object is read after the callback has returned: it stays in the slot between callbacks
    // instead of being made and dropped for each one.
    BmThread* made = GetCurrentBmThread();
    ASSERT_NE(made, nullptr);
    // A second callback keeps the same object.
    ASSERT_EQ(DotNetCoreHostInvokeByName(kDotNetClassName, bare, nullptr, nullptr, nullptr,
                                         nullptr, &result),
              0);
    ReleaseDotNetResult(result, 1);
    EXPECT_EQ(GetCurrentBmThread(), made);
    // Clearing the slot is a call of its own, made by the thread when it has no more callbacks to
    // run. Returning from a callback does not do it.
    DotNetThreadDone();
    EXPECT_EQ(GetCurrentBmThread(), nullptr);
  });
  bare->Release();
}

namespace {

// Answers its first argument: a lent object comes back to managed code.
class Echo : public Bare {
 public:
  // The atom is not looked at, so every method name gets the same answer. Without an argument
  // there is nothing to hand back, and the status is 16.
  int CallMethod(uint64_t, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    if (args->count == 0) return 16;
    result->Assign(*(*args)[0]);
    if (result->kind == kKindObject) result->object->AddRef();  // for the receiver
    return 0;
  }
};

}  // namespace

// AddRef answers the count after adding, so one less is the count before: an object held once
// gives 2 - 1 = 1. The Release puts the count back. The number means something only while no other
// thread is changing the count.
uint32_t CountOf(BmObject* object) {
  uint32_t count = object->AddRef() - 1;
  object->Release();
  return count;
}

TEST(DotNetCallbacksTest, LentObjectsKeepTheirCounts) {
  (void)MemberNameTable().InternText("echo");
  Echo* echo = new Echo;
  Bare* lent = new Bare;
  const uint32_t before = CountOf(lent);
  OnForeignThread([&] {
    // Many rounds make a small slip plain: one reference left behind per call would turn a count
    // of 1 into 1001, and one given back too many would destroy the object during the loop.
    for (int round = 0; round < 1000; ++round) {
      DotNetValue record{};
      record.kind = kKindObject;
      record.payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(lent));
      ArgumentList args({&record});
      DotNetValue* result = nullptr;
      // Kind 0 is the method call: it ends in Echo's CallMethod with the lent object as its first
      // argument.
      ASSERT_EQ(DotNetCoreHostInvokeByName(0, echo, "echo", &args.record, nullptr, nullptr,
                                           &result),
                0);
      ASSERT_EQ(result->kind, kKindObject);
      ReleaseDotNetResult(result, 1);  // the receiver's reference given back
    }
    DotNetThreadDone();
  });
  // Read after the join, so the foreign thread can no longer change the count.
  EXPECT_EQ(CountOf(lent), before);
  lent->Release();
  echo->Release();
}

namespace {

// Records whom the code it runs serves.
class Witness : public Bare {
 public:
  int CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    const CallerContext* caller = CurrentCaller();
    // Three answers are told apart: -1 when the thread has no caller, 0 for a caller without the
    // restriction, 1 for one with restricted code.
    served = caller == nullptr ? -1 : caller->restrictedCode ? 1 : 0;
    result->SetInteger(served);
    return 0;
  }
  // No call answers -2, so this value left in place would mean that CallMethod was never reached.
  int served = -2;
};

}  // namespace

TEST(DotNetCallbacksTest, ARuntimeThreadServesTheCallerOfTheManagedCallForTheCallbackOnly) {
  (void)MemberNameTable().InternText("witness");
  Witness* witness = new Witness;
  JsEnvironment env;
  ASSERT_EQ(env.Init(nullptr), 0);
  CallerContext tenant;
  tenant.tenant = true;
  tenant.restrictedCode = true;
  {
    // The tenant has to be the current caller before the managed call's scope opens, because that
    // scope is given only the environment. The foreign thread has no caller of its own and names
    // the same environment. It is joined inside this block, while both scopes still stand.
    ScopedCaller page(tenant);
    DotNetCallerScope managed_call(&env);  // a tenant's page calls managed code
    OnForeignThread([&] {
      DotNetValue* result = nullptr;
      ASSERT_EQ(DotNetCoreHostInvokeByName(0, witness, "witness", nullptr, &env, nullptr,
                                           &result),
                0);
      ReleaseDotNetResult(result, 1);
      EXPECT_EQ(witness->served, 1);
      EXPECT_EQ(CurrentCaller(), nullptr);  // nobody after the callback
      DotNetThreadDone();
    });
  }
  // The call ended: a late callback naming that environment serves the host.
  OnForeignThread([&] {
    DotNetValue* result = nullptr;
    ASSERT_EQ(DotNetCoreHostInvokeByName(0, witness, "witness", nullptr, &env, nullptr, &result),
              0);
    ReleaseDotNetResult(result, 1);
    // The expected value is 0 and not -1: the late callback still runs with a caller set, one
    // without the restriction. The 1 from the first callback is overwritten, so a callback that
    // never ran would show.
    EXPECT_EQ(witness->served, 0);
    DotNetThreadDone();
  });
  witness->Release();
}

TEST(DotNetCallbacksTest, AnAtomReadsAsItsTextOrAsAUrlComposedAgain) {
  const uint64_t atom = MemberNameTable().InternText("file:/data/a");
  // For the two atom kinds the name parameter carries the atom's number itself. It is no address
  // of a text and must not be read through.
  const auto* in_name_place = reinterpret_cast<const char*>(static_cast<uintptr_t>(atom));
  struct Case {
    int32_t kind;
    const char* text;
  } cases[] = {{kDotNetAtomText, "file:/data/a"}, {kDotNetAtomUrl, "file:///data/a"}};
  OnForeignThread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      DotNetValue* result = nullptr;
      ASSERT_EQ(DotNetCoreHostInvokeByName(c.kind, nullptr, in_name_place, nullptr, nullptr,
                                           nullptr, &result),
                0);
      EXPECT_EQ(std::string(result->text, result->length), c.text);
      ReleaseDotNetResult(result, 1);
    }
    DotNetThreadDone();
  });
}

TEST(DotNetCallbacksTest, ReleaseNativeObjectLeavesOddCountsAlone) {
  Bare* bare = new Bare;
  // A new object has a count of 1 and the loop adds 99, which makes 100. The second call below
  // answering 100 again is what shows that the first one released nothing.
  for (int i = 1; i < 100; ++i) bare->AddRef();
  EXPECT_EQ(ReleaseNativeObject(bare), 100);  // nothing released
  EXPECT_EQ(ReleaseNativeObject(bare), 100);
  // This gives back 98 references and leaves 2. From there each call answers the count it found
  // and releases one, so the answers are 2 and then 1. After the last call the pointer must not be
  // used.
  for (int i = 2; i < 100; ++i) bare->Release();
  EXPECT_EQ(ReleaseNativeObject(bare), 2);
  EXPECT_EQ(ReleaseNativeObject(bare), 1);  // the last: destroyed
}

TEST(DotNetCallbacksTest, ACallbackDuringTheStopOfAllThreadsAnswers2) {
  // The stop is for good: it runs in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StopAllThreads();
    int code = 0;
    // Assertions failing in the child would not reach the parent's test result, so the outcome
    // travels as a number: 0 when everything held, 1 otherwise.
    std::thread thread([&] {
      DotNetValue* result = reinterpret_cast<DotNetValue*>(0x1);
      int status = DotNetCoreHostInvokeByName(kDotNetClassName, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &result);
      // Here the out pointer must keep its starting value. The refusal comes before the callback
      // touches it, unlike the failures with 4 and 16, which set it to null.
      code = status == 2 && result == reinterpret_cast<DotNetValue*>(0x1) ? 0 : 1;
      DotNetThreadDone();
    });
    thread.join();
    // Leaving this way skips the exit handlers and static destructors the child inherited from the
    // test program.
    _exit(code);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  // A child killed by a signal has no exit code to read, so this has to hold before the code is
  // compared.
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}
