/*
 * Lets scripts drive an IMAP session through an object with write-only settings and callable
 * methods. Property writes and method calls arrive with a name's atom, are checked for a
 * restricted script, and go through static tables to handlers that work on the object's own
 * session. Server responses come back as nested script arrays, built recursively from the parsed
 * items. The tables are shared by all instances and have to be filled by the registration function
 * before any member can be found.
 */
#include "mail/bm_imap_client.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "mail/imap_utf7.h"
#include "mail/mail_util.h"
#include "script/js_array.h"

namespace {

// The unchecked cast relies on these handlers being registered in BmImapClient's tables alone,
// which are called with the client itself as object.
ImapSession& Session(BmObject* object) { return static_cast<BmImapClient*>(object)->session; }

int SetUseTls(BmObject* object, const BmVariant* value) {
  return SetBoolProperty(value, &Session(object).useTls);
}
int SetUseTlsPort(BmObject* object, const BmVariant* value) {
  return SetBoolProperty(value, &Session(object).useTlsPort);
}

int OpenSession(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (MissingArgs(args, 1)) return 16;
  return Session(object).Open((*args)[0]->ToStr());
}

int Authenticate(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) {
  if (MissingArgs(args, 2)) return 16;
  return Session(object).Login((*args)[0]->ToStr(), (*args)[1]->ToStr());
}

int SelectFolder(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) {
  if (MissingArgs(args, 1)) return 16;
  return Session(object).SelectFolder((*args)[0]->ToStr());
}

int AppendLine(const ImapItemList& items, JsArray* result) {
  JsArray* line = JsArray::New();
  if (line == nullptr) return 5;
  int status = 0;
  for (const auto& item : items) {
    BmVariant value;
    status = ImapItemToValue(*item, &value);
    if (status == 0) status = line->AppendCopy(value);
    // ImapItemToValue hands over one reference to a list. It is given back whether or not the
    // append worked, so the line array's own hold is the one that remains.
    if (value.IsObject() && value.object != nullptr) value.object->Release();
    if (status != 0) break;
  }
  BmVariant value;
  value.SetObject(line);
  if (status == 0) status = result->AppendCopy(value);
  // Reached on success and failure alike, so the creating reference is dropped exactly once; after
  // a failure this discards the partial line.
  line->Release();
  return status;
}

int RunCommand(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
               BmVariant* result) {
  if (MissingArgs(args, 1)) return 16;
  ImapSession& session = Session(object);
  BmStr command = (*args)[0]->ToStr();
  // Passing an empty string as second argument is different from passing none: the session is
  // still told that arguments are present.
  bool has_arguments = args->count >= 2;
  BmStr arguments = has_arguments ? EncodeImapUtf7((*args)[1]->ToStr()) : BmStr();
  if (int status = session.SendCommand(View(command), has_arguments, View(arguments))) {
    return status;
  }
  JsArray* lines = JsArray::New();
  if (lines == nullptr) return 5;
  // One pass handles one response. If three untagged lines precede the closing one, the script
  // gets three inner arrays; the pass that sets done adds nothing.
  for (bool done = false; !done;) {
    BmStr word;
    ImapItemList items;
    int status = session.ReadResponse(&done, &word, &items);
    if (status == 0 && !done) status = AppendLine(items, lines);
    // A failure midway discards the lines gathered so far, so the script sees either the complete
    // answer or an error.
    if (status != 0) {
      lines->Release();
      return status;
    }
  }
  result->SetObject(lines);
  return 0;
}

}  // namespace

JsSetterTable BmImapClient::setters;
JsMethodTable BmImapClient::methods;

// Settings can be written but not read back: every read answers 15, whatever the name.
int BmImapClient::GetProperty(uint64_t, BmVariant*) { return 15; }

int BmImapClient::SetProperty(uint64_t atom, const BmVariant& value) {
  // Properties too are closed to a restricted script, as the methods are.
  if (IsRestrictedPropertyRead()) return 21;
  return SetPropertyFromTable(setters, this, atom, value);
}

int BmImapClient::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  // A restricted caller (SafeEval) reaches no mail server, as SmtpClient.
  if (env != nullptr && env->restricted != 0) return 21;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

// Only methods are reported; a setter's name such as UseTLS answers false, with is_method left
// unwritten.
bool BmImapClient::HasMember(uint64_t atom, bool* is_method) {
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

// Recurses once per level of nesting: a list holding a and a list of b and c becomes ["a", ["b",
// "c"]]. out is set only on success, so a caller has nothing to release after a failure.
int ImapItemToValue(const ImapItem& item, BmVariant* out) {
  if (item.kind != ImapItemKind::kList) {
    out->SetString(item.text);
    return 0;
  }
  JsArray* list = JsArray::New();
  if (list == nullptr) return 5;
  for (const auto& child : item.children) {
    BmVariant value;
    int status = ImapItemToValue(*child, &value);
    if (status == 0) status = list->AppendCopy(value);
    if (value.IsObject() && value.object != nullptr) value.object->Release();
    if (status != 0) {
      list->Release();
      return status;
    }
  }
  out->SetObject(list);
  return 0;
}

int ImapClientFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                       BmVariant* result) {
  auto* client = new (std::nothrow) BmImapClient();
  if (client == nullptr) return 5;
  // The new object's first reference passes to result, so it is not released here.
  result->SetObject(client);
  return 0;
}

void RegisterImapClientMembers() {
  // RunCommand is the last member added, so finding it means an earlier call filled both tables; a
  // repeated call then adds no duplicates. No lock is taken here.
  if (BmImapClient::methods.Lookup(MemberNameTable().InternText("RunCommand")) != nullptr) return;
  BmImapClient::setters.Add("UseTLS", &SetUseTls);
  BmImapClient::setters.Add("UseTLSPort", &SetUseTlsPort);
  BmImapClient::methods.Add("OpenSession", &OpenSession);
  BmImapClient::methods.Add("Authenticate", &Authenticate);
  BmImapClient::methods.Add("SelectFolder", &SelectFolder);
  BmImapClient::methods.Add("RunCommand", &RunCommand);
}
