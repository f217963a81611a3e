// The session's members: the user name, databases, the ID file, formulas,
// environment variables, the program directory and the library's end.
#include <cstring>
#include <mutex>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/sys_access.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"

namespace {

constexpr size_t kUserNameRoom = 1024;
constexpr size_t kPathRoom = 256;
constexpr size_t kEnvironmentRoom = 256;

// The ID file of the last successful switch.
std::mutex id_file_lock;
BmStr& CurrentIdFile() {
  static BmStr path;
  return path;
}

int SetText(BmVariant* result, const char* buffer, size_t room, bool convert) {
  const size_t length = strnlen(buffer, room);
  BmStr text;
  if (int status =
          convert ? FromNotesText(buffer, length, &text) : text.AssignBytes(buffer, length)) {
    return status;
  }
  result->SetString(text);
  return 0;
}

int UserName(BmObject*, BmVariant* result) {
  if (int status = LoadNotesApi(BmStr())) return status;
  char name[kUserNameRoom] = {};
  if (NotesStatus failed = NotesApi().SECKFMUserInfo(1, name, nullptr))
    return RaiseNotesError(failed);
  return SetText(result, name, sizeof name, true);
}

// The database path: the file itself, or the network path to it on server.
int DatabasePath(const BmStr& server, const BmStr& file, BmStr* path) {
  BmStr notes_file;
  if (int status = ToNotesText(file, &notes_file)) return status;
  if (server.length == 0) {
    if (notes_file.length >= kPathRoom) return 3;
    *path = notes_file;
    return 0;
  }
  BmStr notes_server;
  if (int status = ToNotesText(server, &notes_server)) return status;
  // Room for the two names and the library's separators in the path.
  if (notes_server.length + notes_file.length + 4 >= kPathRoom) return 3;
  char built[kPathRoom] = {};
  if (NotesApi().OSPathNetConstruct(nullptr, notes_server.Text(), notes_file.Text(), built) != 0) {
    return 3;
  }
  built[kPathRoom - 1] = '\0';
  *path = BmStr::FromText(built);
  return 0;
}

int GetDatabase(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (Missing(args, 2)) return 16;
  // A local database is a file: the application's path rule applies.
  if (Arg(args, 0).length == 0) {
    if (int status = CheckPathAllowed(Arg(args, 1))) return status;
  }
  if (int status = LoadNotesApi(BmStr())) return status;
  BmStr path;
  if (int status = DatabasePath(Arg(args, 0), Arg(args, 1), &path)) return status;
  NotesHandle db = 0;
  if (NotesStatus failed = NotesApi().NSFDbOpen(path.Text(), &db)) return RaiseNotesError(failed);
  auto* database = new (std::nothrow) LnNotesDatabase(static_cast<LnNotesSession*>(object), db);
  if (database == nullptr) {
    (void)NotesApi().NSFDbClose(db);
    return 5;
  }
  result->SetObject(database);
  return 0;
}

// The password goes to the library only: never into a log or an error.
int SwitchToIdFile(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (Missing(args, 2)) return 16;
  const BmStr path = Arg(args, 0);
  if (int status = CheckPathAllowed(path)) return status;
  if (int status = LoadNotesApi(BmStr())) return status;
  const BmStr password = Arg(args, 1);
  std::lock_guard<std::mutex> guard(id_file_lock);
  BmStr& current = CurrentIdFile();
  if (current.length == path.length && memcmp(current.Text(), path.Text(), path.length) == 0) {
    return 0;
  }
  BmStr notes_path;
  if (int status = ToNotesText(path, &notes_path)) return status;
  char user_name[kUserNameRoom] = {};
  if (NotesStatus failed = NotesApi().SECKFMSwitchToIDFile(notes_path.Text(), password.Text(),
                                                           user_name, kUserNameRoom, 0, nullptr)) {
    return AddErrorParamText(RaiseNotesError(failed), "FilePath", path.Text());
  }
  current = path;
  return 0;
}

// Under restricted system access the library is named at start-up only
// ("LOTUS-DIR"): a script never chooses the native code to load.
int SetLotusDir(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (RestrictedSysAccess()) return 21;
  if (Missing(args, 1)) return 16;
  return LoadNotesApi(Arg(args, 0));
}

// Runs a compiled formula; 3 when it cannot start or evaluate.
int RunFormula(void* formula, BmStr* text) {
  const NotesEntryPoints& api = NotesApi();
  NotesHandle compute = 0;
  if (api.NSFComputeStart(0, formula, &compute) != 0) return 3;
  NotesHandle value = 0;
  uint16_t length = 0;
  int status = 3;
  if (api.NSFComputeEvaluate(compute, 0, &value, &length, nullptr, nullptr, nullptr) == 0) {
    // The result starts with a 6-byte header before its text.
    const char* bytes = static_cast<const char*>(api.OSLockObject(value));
    status = length < 6 ? 0 : FromNotesText(bytes + 6, length - 6u, text);
    (void)api.OSUnlockObject(value);
    (void)api.OSMemFree(value);
  }
  (void)api.NSFComputeStop(compute);
  return status;
}

int EvaluateFormula(const BmStr& formula, BmStr* text) {
  BmStr notes_formula;
  if (int status = ToNotesText(formula, &notes_formula)) return status;
  const NotesEntryPoints& api = NotesApi();
  NotesHandle compiled = 0;
  uint16_t compiled_length = 0, line = 0, column = 0, offset = 0, length = 0;
  NotesStatus compile_error = 0;
  if (NotesStatus failed = api.NSFFormulaCompile(
          nullptr, 0, notes_formula.Text(), static_cast<uint16_t>(notes_formula.length), &compiled,
          &compiled_length, &compile_error, &line, &column, &offset, &length)) {
    return RaiseNotesError(failed);
  }
  const int status = RunFormula(api.OSLockObject(compiled), text);
  (void)api.OSUnlockObject(compiled);
  (void)api.OSMemFree(compiled);
  return status;
}

int Evaluate(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (Missing(args, 1)) return 16;
  if (int status = LoadNotesApi(BmStr())) return status;
  BmStr text;
  if (int status = EvaluateFormula(Arg(args, 0), &text)) {
    PushCallStackFrame(status, JsSourcePos(), 3, MemberNameTable().InternText("EvalFormula"));
    return status;
  }
  result->SetString(text);
  return 0;
}

int CleanUp(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  EndNotesApi();
  return 0;
}

int GetEnvironmentString(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (Missing(args, 1)) return 16;
  if (int status = LoadNotesApi(BmStr())) return status;
  const BmStr name = Arg(args, 0);
  char value[kEnvironmentRoom] = {};
  if (!NotesApi().OSGetEnvironmentString(name.Text(), value, kEnvironmentRoom)) return 4;
  return SetText(result, value, sizeof value, false);
}

}  // namespace

void RegisterNotesSessionMembers() {
  if (LnNotesSession::getters.count != 0) return;
  LnNotesSession::getters.Add("UserName", &UserName);
  LnNotesSession::methods.Add("GetDatabase", &GetDatabase);
  LnNotesSession::methods.Add("SwitchToIDFile", &SwitchToIdFile);
  LnNotesSession::methods.Add("SetLotusDir", &SetLotusDir);
  LnNotesSession::methods.Add("Evaluate", &Evaluate);
  LnNotesSession::methods.Add("CleanUp", &CleanUp);
  LnNotesSession::methods.Add("GetEnvironmentString", &GetEnvironmentString);
}
