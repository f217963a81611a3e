// XmExtPluginConnector: hands a piece of code to a plug-in program running
// on the same machine and gets back a text, for scripts ("ExtPluginConnector"
// makes one).
//
// The plug-in is found by its top-level window (WindowClassName, byte for
// byte, and WindowTitle, a pattern with '*'), through the window registry
// of platform/window_registry.h; when none is found ProcessFileName is
// started with ProcessArgs. A call makes a fresh folder
// <temp folder>/ExtCall/<T> (T: the tick count at the call's start, moved
// on while a folder of that name exists), writes the request document
// "req.xml" there (form x-app://app/qa_ext_call_req.xmd, its code_str
// holding the code), posts message 0x5101 with wParam T to the window,
// waits up to 15 s for "resp.xml" and up to 5 s more until the plug-in
// lets go of it (platform/exclusive_file_open.h), and reads err_desc and
// resp_data_str from it. The folder is removed after a successful call and
// kept after a failure.
//
// A connector is a plain holder of four texts and the last window found:
// one script thread at a time. Connectors share no state, so calls of
// several connectors (or threads) run side by side, each in its own folder.
#pragma once

#include <cstdint>
#include <string>

#include "app/caller_access.h"
#include "app/desktop_window_search.h"
#include "base/bm_object.h"
#include "base/bm_str.h"

// The window message that tells a plug-in a request is waiting.
inline constexpr uint32_t kExtCallMessage = 0x5101;

class XmExtPluginConnector : public BmObject {
 public:
  BmStr ProcessFileName;
  BmStr ProcessArgs;
  BmStr WindowClassName;
  BmStr WindowTitle;
  std::string pluginWindow;  // the window found by the last search; empty: none

  static XmExtPluginConnector* New();

  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The first live window whose class and title match becomes the plug-in
  // window (*found tells). A registry that cannot be read raises.
  [[nodiscard]] int FindPluginWindow(bool* found);
  // Searches; when nothing is found starts the program and searches every
  // 200 ms, raising "Timeout expired when connecting to plugin to " + the
  // program after 12 s.
  [[nodiscard]] int EnsurePluginStarted();
  // One exchange (see above); *result is the plug-in's answer text.
  [[nodiscard]] int ExtCall(const BmStr& code, BmStr* result);
};

// The class's access row: a connector starts a program of the caller's
// choosing, so it is system access. The row decides where a connector is
// made and again in every member that reaches the plug-in (a connector
// handed on to a restricted script, or to a tenant, starts nothing): 21.
inline constexpr ScriptClassAccess kExtPluginConnectorAccess{"ExtPluginConnector",
                                                             CodeAccessClass::kSystem};

// Fills the connector's member tables. A start-up step (xm_module.h), before
// any script runs.
void RegisterXmExtPluginConnectorMembers();
// Binds "ExtPluginConnector" in the Global environment; after the
// environments exist. 0 or 5.
[[nodiscard]] int RegisterExtPluginConnectorFunction();
