/*
 * Gives scripts their way into Notes: a global function hands out sessions, and what is opened
 * from them ends in databases and documents. Property reads and method calls here pass the
 * caller's access check first and are then looked up in static member tables, which
 * RegisterNotesClasses fills before it binds the global function. References run upwards, from a
 * database's children to the database and from there to the session, so a parent outlives what was
 * opened from it. An open note belongs to its document once NewNotesDocument succeeds, and is
 * closed there when it fails.
 */
#include "notes/notes_objects.h"

#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

JsGetterTable LnNotesSession::getters;
JsMethodTable LnNotesSession::methods;
JsMethodTable LnNotesDatabase::methods;

namespace {

int NotesSessionFunction(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                         BmVariant* result) {
  // The check comes before the allocation, so a refused caller gets no session object.
  if (int status = NotesCallerRefused(env)) return status;
  auto* session = new (std::nothrow) LnNotesSession();
  if (session == nullptr) return 5;
  result->SetObject(session);
  return 0;
}

}  // namespace

int LnNotesSession::GetProperty(uint64_t atom, BmVariant* out) {
  // Property reads carry no environment, so the check is made with null.
  if (int status = NotesCallerRefused(nullptr)) return status;
  return GetPropertyFromTable(getters, this, atom, out);
}

int LnNotesSession::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  if (int status = NotesCallerRefused(env)) return status;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool LnNotesSession::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

LnNotesDatabase::LnNotesDatabase(LnNotesSession* session, NotesHandle handle)
    : session_(session), handle_(handle) {
  session_->AddRef();
}

LnNotesDatabase::~LnNotesDatabase() {
  // The library may have been ended by "CleanUp" meanwhile; its handles
  // are gone with it.
  if (IsNotesApiLoaded()) (void)NotesApi().NSFDbClose(handle_);
  session_->Release();
}

int LnNotesDatabase::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result) {
  if (int status = NotesCallerRefused(env)) return status;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool LnNotesDatabase::HasMember(uint64_t atom, bool* is_method) {
  // is_method is written only for a known name; a database has methods but no getters.
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

LnNotesDbChild::LnNotesDbChild(LnNotesDatabase* db) : db_(db) { db_->AddRef(); }
LnNotesDbChild::~LnNotesDbChild() { db_->Release(); }

int LnFixedCollection::GetSize(uint64_t* count) {
  *count = note_ids.size();
  return 0;
}

int LnFixedCollection::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  // 4 ends the enumeration. next is set only after the document opened, so a failed open doesn't
  // advance the caller.
  if (position >= note_ids.size()) return 4;
  if (int status = OpenNotesDocument(db(), note_ids[position], 3, out)) return status;
  *next = position + 1;
  return 0;
}

int NewNotesDocument(LnNotesDatabase* db, NotesHandle note, BmVariant* result) {
  auto* doc = new (std::nothrow) LnNotesDocument(db, note);
  // The note is closed here because no document exists to own it; callers must not close it again
  // after a failure.
  if (doc == nullptr) {
    (void)NotesApi().NSFNoteClose(note);
    return 5;
  }
  result->SetObject(doc);
  return 0;
}

int OpenNotesDocument(LnNotesDatabase* db, uint32_t note_id, uint16_t flags, BmVariant* result) {
  NotesHandle note = 0;
  if (NotesStatus failed = NotesApi().NSFNoteOpen(db->handle(), note_id, flags, &note)) {
    return RaiseNotesError(failed);
  }
  return NewNotesDocument(db, note, result);
}

int RegisterNotesClasses() {
  RegisterNotesSessionMembers();
  RegisterNotesDatabaseMembers();
  RegisterNotesDocumentMembers();
  RegisterNotesViewMembers();
  return BindGlobalFunction("NotesSession", CodeAccessClass::kSystem, &NotesSessionFunction);
}
