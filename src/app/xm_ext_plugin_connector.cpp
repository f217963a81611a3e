/*
 * Runs a script's code in a separate plug-in process, trading XML files in a folder made for each
 * call and using a window message only to announce the request. Registration fills three
 * name-to-handler tables, through which every connector's member lookups go. RunCode leads to
 * ExtCall, which writes the request, makes sure a plug-in window is there, posts the folder's
 * number and then polls for the response file. The window found by a search stays in the object
 * for the post that follows. Results travel back as ints, 0 meaning success.
 */
#include "app/xm_ext_plugin_connector.h"

#include <sys/types.h>

#include <new>
#include <vector>

#include "app/caller_access.h"
#include "app/xm_doc_def_object.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_path.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/process_runner.h"
#include "host/system_text.h"
#include "platform/child_process.h"
#include "platform/exclusive_file_open.h"
#include "platform/window_registry.h"
#include "script/global_code_bindings.h"
#include "script/js_member_tables.h"
#include "script/js_standard_environments.h"
#include "util/bm_file_info.h"
#include "util/bm_url.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/xml_writer.h"

namespace {

// Shared by all connectors and filled by RegisterXmExtPluginConnectorMembers; a lookup before that
// finds no members.
JsGetterTable plugin_getters;
JsSetterTable plugin_setters;
JsMethodTable plugin_methods;

// The cast is unchecked. It holds because the handlers are reached through this class's own
// tables, with a connector as the object.
XmExtPluginConnector* Self(BmObject* object) { return static_cast<XmExtPluginConnector*>(object); }

// The program with its parameters split as a command line is split, from
// an argument vector and found through PATH when the name has no '/'; no
// shell and no desktop opener stand in between.
int StartProgram(const BmStr& file, const BmStr& parameters) {
  platform::ChildSpec child;
  child.program = ProcessPathToSystem(file.Text());
  child.search_path = true;
  // By convention the first argument is the program itself; the parameters follow it.
  child.argv.push_back(child.program);
  // The splitter reads its first word as a program name by rules of its
  // own; a placeholder takes that place.
  const std::vector<std::string> words =
      SplitProgramCommandLine("x " + ProcessToSystemText(parameters.Text()));
  // Skips the placeholder: parameters "-a b" are split as "x -a b" into x, -a, b, and the child
  // gets the program, -a, b. The test for empty keeps begin() + 1 inside the vector.
  if (!words.empty()) child.argv.insert(child.argv.end(), words.begin() + 1, words.end());
  pid_t pid = 0;
  if (int error = platform::SpawnChild(child, &pid)) {
    const int status = StatusFromErrno(error);
    // Attaches the file name to the error, so the script learns which program could not be
    // started.
    return AddErrorParamText(status, "FilePath", file.Text());
  }
  platform::ReleaseChild(pid);  // the plug-in lives on by itself
  return 0;
}

// The program name is joined on directly, so what has to end with a space.
int RaiseTimeout(const char* what, const BmStr& program) {
  return RaiseUserError(StrConcatText(what, program).Text());
}

// Gives MakeDirectory the shape MakeNumberedEntry wants for its callback.
int MakeCallDirectory(const BmStr& path) { return MakeDirectory(path.Text()); }

// A folder of its own for the call: <temp>/ExtCall/<tick>, the tick moved
// on while another call (or a failed one) holds the folder of that name.
// *tick is the number used.
int MakeCallFolder(BmStr* folder, uint64_t* tick) {
  BmStr base;
  if (int status = MakeExchangeFolder("ExtCall", &base)) return status;
  // The tick handed back can differ from the one passed in. Only the returned one names the
  // folder, so that is the number the plug-in must be told.
  return MakeNumberedEntry(base, DesktopTickNow(), UINT64_MAX, &MakeCallDirectory, folder, tick);
}

// Built afresh from the fields for each search, so a title or class name changed by a script
// counts from the next search on.
DesktopWindowQuery QueryOf(const XmExtPluginConnector& connector) {
  DesktopWindowQuery query;
  query.class_name = connector.WindowClassName;
  query.title_pattern = connector.WindowTitle;
  return query;
}

// The request document: a new document of the request form whose code_str
// holds the code, written as XML in the process code page.
int WriteRequest(const BmStr& path, const BmStr& code) {
  BmUrl form_url;
  if (int status = form_url.Parse("x-app://app/qa_ext_call_req.xmd", BmUrl::Empty())) {
    return status;
  }
  Ref<XmForm> form;
  if (int status = FetchForm(form_url, nullptr, &form)) return status;
  XmDoc* doc = nullptr;
  if (int status = CreateNewDoc(form.get(), &doc, false, BmUrl::Empty())) return status;
  SetElemTextByPath(doc->TopElem(), "code_str", code);
  XmlWriteOptions options;
  options.Indent = XmlExportTabs;
  // The status is held back until the document is released, so a failed save does not leak it.
  const int status = doc->SaveToUrl(FilePathToFileUrl(path.Text()), options);
  doc->Release();
  return status;
}

// The text of the response's element at path ("" when it is missing).
BmStr ResponseText(XmElem* top, const char* path) {
  BmStr text;
  // A response without a top element reads like one without the named element: both give an empty
  // text. ExtCall therefore takes a missing err_desc as "no error".
  if (top == nullptr) return text;
  if (XmElem* element = GetElemByPath(top, path)) element->GetValueText(&text);
  return text;
}

// --- Script members.

template <BmStr XmExtPluginConnector::*field>
int GetText(BmObject* object, BmVariant* out) {
  // The field is a template argument, so each property gets a plain function that fits the table.
  out->SetString(Self(object)->*field);
  return 0;
}

// Assigning only stores the text, converted with ToStr; nothing is searched or started until a
// method is called.
template <BmStr XmExtPluginConnector::*field>
int SetText(BmObject* object, const BmVariant* value) {
  Self(object)->*field = value->ToStr();
  return 0;
}

int CheckPluginStarted(BmObject* object, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                       BmVariant* result) {
  if (int status = CheckCallerMayRunCode(kExtPluginConnectorAccess.access, env)) return status;
  bool found = false;
  // A plug-in that is not running is the answer false, not an error; a status comes back only when
  // the search itself fails. This method never starts the program.
  if (int status = Self(object)->FindPluginWindow(&found)) return status;
  result->SetBool(found);
  return 0;
}

int RunCode(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
            BmVariant* result) {
  if (int status = CheckCallerMayRunCode(kExtPluginConnectorAccess.access, env)) return status;
  // A call without arguments ends with status 16; arguments after the first are ignored.
  if (args->count < 1) return 16;
  BmStr answer;
  if (int status = Self(object)->ExtCall((*args)[0]->ToStr(), &answer)) return status;
  result->SetString(answer);
  return 0;
}

// A restricted caller may start no program: it gets no connector at all.
int NewConnector(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (int status = CheckCallerMayRunCode(kExtPluginConnectorAccess.access, env)) return status;
  XmExtPluginConnector* connector = XmExtPluginConnector::New();
  // New does not throw; a null pointer means memory ran out and becomes status 5.
  if (connector == nullptr) return 5;
  result->SetObject(connector);
  return 0;
}

struct GetterRow {
  const char* name;
  JsGetterFn handler;
};
struct SetterRow {
  const char* name;
  JsSetterFn handler;
};
struct MethodRow {
  const char* name;
  JsMethodFn handler;
};

constexpr GetterRow kGetters[] = {
    {"ProcessFileName", GetText<&XmExtPluginConnector::ProcessFileName>},
    {"ProcessArgs", GetText<&XmExtPluginConnector::ProcessArgs>},
    {"WindowClassName", GetText<&XmExtPluginConnector::WindowClassName>},
    {"WindowTitle", GetText<&XmExtPluginConnector::WindowTitle>},
};
// The same four names as in kGetters: a new readable and writable text property needs a row in
// both arrays.
constexpr SetterRow kSetters[] = {
    {"ProcessFileName", SetText<&XmExtPluginConnector::ProcessFileName>},
    {"ProcessArgs", SetText<&XmExtPluginConnector::ProcessArgs>},
    {"WindowClassName", SetText<&XmExtPluginConnector::WindowClassName>},
    {"WindowTitle", SetText<&XmExtPluginConnector::WindowTitle>},
};
constexpr MethodRow kMethods[] = {
    {"CheckPluginStarted", CheckPluginStarted},
    {"RunCode", RunCode},
};

}  // namespace

XmExtPluginConnector* XmExtPluginConnector::New() {
  return new (std::nothrow) XmExtPluginConnector();
}

int XmExtPluginConnector::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(plugin_getters, this, atom, out);
}

int XmExtPluginConnector::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(plugin_setters, this, atom, value);
}

int XmExtPluginConnector::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                     const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(plugin_methods, this, atom, args, env, position, result);
}

// Setters are looked up first, so a name that had only a setter would still count as a property
// rather than as unknown.
bool XmExtPluginConnector::HasMember(uint64_t atom, bool* is_method) {
  if (plugin_setters.Lookup(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  return HasMemberInTables(plugin_getters, plugin_methods, atom, is_method);
}

// *found is set from pluginWindow even when the search fails, so callers check the status before
// they use it.
int XmExtPluginConnector::FindPluginWindow(bool* found) {
  const int status = FindDesktopWindow(QueryOf(*this), &pluginWindow);
  *found = !pluginWindow.empty();
  return status;
}

int XmExtPluginConnector::EnsurePluginStarted() {
  // A connector made before its application was restricted, or handed to
  // a restricted script, still starts nothing.
  if (int status = CheckCallerMayRunCode(kExtPluginConnectorAccess.access, nullptr)) {
    return status;
  }
  bool found = false;
  if (int status = FindPluginWindow(&found)) return status;
  // A plug-in that is already running is reused rather than started again.
  if (found) return 0;
  if (int status = StartProgram(ProcessFileName, ProcessArgs)) return status;
  // The message needs a window, not a process, so a successful start is not enough: the new
  // program must first show a window that matches.
  if (int status = AwaitDesktopWindow(QueryOf(*this), &pluginWindow)) return status;
  // The wait can end with status 0 and still leave no window; that is the timeout case.
  if (!pluginWindow.empty()) return 0;
  return RaiseTimeout("Timeout expired when connecting to plugin to ", ProcessFileName);
}

int XmExtPluginConnector::ExtCall(const BmStr& code, BmStr* result) {
  BmStr folder;
  uint64_t tick = 0;
  if (int status = MakeCallFolder(&folder, &tick)) return status;
  const BmStr request = JoinPath(folder, BmStr::FromText("req.xml"));
  const BmStr response = JoinPath(folder, BmStr::FromText("resp.xml"));
  // The request has to be on disk before the message is posted, since the plug-in may open it as
  // soon as the message arrives.
  if (int status = WriteRequest(request, code)) return status;
  // Searched anew in each call, so a plug-in closed since the last one is noticed and started
  // again.
  if (int status = EnsurePluginStarted()) return status;
  platform::WindowMessage message;
  message.message = kExtCallMessage;
  // The number is all the message says about the request: 81234567 points the plug-in to the
  // folder ExtCall/81234567 and the req.xml in it.
  message.wparam = tick;
  if (int error = platform::PostWindowMessage(pluginWindow, message)) {
    // The window went away after the search: no answer can come.
    const int status = StatusFromErrno(error);
    return RaiseErrorWithInner(
        StrConcatText("Unable to post a message to plugin ", ProcessFileName).Text(), status);
  }
  // Counted from the post, so the time a plug-in took to start does not shorten its 15 s for
  // answering.
  const uint64_t posted = DesktopTickNow();
  BmFileInfo info;
  // Any failure to read the file's information counts as "not there yet", so a lasting failure
  // also ends in the timeout.
  while (GetFileInfo(response, &info) != 0) {
    if (DesktopTickNow() - posted > 15000) {
      return RaiseTimeout("Timeout expired when calling plugin to ", ProcessFileName);
    }
    DesktopPause(100);
  }
  // The response can exist while the plug-in is still writing it. This second wait has its own
  // clock, so the two together can last about 20 s.
  const uint64_t seen = DesktopTickNow();
  const std::string system_path = ProcessPathToSystem(response.Text());
  while (platform::ProbeExclusiveOpen(system_path) != 0) {
    if (DesktopTickNow() - seen > 5000) {
      return RaiseTimeout("Timeout expired when reading response from plugin to ", ProcessFileName);
    }
    DesktopPause(10);
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(FilePathToFileUrl(response.Text()), nullptr, DocOpenParams(),
                            DocLoadOptions(), &doc)) {
    return status;
  }
  // Both texts are copied out before the document is released below. A non-empty err_desc wins,
  // and resp_data_str is then not read.
  const BmStr error_text = ResponseText(doc->TopElem(), "err_desc");
  BmStr answer;
  if (error_text.IsEmpty()) answer = ResponseText(doc->TopElem(), "resp_data_str");
  if (!doc->Listed) doc->Release();  // an unlisted document comes with its reference
  // Raised only after the release, so the error path drops the document too. Returning here also
  // skips the folder's removal, which leaves both files for inspection.
  if (!error_text.IsEmpty()) return RaiseError(error_text);
  *result = answer;
  (void)DeleteDirectoryTree(folder);  // the answer stands even when a file stays behind
  return 0;
}

void RegisterXmExtPluginConnectorMembers() {
  for (const GetterRow& row : kGetters) plugin_getters.Add(row.name, row.handler);
  for (const SetterRow& row : kSetters) plugin_setters.Add(row.name, row.handler);
  for (const MethodRow& row : kMethods) plugin_methods.Add(row.name, row.handler);
}

// The access row goes in first: if that fails, the global function is not bound.
int RegisterExtPluginConnectorFunction() {
  // The class's access row, for the gate test's walk.
  if (int status = RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
        visit({"script classes", kExtPluginConnectorAccess.name, kExtPluginConnectorAccess.access},
              context);
      })) {
    return status;
  }
  // The class given here repeats the one in kExtPluginConnectorAccess; change the two together.
  return BindGlobalFunction("ExtPluginConnector", CodeAccessClass::kSystem, &NewConnector);
}
