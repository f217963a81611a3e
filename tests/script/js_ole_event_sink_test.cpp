/*
 * Checks how events of a COM server reach the methods of a script object. A FakeEventSource is
 * registered as a class, a script connects a handler to it with OleEventSink, and Fire sends
 * events through the sink into EventHandler::CallMethod, which notes each call as text. The source
 * is a global because the class factory takes its object from there, so each object a script
 * creates is the same source. TearDown ends the connections first and then checks the reference
 * counts, which come out right only if the sink has let go of both sides.
 */
#include "script/js_ole_event_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/runtime_hooks.h"
#include "host/ole_call.h"
#include "platform/ole_class_registry.h"
#include "script/js_ole_object.h"
#include "script_harness.h"
#include "support/fake_event_source.h"
#include "support/log_capture.h"

namespace {

// Records every method call with its arguments; "Fail" raises an error and
// any name it does not know answers 15.
class EventHandler : public BmObject {
 public:
  std::vector<std::string> calls;
  bool fresh_environment = true;  // every call came without parent, `this` or other scopes

  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant* result) override {
    // The sink passes an atom; the handler turns it back into text to compare and record it.
    std::string name = MemberNameTable().GetName(atom).Text();
    // Answered before anything is recorded, so such an event leaves no trace in calls.
    if (name == "Missing") return 15;
    // Once false it stays false, so one check at the end of a test covers all recorded calls. The
    // single scope object must be the handler itself.
    fresh_environment = fresh_environment && env != nullptr && env->parent == nullptr &&
                        env->thisObject == nullptr && env->scopeObjects.count == 1 &&
                        env->scopeObjects[0] == this && env->restricted == 0;
    // Builds texts such as "Changed(A1,7)": arguments in script order, converted to text, with a
    // comma before each but the first.
    std::string call = name + "(";
    for (uint64_t i = 0; i < args->count; ++i) {
      call += (i > 0 ? "," : "") + std::string((*args)[i]->ToStr().Text());
    }
    calls.push_back(call + ")");
    // Comes after the recording, so a failing call is still listed in calls.
    if (name == "Fail") return RaiseError("Handler broke");
    result->SetObject(new BmObject());  // an object result is dropped by the sink
    return 0;
  }
};

// The string is allocated here and belongs to whoever receives the VARIANT, which has to clear it.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

FakeEventSource* g_source = nullptr;

class JsOleEventSinkTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  void SetUp() override {
    g_source = new FakeEventSource();
    CLSID id = {0xE7E7, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
    RegisterOleClass(
        u"Test.Events", id,
        [](void*, uint32_t, const IID& iid, void** out) {
          // Hands out the shared source with one more reference; the test's own reference from
          // SetUp stays apart from it.
          return g_source->QueryInterface(iid, out);
        },
        nullptr);
  }
  void TearDown() override {
    UnregisterOleClass(u"Test.Events");
    // Must come before the count checks: a connected sink still holds the handler.
    g_source->point.DisconnectAll();  // the server shuts down
    EXPECT_EQ(handler->RefCount(), 1);
    handler->Release();
    EXPECT_EQ(g_source->refs, 1);  // every reference was given back
    g_source->Release();
    EXPECT_EQ(FakeDispatch::live, 0);
  }

  // Runs text with the handler as the variable h.
  std::string Run(const std::string& text) {
    // Lives only for this call, so the script's variables are gone on return and what still works
    // afterwards is held by the connection alone.
    ScriptHarness script;
    BmVariant value;
    value.SetObject(handler);
    EXPECT_EQ(script.env.AddVariable(MemberNameTable().InternText("h"), value, 0), 0);
    return script.Run(text);
  }

  // Made with the fixture and holding one reference, which TearDown gives back.
  EventHandler* handler = new EventHandler();
};

TEST_F(JsOleEventSinkTest, EventsCallTheHandlersMethods) {
  ScopedLogCapture log;
  // Restored below by hand. The checks in between are EXPECTs, because a failing ASSERT would
  // return and leave the mode changed.
  int saved_mode = HostOutputMode.exchange(1);
  EXPECT_EQ(Run("var s = ActiveXObject('Test.Events'); var k = OleEventSink(s, h);"), "");
  // The script has let go; the connection keeps the sink.
  EXPECT_EQ(g_source->point.ConnectionCount(), 1u);

  // The event's number is turned into the name Changed through the source's type information, and
  // both arguments arrive in order.
  EXPECT_EQ(g_source->Fire(1, {Text(u"A1"), OleInt(7)}), S_OK);
  EXPECT_EQ(g_source->Fire(2), S_OK);
  EXPECT_EQ(g_source->Fire(4, {OleInt(1)}), S_OK);        // no such method: ignored
  EXPECT_EQ(g_source->Fire(3), S_OK);                     // the handler's failure stays here
  EXPECT_EQ(g_source->Fire(99), TYPE_E_ELEMENTNOTFOUND);  // a name the type does not know
  // An event may come from a thread that ran no script. The join makes sure that its call is
  // recorded before calls is compared.
  std::thread([] { (void)g_source->Fire(2, {OleInt(5)}); }).join();
  HostOutputMode.store(saved_mode);

  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"Changed(A1,7)", "Closed()", "Fail()", "Closed(5)"}));
  EXPECT_TRUE(handler->fresh_environment);
  std::vector<std::string> messages = log.TextsOf("");
  // One message in all: the handler's failure is logged, while the missing method and the unknown
  // event leave nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Handler broke"), std::string::npos) << messages[0];
}

TEST_F(JsOleEventSinkTest, InterfaceGivenByIdCallsTheDefaultMethod) {
  EXPECT_EQ(Run("var s = ActiveXObject('Test.Events');"
                "OleEventSink(s, h, '{E7E7E7E7-0001-0002-0102-030405060708}');"),
            "");
  // Without type information neither the event's name nor its arguments
  // are known.
  EXPECT_EQ(g_source->Fire(1, {OleInt(3)}), S_OK);
  // The event carried the value 3, yet the handler is called with no arguments.
  EXPECT_EQ(handler->calls, std::vector<std::string>{"DefaultMethod()"});
}

TEST_F(JsOleEventSinkTest, ConnectionsThatCannotBeMade) {
  // The two flags decide what the fake source offers: class information, from which the events
  // interface is found, and the container of its connection points. Each of the last two cases
  // takes one of them away from a call that is otherwise valid.
  struct Case {
    const char* call;
    const char* status;
    const char* message;
    bool class_info;
    bool container;
  } cases[] = {
      {"OleEventSink(s)", "status 16", "", true, true},
      {"OleEventSink(1, h)", "status 8", "Value is not an object", true, true},
      {"OleEventSink(h, h)", "status 3", "", true, true},
      {"OleEventSink(s, 1)", "status 8", "Value is not an object", true, true},
      {"OleEventSink(s, h, 'events')", "status 8", "Invalid class string", true, true},
      {"OleEventSink(s, h, '{E7E7E7E7-0000-0000-0000-000000000001}')", "status 3", "", true, true},
      {"OleEventSink(s, h)", "status 3", "", false, true},
      {"OleEventSink(s, h)", "status 3", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    g_source->offer_class_info = c.class_info;
    g_source->offer_container = c.container;
    // The source is created in the same script, so a failure can only come from the call under
    // test or from what the flags took away.
    std::string out = Run(std::string("var s = ActiveXObject('Test.Events');") + c.call + ";");
    EXPECT_NE(out.find(c.status), std::string::npos) << out;
    // An empty message is found in any output, so cases without one check the status alone.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A failed attempt must not leave a connection behind.
    EXPECT_EQ(g_source->point.ConnectionCount(), 0u);
  }

  // A class whose only source interface is not its default, or is
  // restricted, has no events to connect to.
  g_source->offer_class_info = true;
  g_source->offer_container = true;
  // The list holds a plain pointer with a reference, so this has to be released before the entry
  // is dropped. The count in attr is set by hand, as dropping an entry does not change it.
  g_source->class_info->impls.back().info->Release();
  g_source->class_info->impls.pop_back();
  g_source->class_info->attr.cImplTypes = 3;
  std::string out = Run("var s = ActiveXObject('Test.Events'); OleEventSink(s, h);");
  EXPECT_NE(out.find("status 3"), std::string::npos) << out;
  g_source->class_info->attr.typekind = TKIND_DISPATCH;  // not a class at all
  out = Run("var s = ActiveXObject('Test.Events'); OleEventSink(s, h);");
  EXPECT_NE(out.find("status 3"), std::string::npos) << out;
}

TEST_F(JsOleEventSinkTest, SinkAnswersOnlyItsInterfaces) {
  auto* source = new JsOleObject(g_source);
  JsOleEventSink* sink = nullptr;
  // No interface is named, so the sink has to find the default events interface itself.
  ASSERT_EQ(ConnectOleEventSink(source, handler, nullptr, &sink), 0);
  // The wrapper was needed for connecting only; the sink goes on without it.
  source->Release();
  EXPECT_STREQ(sink->GetClassName().Text(), "JsOleEventSink");
  EXPECT_EQ(sink->RefCount(), 2);  // the caller's and the connection's

  void* out = reinterpret_cast<void*>(1);
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kFakeEventsIid}) {
    ASSERT_EQ(sink->QueryInterface(*iid, &out), S_OK);
    // All three interfaces give the same pointer, and each successful query adds a reference that
    // the loop releases.
    EXPECT_EQ(out, static_cast<IDispatch*>(sink));
    sink->Release();
  }
  EXPECT_EQ(sink->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  // out still held the sink from the loop, so this shows that a refused query clears it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sink->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
  char16_t name[] = u"Changed";
  char16_t* names[] = {name, name};
  // Preset to 5 to show that both entries are overwritten with the unknown id, not just the first.
  DISPID ids[2] = {5, 5};
  EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, 2, LOCALE_SYSTEM_DEFAULT, ids),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  uint32_t count = 0;
  EXPECT_EQ(sink->GetTypeInfoCount(&count), E_NOTIMPL);
  BmVariant ignored;
  // The sink is a script object as well, but the name of an event is no property of it.
  EXPECT_EQ(sink->GetProperty(MemberNameTable().InternText("Changed"), &ignored), 15);

  // The server ending its connections leaves the caller's reference only.
  g_source->point.DisconnectAll();
  EXPECT_EQ(sink->RefCount(), 1);
  sink->Release();
}

}  // namespace
