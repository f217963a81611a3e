// ExtAppConnector: hands a piece of script code to the desktop client that
// runs on the same desktop, for the client to run ("ExtAppConnector" makes
// one; its one member is the method "RunCode").
//
// The code goes into a new file <temp folder>/ExtExec/<n>: n is the low 32
// bits of the millisecond tick count, moved on while a file of that name
// exists, so that two hand-overs in one tick never share a file. The file
// is recorded as a temporary item of the session, then message 0x5100 with
// wParam n and lParam 0 is posted to the client's window and the call
// returns: nothing comes back from the client.
//
// The client's window is one of the window registry
// (platform/window_registry.h): class "FaPanel" or any class beginning with
// "FaWindow", with a title matching a pattern chosen from the name of the
// folder holding the program file ("Tessaly" exactly, "*Brenmoor*" or
// "*Olvane*"). When none is open and the program file is the running
// server itself (always so for the program here), nothing is started: the
// call fails at once naming the missing window. Only for a program path
// that tests stand in for another program is the file opened through the
// desktop opener (host/shell_execute.h) and its window awaited for 12 s
// (the clock of desktop_window_search.h).
//
// No desktop client exists for this platform: whatever program registers
// such a window stands in for it. A connector holds only texts and the
// last window found: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "app/caller_access.h"
#include "base/bm_object.h"
#include "base/bm_str.h"

// The class's access row: a connector opens a program and hands it code
// to run, so it is system access. The row decides where a connector is
// made and again for each call (a connector handed on to a restricted
// script, or to a tenant, runs nothing): 21.
inline constexpr ScriptClassAccess kExtAppConnectorAccess{"ExtAppConnector",
                                                          CodeAccessClass::kSystem};

// The window message that tells the client a file of code is waiting.
inline constexpr uint32_t kExtExecMessage = 0x5100;

class ExtAppConnector : public BmObject {
 public:
  BmStr programPath;         // in the process code page; empty when unknown
  BmStr windowClass;         // "FaPanel"
  BmStr titlePattern;        // from the program's install folder
  std::string clientWindow;  // the window of the last search; empty: none
  // programPath is the running program's own file (never opened).
  bool programIsServer = true;

  // A connector for the running program (null when memory runs out).
  static ExtAppConnector* New();

  BmStr GetClassName() const override { return BmStr::FromText("ExtAppConnector"); }
  // The class has no properties: 15.
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The hand-over (see above). The file stays when the window cannot be
  // found or started.
  [[nodiscard]] int RunCode(const BmStr& code);
  // Searches the client window. When none is open: for the server's own
  // file, 8 at once with "No desktop client window is open (class ...,
  // title ...)" (also written to the host's output); for another program,
  // starts it and waits for one, raising "Timeout expired when calling " +
  // the program path (also written to the host's output) after 12 s.
  [[nodiscard]] int FindClientWindow();
};

// The title pattern of the client window for a program installed in the
// folder of that name.
BmStr ClientTitlePattern(const BmStr& install_folder);

// Replaces the running program's path (/proc/self/exe) for the connectors
// made afterwards; empty restores it. Tests stand in other install folders;
// set while no script runs.
void SetExtAppProgramPath(const std::string& path);

// Binds "ExtAppConnector" in the Global environment and fills the method
// table; once at start-up (the builtins' registrar table). 0 or 5.
[[nodiscard]] int RegisterExtAppConnectorClass();
