// The document's identity, its save, removal and computation, and the
// dispatch of its members.
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"
#include "util/date_text.h"

JsGetterTable LnNotesDocument::getters;
JsMethodTable LnNotesDocument::methods;

namespace {

constexpr uint16_t kInfoNoteId = 1;
constexpr uint16_t kInfoResponses = 12;
constexpr uint16_t kOpenWithResponses = 4096;
// The parent's 16-byte identifier starts 6 bytes into the "$REF" value, so a usable value has at
// least 6 + 16 = 22 bytes.
constexpr uint16_t kRefUnidOffset = 6;

int UniversalId(BmObject* object, BmVariant* result) {
  LnNotesDocument* doc = Doc(object);
  NotesOriginatorId originator = {};
  NotesTime modified = {};
  uint16_t note_class = 0;
  BmStr text;
  // Looks the note up in the database by its ID instead of asking the open handle. A failed lookup
  // yields an empty string, not an error, whereas LastModified returns 3 for the same failure.
  if (NotesApi().NSFDbGetNoteInfo(doc->db()->handle(), doc->NoteId(), &originator, &modified,
                                  &note_class) == 0) {
    text = UnidToText(originator.bytes);
  }
  result->SetString(text);
  return 0;
}

// A document without a "$REF" item, or with one that is too short, gives an empty string, so
// scripts can test for a parent without handling an error.
int ParentDocumentUnid(BmObject* object, BmVariant* result) {
  const NotesEntryPoints& api = NotesApi();
  NotesBlockId item = {}, value = {};
  uint16_t type = 0;
  uint32_t length = 0;
  BmStr text;
  if (api.NSFItemInfo(Doc(object)->note(), "$REF", 4, &item, &type, &value, &length) == 0) {
    // A value too short for an identifier is no reference.
    if (length >= kRefUnidOffset + 16u) {
      const auto* pool = static_cast<const uint8_t*>(api.OSLockObject(value.pool));
      text = UnidToText(pool + value.offset + kRefUnidOffset);
      (void)api.OSUnlockObject(value.pool);
    }
  }
  result->SetString(text);
  return 0;
}

// Takes a detour through text: the library formats its time value and ParseDateTimeText reads that
// text back, so the inner layout of NotesTime need not be known here.
int LastModified(BmObject* object, BmVariant* result) {
  LnNotesDocument* doc = Doc(object);
  NotesOriginatorId originator = {};
  NotesTime modified = {};
  uint16_t note_class = 0;
  if (NotesApi().NSFDbGetNoteInfo(doc->db()->handle(), doc->NoteId(), &originator, &modified,
                                  &note_class) != 0) {
    return 3;
  }
  char text[80] = {};
  uint16_t length = 0;
  if (NotesApi().ConvertTIMEDATEToText(nullptr, nullptr, &modified, text, sizeof text - 1,
                                       &length) != 0) {
    return 3;
  }
  // The library is offered 79 of the 80 bytes and reports a length, which is used to place the
  // terminator. A length of 17 puts it at index 17; 80 or more is held to index 79, inside the
  // buffer.
  text[length < sizeof text ? length : sizeof text - 1] = '\0';
  DateTime date;
  if (int status = ParseDateTimeText(text, &date)) return status;
  result->SetDate(date);
  return 0;
}

// Opens the note a second time, because the table of responses is requested by an open flag. That
// second handle is local to this function and independent of the one the document holds.
int Responses(BmObject* object, BmVariant* result) {
  LnNotesDocument* doc = Doc(object);
  const NotesEntryPoints& api = NotesApi();
  NotesHandle second = 0;
  if (NotesStatus failed =
          api.NSFNoteOpen(doc->db()->handle(), doc->NoteId(), kOpenWithResponses, &second)) {
    return RaiseNotesError(failed);
  }
  auto* collection = new (std::nothrow) LnFixedCollection(doc->db());
  NotesHandle table = 0;
  // table stays 0 when there is nothing to list, and the script then gets an empty collection.
  api.NSFNoteGetInfo(second, kInfoResponses, &table);
  uint32_t id = 0;
  // Unlike ReadMatches there is no count to go by: the scan starts with true, goes on with false
  // and stops when IDScan returns false. The IDs are copied before NSFNoteClose, since the table
  // was obtained from that open note.
  for (bool more = collection != nullptr && table != 0 && api.IDScan(table, true, &id); more;
       more = api.IDScan(table, false, &id)) {
    collection->note_ids.push_back(id);
  }
  (void)api.NSFNoteClose(second);
  // The allocation is checked only now, so that the second note is closed in this case too.
  if (collection == nullptr) return 5;
  result->SetObject(collection);
  return 0;
}

int Save(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return NotesApi().NSFNoteUpdate(Doc(object)->note(), 0) != 0 ? 3 : 0;
}

int Remove(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  LnNotesDocument* doc = Doc(object);
  // Deletes by ID in the database. The document object still holds its open note handle
  // afterwards, and the destructor closes it.
  if (NotesStatus failed = NotesApi().NSFNoteDelete(doc->db()->handle(), doc->NoteId(), 0)) {
    return RaiseNotesError(failed);
  }
  return 0;
}

int ComputeWithForm(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  bool raise = true;
  // Only the second argument is read. When it is absent, raise stays true and a failed computation
  // is an error; when it is false, the failure becomes the return value false.
  if (args != nullptr && args->count >= 2) {
    if (int status = (*args)[1]->ToBool(&raise)) return status;
  }
  NotesStatus failed =
      NotesApi().NSFNoteComputeWithForm(Doc(object)->note(), 0, 0, nullptr, nullptr);
  if (failed != 0 && raise) return RaiseNotesError(failed);
  result->SetBool(failed == 0);
  return 0;
}

int Send(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return RaiseError("Not implemented");
}

}  // namespace

// Takes over the note handle: the destructor closes it, so the code that passed it in must not.
LnNotesDocument::LnNotesDocument(LnNotesDatabase* db, NotesHandle note)
    : LnNotesDbChild(db), note_(note) {}

LnNotesDocument::~LnNotesDocument() {
  // A script may drop its last reference after EndNotesApi. The entry points are no longer valid
  // then, so the close is skipped.
  if (IsNotesApiLoaded()) (void)NotesApi().NSFNoteClose(note_);
}

// Asks the library on each call instead of caching, as a new note gets its ID only when it is
// first saved.
uint32_t LnNotesDocument::NoteId() const {
  uint32_t id = 0;
  NotesApi().NSFNoteGetInfo(note_, kInfoNoteId, &id);
  return id;
}

int LnNotesDocument::GetProperty(uint64_t atom, BmVariant* out) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  return GetPropertyFromTable(getters, this, atom, out);
}

int LnNotesDocument::SetProperty(uint64_t atom, const BmVariant& value) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  // There is no table of setters: each assignment writes an item with the member's name. Assigning
  // to "UniversalID" therefore writes an item of that name, while reading it still goes to the
  // getter table.
  return ValueToNotesItem(this, MemberNameTable().GetName(atom), value);
}

int LnNotesDocument::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result) {
  if (int status = NotesCallerRefused(env)) return status;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool LnNotesDocument::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

void RegisterNotesDocumentMembers() {
  // The getter count stands for the whole registration, including the item and attachment members
  // added below, which depend on this check to be added once.
  if (LnNotesDocument::getters.count != 0) return;
  LnNotesDocument::getters.Add("UniversalID", &UniversalId);
  LnNotesDocument::getters.Add("ParentDocumentUNID", &ParentDocumentUnid);
  LnNotesDocument::getters.Add("LastModified", &LastModified);
  LnNotesDocument::getters.Add("Responses", &Responses);
  RegisterNotesItemReaders();
  RegisterNotesItemWriters();
  RegisterNotesAttachmentMembers();
  LnNotesDocument::methods.Add("Save", &Save);
  LnNotesDocument::methods.Add("Remove", &Remove);
  LnNotesDocument::methods.Add("ComputeWithForm", &ComputeWithForm);
  LnNotesDocument::methods.Add("Send", &Send);
}
