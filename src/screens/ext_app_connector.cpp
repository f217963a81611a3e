#include "screens/ext_app_connector.h"

#include <new>
#include <string>

#include "app/caller_access.h"
#include "app/desktop_window_search.h"
#include "app/xm_doc_def_object.h"
#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "host/session_items.h"
#include "host/shell_execute.h"
#include "host/system_text.h"
#include "platform/program_path.h"
#include "platform/window_registry.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"
#include "util/file_path.h"

namespace {

MemberHandlerTable methods;
std::string program_path_override;

ExtAppConnector* Self(BmObject* object) { return static_cast<ExtAppConnector*>(object); }

BmStr ProgramPath() {
  const std::string path =
      program_path_override.empty() ? platform::GetProgramFilePath() : program_path_override;
  return SystemToProcessText(path.data(), path.size());
}

// Claims the name: the file is made new or not at all (9 when it exists),
// so no other hand-over's file is ever overwritten.
int ClaimNewFile(const BmStr& path) {
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeReadWrite, kFileCreate)) return status;
  return stream->Close();
}

DesktopWindowQuery QueryOf(const ExtAppConnector& connector) {
  DesktopWindowQuery query;
  query.class_name = connector.windowClass;
  query.class_prefix = "FaWindow";  // the other window classes of the client
  query.title_pattern = connector.titlePattern;
  return query;
}

// "RunCode"(code): the first argument as text; the result is "".
int RunCodeMember(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  if (int status = Self(object)->RunCode(args->data[0]->ToStr())) return status;
  result->SetText("");
  return 0;
}

// A restricted caller may start no program: it gets no connector at all.
int NewConnector(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (int status = CheckCallerMayRunCode(kExtAppConnectorAccess.access, env)) return status;
  ExtAppConnector* connector = ExtAppConnector::New();
  if (connector == nullptr) return 5;
  result->SetObject(connector);
  return 0;
}

}  // namespace

BmStr ClientTitlePattern(const BmStr& install_folder) {
  const std::string name(install_folder.Text(), install_folder.length);
  if (name.find("Tessaly") != std::string::npos) return BmStr::FromText("Tessaly");
  if (name.find("Brenmoor") != std::string::npos) return BmStr::FromText("*Brenmoor*");
  return BmStr::FromText("*Olvane*");
}

void SetExtAppProgramPath(const std::string& path) { program_path_override = path; }

ExtAppConnector* ExtAppConnector::New() {
  ExtAppConnector* connector = new (std::nothrow) ExtAppConnector();
  if (connector == nullptr) return nullptr;
  connector->windowClass = BmStr::FromText("FaPanel");
  connector->programPath = ProgramPath();
  connector->programIsServer =
      program_path_override.empty() || program_path_override == platform::GetProgramFilePath();
  const BmStr folder = GetFileNameText(GetParentDirOrEmpty(connector->programPath));
  connector->titlePattern = ClientTitlePattern(folder);
  return connector;
}

int ExtAppConnector::SetProperty(uint64_t, const BmVariant&) { return 15; }

int ExtAppConnector::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos&, BmVariant* result) {
  if (methods.Find(atom) == nullptr) return 15;
  if (int status = CheckCallerMayRunCode(kExtAppConnectorAccess.access, env)) return status;
  if (args->count == 0) return 16;
  return CallByTable(methods, this, atom, args, env, result);
}

bool ExtAppConnector::HasMember(uint64_t atom, bool* is_method) {
  static const MemberHandlerTable kNone{};
  return HasInTables(kNone, kNone, methods, atom, is_method);
}

int ExtAppConnector::FindClientWindow() {
  const DesktopWindowQuery query = QueryOf(*this);
  if (int status = FindDesktopWindow(query, &clientWindow)) return status;
  if (!clientWindow.empty()) return 0;
  if (programIsServer) {
    // Opening the server's own file would start a second server (or hand
    // the binary to whatever the desktop opener picks): nothing is started.
    const std::string text = "No desktop client window is open (class \"" +
                             std::string(windowClass.Text(), windowClass.length) +
                             "\" or \"FaWindow*\", title \"" +
                             std::string(titlePattern.Text(), titlePattern.length) + "\")";
    WriteHostMessage(text.c_str());
    return RaiseUserError(text.c_str());
  }
  if (int status = ShellExecuteFile(BmStr::FromText("open"), programPath, BmStr())) return status;
  if (int status = AwaitDesktopWindow(query, &clientWindow)) return status;
  if (!clientWindow.empty()) return 0;
  const BmStr message = StrConcatText("Timeout expired when calling ", programPath);
  WriteHostMessage(message.Text());
  return RaiseUserError(message.Text());
}

int ExtAppConnector::RunCode(const BmStr& code) {
  BmStr folder;
  if (int status = MakeExchangeFolder("ExtExec", &folder)) return status;
  BmStr path;
  uint64_t number = 0;
  if (int status =
          MakeNumberedEntry(folder, DesktopTickNow(), 0xFFFFFFFFu, &ClaimNewFile, &path, &number)) {
    return status;
  }
  if (int status = WriteTextFile(path, code)) return status;
  // The hand-over does not depend on the later clean-up: a file that could
  // not be recorded is only left behind.
  (void)RegisterSessionTempItem(path);
  if (int status = FindClientWindow()) return status;
  // Letting the client's process take the foreground has no meaning here,
  // and the posting's outcome is not the caller's business.
  (void)platform::PostWindowMessage(clientWindow, {kExtExecMessage, number, 0});
  return 0;
}

int RegisterExtAppConnectorClass() {
  MemberHandlerTable::Insert(&methods, "RunCode", &RunCodeMember);
  // The class's access row, for the gate test's walk.
  if (int status = RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
        visit({"script classes", kExtAppConnectorAccess.name, kExtAppConnectorAccess.access},
              context);
      })) {
    return status;
  }
  return BindGlobalFunction("ExtAppConnector", CodeAccessClass::kSystem, &NewConnector);
}
