// The hosted runtime itself, started once in this process from the core
// assembly the build put beside the program: statics by name, the result
// codes' statuses, assemblies that do not load and the stop's last call.
#include <stdlib.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_convert.h"
#include "dotnet/dotnet_install.h"
#include "dotnet/dotnet_object.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "host/dotnet_host.h"
#include "support/dotnet_runtime_check.h"
#include "util/global_settings.h"

namespace {

// The static is filled by the first call and reused afterwards, so every test in the process sees
// the status of that one start. A start that failed is remembered too and not tried again. The
// debug setting is appended before the start, and the stop test further down depends on it for the
// line it captures.
int StartOnce() {
  static int status = [] {
    GlobalSettings.AppendPair("DOTNETCORE-DEBUG", "");  // Terminate then says it ran
    InstallDotNet();
    return StartDotNetHost();
  }();
  return status;
}

std::string ErrorText(int status) {
  BmErrorInfo* error = GetThreadError(status);
  return error != nullptr ? error->message.Text() : "<none>";
}

// Loaded on first use and kept for the whole process. Loading goes through the host, so the first
// call has to come from a test body, after SetUp has started the runtime.
DotNetLoadedAssembly* TestAssembly() {
  static DotNetLoadedAssembly* assembly = [] {
    DotNetLoadedAssembly* loaded = nullptr;
    std::string path = std::string(getenv("TARVO_BIN")) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
    int status = GetDotNetCoreHost()->GetAssembly(path.c_str(), &loaded);
    // EXPECT and not ASSERT, because a fatal gtest assertion returns void and can't stand in a
    // lambda that returns a pointer. After a failed load the cached value is whatever GetAssembly
    // left in the pointer.
    EXPECT_EQ(status, 0) << ErrorText(status);
    return loaded;
  }();
  return assembly;
}

// Asks the managed side how many result records are still out. Tests call it last and expect 0, so
// a record that an earlier call failed to give back shows up there.
int64_t OutstandingResults() {
  BmVariant result;
  EXPECT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.OutstandingResults", nullptr, 0,
                                       &result),
            0);
  // Starts at -1 so that a conversion which writes nothing can't pass for a count of zero.
  int64_t count = -1;
  EXPECT_EQ(result.GetInt64(&count), 0);
  return count;
}

}  // namespace

class DotNetRuntimeTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests may use the host and the
  // core assembly without checking them again.
  void SetUp() override {
    TARVO_REQUIRE_DOTNET_RUNTIME();
    int status = StartOnce();
    ASSERT_EQ(status, 0) << ErrorText(status);
    // Status 0 alone does not prove that a runtime exists, so the host pointer is checked
    // separately from the status.
    ASSERT_NE(GetDotNetCoreHost(), nullptr) << "the runtime stayed off";
    ASSERT_NE(GetDotNetCoreAssembly(), nullptr);
  }
};

// SetUp has already started the runtime, so the call here is at least the second. It must succeed
// and leave both pointers unchanged, since pointers taken earlier, such as the cached test
// assembly, stay in use.
TEST_F(DotNetRuntimeTest, ASecondStartStartsNothing) {
  DotNetCoreHost* host = GetDotNetCoreHost();
  DotNetLoadedAssembly* core = GetDotNetCoreAssembly();
  EXPECT_EQ(StartDotNetHost(), 0);
  EXPECT_EQ(GetDotNetCoreHost(), host);
  EXPECT_EQ(GetDotNetCoreAssembly(), core);
}

// Both sides read the same memory through their own declaration of the records, so a field moved
// on one side only would be read at the wrong place. Any change to the layout has to be made in
// both declarations.
TEST_F(DotNetRuntimeTest, TheManagedRecordsHaveTheNativeOffsets) {
  BmVariant result;
  ASSERT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.RecordLayout", nullptr, 0, &result),
            0);
  // The order of this list is part of the check: four offsets of the value record, two of the list
  // record, then the size of a value, which is the step between neighbours in an array of them.
  std::string native = std::to_string(offsetof(DotNetValue, kind)) + "," +
                       std::to_string(offsetof(DotNetValue, text)) + "," +
                       std::to_string(offsetof(DotNetValue, length)) + "," +
                       std::to_string(offsetof(DotNetValue, payload)) + "," +
                       std::to_string(offsetof(DotNetValueList, data)) + "," +
                       std::to_string(offsetof(DotNetValueList, count)) + "," +
                       std::to_string(sizeof(DotNetValue));
  EXPECT_EQ(std::string(result.text.Text()), native);
}

TEST_F(DotNetRuntimeTest, StaticsAnswerValuesAndTheirEndingsMapToStatuses) {
  DotNetLoadedAssembly* probe = TestAssembly();
  ASSERT_NE(probe, nullptr);
  BmVariant two[2];
  two[0].SetInteger(40);
  two[1].SetInteger(2);
  BmVariant result;
  ASSERT_EQ(probe->InvokeStatic("Kavro.DotNetTests.Probe.Add", two, 2, &result), 0);
  int64_t sum = 0;
  ASSERT_EQ(result.GetInt64(&sum), 0);
  EXPECT_EQ(sum, 42);

  BmVariant text;
  // Characters that take two and three bytes in UTF-8, so a conversion that counts characters as
  // bytes, or drops to a narrow code page, would not return the same text.
  text.SetText("grüße, 世界");
  ASSERT_EQ(probe->InvokeStatic("Kavro.DotNetTests.Probe.Echo", &text, 1, &result), 0);
  EXPECT_EQ(result.kind, kKindString);
  EXPECT_EQ(std::string(result.text.Text()), "grüße, 世界");

  BmVariant real;
  // Half of 3.0 is exactly 1.5 in binary, so the plain equality below is sound. The kind is
  // checked as well, because a real must not come back as an integer or as text.
  real.SetReal(3.0);
  ASSERT_EQ(probe->InvokeStatic("Kavro.DotNetTests.Probe.Half", &real, 1, &result), 0);
  EXPECT_EQ(result.kind, kKindReal);
  EXPECT_EQ(result.real, 1.5);

  // A cancel keeps its own status, 23, apart from other failures. A failing method, an unknown
  // method and an unknown class all give 3 here, while creating an object of an unknown class
  // gives 8 in a later test.
  struct Ending {
    const char* method;
    int status;
  } endings[] = {{"Kavro.DotNetTests.Probe.Positive", 0},
                 {"Kavro.DotNetTests.Probe.Nothing", 0},
                 {"Kavro.DotNetTests.Probe.Cancel", 23},
                 {"Kavro.DotNetTests.Probe.Fail", 3},
                 {"Kavro.DotNetTests.Probe.NoSuchMethod", 3},
                 {"Kavro.DotNetTests.NoSuchClass.Method", 3}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.method);
    EXPECT_EQ(probe->InvokeStatic(ending.method, nullptr, 0, &result), ending.status);
  }
  // Every result record came back, those of the failures too.
  EXPECT_EQ(OutstandingResults(), 0);
}

TEST_F(DotNetRuntimeTest, AnAssemblyThatDoesNotLoadRaisesItsName) {
  DotNetLoadedAssembly* assembly = nullptr;
  int status = GetDotNetCoreHost()->GetAssembly("Kavro.NoSuchAssembly", &assembly);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(ErrorText(status), "Unable to load .NET assembly: Kavro.NoSuchAssembly");
  // The out pointer must still be null after the failure, so a caller can't mistake it for a
  // loaded assembly.
  EXPECT_EQ(assembly, nullptr);
}

TEST_F(DotNetRuntimeTest, NativeStaticsAnswerBeforeTheRuntime) {
  // Takes over a name that the managed core also answers, with a value no count would have, so the
  // result shows which side replied.
  RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.OutstandingResults",
                             [](const BmVariant*, int, BmVariant* result) {
                               result->SetInteger(-7);
                               return 0;
                             });
  BmVariant result;
  EXPECT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.OutstandingResults", nullptr, 0,
                                       &result),
            0);
  // Registering null removes the entry. It is done before the fatal assertion below, which could
  // leave the test early; an entry left behind would answer -7 to each later OutstandingResults
  // call in this process.
  RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.OutstandingResults", nullptr);
  int64_t value = 0;
  ASSERT_EQ(result.GetInt64(&value), 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(OutstandingResults(), 0);  // the runtime answers again
}

namespace {

// Adds the name if the table does not have it yet, so calling it is also how a test makes a name
// known.
uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// A static of the test assembly over a script argument list.
int CallValues(const char* method, std::initializer_list<BmVariant> values, BmVariant* result) {
  // Elements of an initializer list are const, while Append is given a pointer to a non-const
  // value. The vector holds writable copies and is declared before the argument array, so it also
  // outlives it.
  std::vector<BmVariant> copies(values);
  VariantArray args;
  for (BmVariant& value : copies) EXPECT_EQ(args.Append(&value), 0);
  int status = TestAssembly()->CallClassStaticMethod(method, &args, nullptr, nullptr, false, true,
                                                     0, result);
  return status;
}

}  // namespace

TEST_F(DotNetRuntimeTest, ManagedObjectsAreReadWrittenAndCalled) {
  DotNetCoreObject* counter = nullptr;
  ASSERT_EQ(TestAssembly()->CreateObject("Kavro.DotNetTests.Counter", &counter), 0);
  BmVariant value;
  value.SetInteger(40);
  // The managed side has no atoms: the reads and writes fall back to names.
  ASSERT_EQ(counter->SetProperty(Atom("Value"), value), 0);
  VariantArray args;
  BmVariant two;
  two.SetInteger(2);
  ASSERT_EQ(args.Append(&two), 0);
  BmVariant result;
  ASSERT_EQ(counter->CallMethod(Atom("Add"), &args, nullptr, JsSourcePos{}, &result), 0);
  int64_t sum = 0;
  ASSERT_EQ(result.GetInt64(&sum), 0);
  EXPECT_EQ(sum, 42);
  ASSERT_EQ(counter->GetProperty(Atom("Value"), &result), 0);
  ASSERT_EQ(result.GetInt64(&sum), 0);
  EXPECT_EQ(sum, 42);
  // The object's own value is its text form, which shows the 42 left by the steps above: Value was
  // set to 40 and Add(2) raised it. Writing that value, or reading an unknown member, is refused
  // with 3.
  ASSERT_EQ(counter->GetValue(&result), 0);
  EXPECT_EQ(std::string(result.text.Text()), "counter 42");
  EXPECT_EQ(counter->SetValue(value), 3);
  EXPECT_EQ(counter->GetProperty(Atom("NoSuchMember"), &result), 3);

  // The wrapper goes back to managed code as the object it holds.
  BmVariant wrapper;
  wrapper.SetObject(counter);
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.ValueOf", {wrapper}, &result), 0);
  ASSERT_EQ(result.GetInt64(&sum), 0);
  EXPECT_EQ(sum, 42);
  // Gives back the reference that came from CreateObject; the wrapper variant isn't used after
  // this.
  counter->Release();

  DotNetCoreObject* missing = nullptr;
  int status = TestAssembly()->CreateObject("Kavro.DotNetTests.NoSuchClass", &missing);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(ErrorText(status), "No such class: Kavro.DotNetTests.NoSuchClass");
  EXPECT_EQ(OutstandingResults(), 0);
}

TEST_F(DotNetRuntimeTest, ArgumentsArriveWithTheirKinds) {
  BmVariant text;
  text.SetText("lent");
  JsBinary* binary = JsBinary::New();
  uint64_t written = 0;
  // The length is passed explicitly. The last byte is above 127 on purpose: read as unsigned the
  // sum is 1 + 2 + 255 = 258, read as signed it would be 2.
  ASSERT_EQ(binary->block.Write("\x01\x02\xff", 3, &written), 0);
  BmVariant bytes;
  bytes.SetObject(binary);
  BmVariant number;
  number.SetInteger(9);
  BmVariant result;
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.Kinds", {text, bytes, number, BmVariant()},
                       &result),
            0);
  // One number per argument, in argument order: the text gives 104, the binary 102, the integer 3
  // and the empty variant 0.
  EXPECT_EQ(std::string(result.text.Text()), "104,102,3,0");
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.Text", {text}, &result), 0);
  EXPECT_EQ(std::string(result.text.Text()), "lent");
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.ByteSum", {bytes}, &result), 0);
  int64_t sum = 0;
  ASSERT_EQ(result.GetInt64(&sum), 0);
  EXPECT_EQ(sum, 258);
  binary->Release();
}

TEST_F(DotNetRuntimeTest, ManagedResultsBecomeScriptValues) {
  BmVariant result;
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.ObjectAndText", {}, &result), 0);
  auto* array = dynamic_cast<JsArray*>(result.object);
  ASSERT_NE(array, nullptr);
  BmVariant element;
  ASSERT_EQ(array->GetElemByIndex(0, &element), 0);
  auto* counter = dynamic_cast<DotNetCoreObject*>(element.object);
  ASSERT_NE(counter, nullptr);
  BmVariant value;
  ASSERT_EQ(counter->GetProperty(Atom("Value"), &value), 0);
  EXPECT_EQ(value.integer, 7);
  ASSERT_EQ(array->GetElemByIndex(1, &element), 0);
  EXPECT_EQ(std::string(element.text.Text()), "text");
  // The array came with a reference that the test has to drop itself. This waits until both
  // elements have been read, and the result variant is then reused for the next call.
  array->Release();

  ASSERT_EQ(CallValues("Kavro.DotNetTests.Values.Bytes", {}, &result), 0);
  auto* binary = dynamic_cast<JsBinary*>(result.object);
  ASSERT_NE(binary, nullptr);
  // Built from pointer and size, as the bytes contain a zero at which a plain C string would end.
  // The expected string gives its length of 4 for the same reason.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(binary->block.data), binary->block.size),
            std::string("\x01\x02\x00\xff", 4));
  binary->Release();

  // A result of a kind the native side can't convert fails with 3, and its record must still go
  // back, which the count on the next line confirms.
  EXPECT_EQ(CallValues("Kavro.DotNetTests.Values.UnknownKind", {}, &result), 3);
  EXPECT_EQ(OutstandingResults(), 0);
}

TEST_F(DotNetRuntimeTest, ACallbackLoadsAnAssemblyOrMakesAnObjectOfIt) {
  std::string path = std::string(getenv("TARVO_BIN")) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
  // Braces zero the fields that are not set here. The text is only pointed to, so the path string
  // has to stay alive and unchanged through the calls below.
  DotNetValue file{};
  file.kind = kKindString;
  file.text = path.c_str();
  file.length = static_cast<int64_t>(path.size());
  DotNetValue class_name{};
  class_name.kind = kKindString;
  class_name.text = "Kavro.DotNetTests.Counter";
  class_name.length = static_cast<int64_t>(strlen(class_name.text));
  DotNetValueList list;
  ASSERT_EQ(list.Append(&file), 0);
  DotNetValue args{};
  args.kind = kDotNetKindArray;
  // An argument list travels as one value of array kind whose payload is the address of the list.
  // Entries appended to the list later are therefore seen through the same args record.
  args.payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(&list));
  DotNetValue* result = nullptr;
  ASSERT_EQ(DotNetCoreHostInvokeByName(kDotNetLoad, nullptr, "", &args, nullptr, nullptr, &result),
            0);
  EXPECT_EQ(result->kind, kDotNetKindObject);  // an assembly goes as a managed handle
  auto* assembly = reinterpret_cast<BmObject*>(static_cast<intptr_t>(result->payload));
  EXPECT_EQ(std::string(assembly->GetClassName().Text()), "DotNetAssembly");
  // Returning the record does not drop the object it names: the assembly is still valid on the
  // next line, where its own reference is released separately.
  ReleaseDotNetResult(result, 1);
  assembly->Release();
  // The list now holds the path and a class name, and with this second entry the same callback
  // answers an object of that class instead of the assembly.
  ASSERT_EQ(list.Append(&class_name), 0);
  ASSERT_EQ(DotNetCoreHostInvokeByName(kDotNetLoad, nullptr, "", &args, nullptr, nullptr, &result),
            0);
  auto* object = reinterpret_cast<BmObject*>(static_cast<intptr_t>(result->payload));
  EXPECT_NE(dynamic_cast<DotNetCoreObject*>(object), nullptr);
  ReleaseDotNetResult(result, 1);
  object->Release();
  // With no entries at all there is nothing to load, and the callback answers 12.
  DotNetValueList none;
  args.payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(&none));
  EXPECT_EQ(DotNetCoreHostInvokeByName(kDotNetLoad, nullptr, "", &args, nullptr, nullptr, &result),
            12);
  DotNetThreadDone();
}

TEST_F(DotNetRuntimeTest, TheStopReachesTerminateOnce) {
  // Static so that the lambda can reach it without a capture.
  static int pauses = 0;
  // Adds up the requested pauses instead of sleeping, so the full 1000 ms of the stop is checked
  // without waiting for it. Passing null afterwards takes the replacement out again.
  SetDotNetStopSleep([](int ms) { pauses += ms; });
  testing::internal::CaptureStderr();
  CancelDotNetMiddleware();
  std::string said = testing::internal::GetCapturedStderr();
  SetDotNetStopSleep(nullptr);
  // Comparing the whole captured text, and not searching in it, is what proves a single call: a
  // second Terminate would add another line. In gtest's default order the tests below run after
  // this stop and still call managed code.
  EXPECT_EQ(said, "Kavro.Core.StaticPrime.Terminate\n");
  EXPECT_EQ(pauses, 1000);
}

namespace {

// A native object with properties "a", "b" and "child" (another bag, with a
// reference for the receiver) and a method "add" answering a + its
// argument.
class Bag : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("Bag"); }
  // Unknown names answer 15. The child is handed out with an added reference that the receiver
  // must release, and it has to be set before anyone asks for it.
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom == Atom("child")) {
      child->AddRef();
      out->SetObject(child);
      return 0;
    }
    if (atom != Atom("a") && atom != Atom("b")) return 15;
    out->SetInteger(atom == Atom("a") ? a : b);
    return 0;
  }
  // Only b can be written; a is refused like an unknown name. The conversion's status is passed
  // on, so a value that is no integer reports its own failure.
  int SetProperty(uint64_t atom, const BmVariant& value) override {
    if (atom != Atom("b")) return 15;
    return value.GetInt64(&b);
  }
  // The name is checked first, then the argument count, then the argument's type. The 16 for a
  // wrong count is what the failure logging test provokes by calling "add" without arguments.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    if (atom != Atom("add")) return 15;
    if (args->count != 1) return 16;
    int64_t x = 0;
    if (int status = (*args)[0]->GetInt64(&x)) return status;
    result->SetInteger(a + x);
    return 0;
  }
  int64_t a = 41;
  int64_t b = 0;
  // A plain pointer that Bag never releases itself; the test that sets it also drops the
  // reference.
  Bag* child = nullptr;
};

BmVariant TextValue(const char* text) {
  BmVariant value;
  value.SetText(text);
  return value;
}

// AddRef returns the new count, so one less is the count before this probe: an object with a
// single reference gives 2 - 1 = 1. The added reference is dropped at once and the count is left
// as it was.
uint32_t CountOf(BmObject* object) {
  uint32_t count = object->AddRef() - 1;
  object->Release();
  return count;
}

std::vector<std::string>* g_console_lines = nullptr;

// Installed as a plain function pointer, so it can't carry the list along and reaches it through
// the global. Lines that name a log are ignored, and a null list turns the collecting off.
void KeepConsoleLine(const char* log_name, const char* text, int) {
  if (g_console_lines != nullptr && *log_name == '\0') g_console_lines->push_back(text);
}

}  // namespace

TEST_F(DotNetRuntimeTest, ManagedCodeReadsWritesAndCallsNativeObjectsThroughTheWrapper) {
  // Callbacks look names up without adding them: the script knows these.
  for (const char* name : {"a", "b", "add", "child"}) Atom(name);
  Bag* bag = new Bag;
  bag->child = new Bag;
  BmVariant value;
  value.SetObject(bag);
  BmVariant result;
  // On the calling thread and on a thread of the runtime, by name and
  // through `dynamic`.
  for (const char* method : {"Kavro.DotNetTests.Natives.Touch",
                             "Kavro.DotNetTests.Natives.TouchOnThread"}) {
    SCOPED_TRACE(method);
    // Reset for each round, so that the 100 checked below was written by this method and not left
    // over from the one before.
    bag->b = 0;
    ASSERT_EQ(CallValues(method, {value}, &result), 0) << result.ToStr().Text();
    EXPECT_EQ(std::string(result.text.Text()), "83,141,Bag");
    EXPECT_EQ(bag->b, 100);
  }
  // An object a callback answered is held until managed code disposes it,
  // and names the environment of the call that lent its owner.
  const uint32_t before = CountOf(bag->child);
  // CallValues passes no environment, so this call is made directly with one of its own; "same" in
  // the answer says that the child was tied to it.
  JsEnvironment env;
  ASSERT_EQ(env.Init(nullptr), 0);
  BmVariant name = TextValue("child");
  VariantArray args;
  ASSERT_EQ(args.Append(&value), 0);
  ASSERT_EQ(args.Append(&name), 0);
  ASSERT_EQ(TestAssembly()->CallClassStaticMethod("Kavro.DotNetTests.Natives.Member", &args, &env,
                                                  nullptr, false, true, 0, &result),
            0);
  EXPECT_EQ(std::string(result.text.Text()), "Bag,same");
  EXPECT_EQ(CountOf(bag->child), before);
  // Managed code hands back an object a callback answered with the
  // reference it held; one it was lent it cannot hand back.
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Natives.HandBack", {value, name}, &result), 0);
  EXPECT_EQ(result.object, bag->child);
  EXPECT_EQ(CountOf(bag->child), before + 1);
  // Drops the one extra reference that came back with the result, which the count above shows as
  // before + 1.
  result.object->Release();
  // The refused hand-back must not touch the count: a reference lost here would free the bag while
  // the test still uses it.
  const uint32_t lent_before = CountOf(bag);
  EXPECT_EQ(CallValues("Kavro.DotNetTests.Natives.Same", {value}, &result), 3);
  EXPECT_EQ(CountOf(bag), lent_before);
  // The child goes first, because its pointer is read from the bag.
  bag->child->Release();
  bag->Release();
  EXPECT_EQ(OutstandingResults(), 0);
}

TEST_F(DotNetRuntimeTest, FailedCallbacksAreLoggedOnlyWithFailureLogging) {
  Atom("b");
  Atom("add");
  Bag* bag = new Bag;
  BmVariant value;
  value.SetObject(bag);
  std::vector<std::string> lines;
  g_console_lines = &lines;
  GetRuntimeHooks().write_log_line = &KeepConsoleLine;
  DotNetCoreHost* host = GetDotNetCoreHost();
  // The host is shared by all tests in the process, so its setting is saved here and put back at
  // the end.
  const bool was = host->failure_logging;
  BmVariant result;
  for (bool logging : {false, true}) {
    SCOPED_TRACE(logging);
    lines.clear();
    host->failure_logging = logging;
    // The call itself succeeds in both rounds: managed code receives the failure and returns it as
    // text. Only the log lines may differ with the setting.
    ASSERT_EQ(CallValues("Kavro.DotNetTests.Natives.SetWithoutValue",
                         {value, TextValue("b")}, &result),
              0);
    EXPECT_EQ(std::string(result.text.Text()), "callback 'b' answered 16");
    const std::string expected =
        "DotNetCoreHostInvokeByName failed: set property 'b' wrong argument number error: " +
        std::string(GetStatusText(16).Text());
    EXPECT_EQ(lines, logging ? std::vector<std::string>{expected} : std::vector<std::string>{});
  }
  // A failure no rule names: the generic line, with the thread's error
  // when it carries the status.
  lines.clear();
  // Logging is still on from the last round of the loop, which this part needs to get its line.
  DotNetValue* answer = nullptr;
  // A new thread starts without an error left by the calls above. Joining it before the lines are
  // compared makes the access to the shared list and answer safe to follow in order.
  std::thread([&] {
    EXPECT_EQ(DotNetCoreHostInvokeByName(0, bag, "add", nullptr, nullptr, nullptr, &answer), 16);
    DotNetThreadDone();
  }).join();
  EXPECT_EQ(lines, std::vector<std::string>{
                       "DotNetCoreHostInvokeByName failed: method or property 'add' Error: " +
                       std::string(GetStatusText(16).Text())});
  host->failure_logging = was;
  GetRuntimeHooks().write_log_line = nullptr;
  // The list is a local of this test, so the global must stop pointing to it before the test
  // returns.
  g_console_lines = nullptr;
  EXPECT_EQ(bag->b, 0);  // nothing written
  bag->Release();
}

TEST_F(DotNetRuntimeTest, ManagedCodeNamesTheHostEnvironmentOutsideAnyCall) {
  JsEnvironment* env = GetDotNetCoreHost()->Environment();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->parent, &GlobalEnvironment());
  BmVariant value;
  value.SetInteger(41);
  // Added to the global environment and not to the host's own, so reading it from managed code
  // shows that the lookup goes on to the parent. CallValues lends no environment, which leaves the
  // host's as the one to start from.
  ASSERT_EQ(GlobalEnvironment().AddVariable(Atom("hostEnvironmentProbe"), value, 0), 0);
  BmVariant result;
  ASSERT_EQ(CallValues("Kavro.DotNetTests.Natives.HostVariable",
                       {TextValue("hostEnvironmentProbe")}, &result),
            0);
  int64_t read = 0;
  ASSERT_EQ(result.GetInt64(&read), 0);
  EXPECT_EQ(read, 41);
}
