// Server events handled by the methods of a script class.
#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "library_harness.h"
#include "platform/ole_class_registry.h"
#include "support/fake_event_source.h"
#include "support/log_capture.h"

namespace {

// The VARIANT gets its own SysAllocString copy of the text, as VT_BSTR requires; a pointer to the
// literal would not do.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// The Recalc and factory lambdas capture nothing and reach the source through this pointer, so it
// must be set before the script creates the object.
FakeEventSource* g_source = nullptr;

class OleEventHandlerTest : public LibraryTest {};

TEST_F(OleEventHandlerTest, ClassMethodsHandleServerEvents) {
  g_source = new FakeEventSource();
  // Recalc fires Changed("A1", 7) and then Fail while the script waits.
  g_source->members["Recalc"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
    VARIANT seven;
    VariantInit(&seven);
    seven.vt = VT_I4;
    seven.lVal = 7;
    (void)g_source->Fire(1, {Text(u"A1"), seven});
    return g_source->Fire(3);
  };
  CLSID id = {0xE7E8, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};
  RegisterOleClass(
      u"Test.Events", id,
      [](void*, uint32_t, const IID& iid, void** out) {
        return g_source->QueryInterface(iid, out);
      },
      nullptr);
  ASSERT_EQ(Register(Write(
                "watch.js",
                "namespace ev {\n"
                "  class Watcher {\n"
                "    log: string;\n"
                "    constructor() { this.log = ''; }\n"
                "    Changed(cell, value) { this.log = this.log + cell + '=' + value + ';'; }\n"
                "    Fail() { this.nothing = 1; }\n"
                "  }\n"
                "}\n")),
            "");
  ScopedLogCapture log;
  int saved_mode = HostOutputMode.exchange(1);
  // Each Recalc appends "A1=7;" through Changed, so two calls print it twice. The output also
  // shows that the error in Fail does not end the script: the second Recalc and the print still
  // run.
  EXPECT_EQ(Run("var s = ActiveXObject('Test.Events'); var w = new ev.Watcher();"
                "OleEventSink(s, w); s.Recalc(); s.Recalc(); print(w.log);"),
            "A1=7;A1=7;\n");
  HostOutputMode.store(saved_mode);
  std::vector<std::string> messages = log.TextsOf("");
  // One message for each Recalc: Fail assigns to "nothing", which Watcher does not declare, and
  // the error text names that member.
  EXPECT_EQ(messages.size(), 2u);
  for (const std::string& m : messages) EXPECT_NE(m.find("nothing"), std::string::npos) << m;

  UnregisterOleClass(u"Test.Events");
  g_source->point.DisconnectAll();  // the server shuts down: sink, source and handler go
  // The count left is the test's own reference from new; a higher one would mean that a sink or
  // script object still holds the source.
  EXPECT_EQ(g_source->refs, 1);
  g_source->Release();
}

}  // namespace
