// The Notes script classes: the session, a database, and what a database
// opens (a view's collection, a document, a fixed collection of note IDs).
//
// Every object opened from a database holds a reference to it, so the
// database closes only after the last of them. Objects are used by one
// script thread at a time and are not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_object.h"
#include "notes/notes_entry_points.h"
#include "script/js_member_tables.h"

class LnNotesSession : public BmObject {
 public:
  static JsGetterTable getters;
  static JsMethodTable methods;

  BmStr GetClassName() const override { return BmStr::FromText("NotesSession"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
};

class LnNotesDatabase : public BmObject {
 public:
  static JsMethodTable methods;

  // Takes a reference to session; handle is the open database's.
  LnNotesDatabase(LnNotesSession* session, NotesHandle handle);
  ~LnNotesDatabase() override;

  BmStr GetClassName() const override { return BmStr::FromText("NotesDatabase"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  NotesHandle handle() const { return handle_; }

 private:
  LnNotesSession* session_;
  NotesHandle handle_;
};

// Holds a reference to its database for its life.
class LnNotesDbChild : public BmObject {
 public:
  explicit LnNotesDbChild(LnNotesDatabase* db);
  ~LnNotesDbChild() override;

  LnNotesDatabase* db() const { return db_; }

 private:
  LnNotesDatabase* db_;
};

// An open view: reads its index in batches of note IDs and opens the
// documents one by one. A view made by "GetAllDocumentsByKey" shares its
// parent's collection and holds the parent, so the collection is closed
// with the last of them.
class LnNotesView : public LnNotesDbChild {
 public:
  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;
  static constexpr uint32_t kBatch = 256;

  LnNotesView(LnNotesDatabase* db, NotesHandle collection, LnNotesView* parent = nullptr);
  ~LnNotesView() override;
  BmStr GetClassName() const override { return BmStr::FromText("NotesView"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  bool IsArray() override { return true; }
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

  void Reset();
  // The next document entry as a new document; 4 at the end, 3 when the
  // library refuses a read. With skip, a batch read skips that many
  // entries from the position instead of moving on by one.
  [[nodiscard]] int ReadNext(BmVariant* result, const uint32_t* skip = nullptr);
  // Fills the batch from the position's entry on; 4 without entries.
  // mark_read: a read that found entries sets nothing_read false.
  [[nodiscard]] int ReadBatch(uint16_t skip_navigator, uint32_t skip_count, bool mark_read);
  // Opens the batch's current entry and moves past it.
  [[nodiscard]] int OpenCurrent(BmVariant* result);

  NotesHandle collection() const { return collection_; }
  NotesCollectionPosition position = {};
  bool nothing_read = true;
  bool read_summary = false;
  uint32_t batch[kBatch] = {};
  uint32_t next_index = 0;
  uint32_t held = 0;

 private:
  LnNotesView* parent_;
  NotesHandle collection_;
};

// Reading a property other than its getters answers 15 (items are read
// through the methods); assigning any property writes the item of that name.
class LnNotesDocument : public LnNotesDbChild {
 public:
  static JsGetterTable getters;
  static JsMethodTable methods;

  LnNotesDocument(LnNotesDatabase* db, NotesHandle note);
  ~LnNotesDocument() override;
  BmStr GetClassName() const override { return BmStr::FromText("NotesDocument"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  NotesHandle note() const { return note_; }
  uint32_t NoteId() const;

 private:
  NotesHandle note_;
};

// Note IDs that open as documents (summary items only) when enumerated.
class LnFixedCollection : public LnNotesDbChild {
 public:
  explicit LnFixedCollection(LnNotesDatabase* db) : LnNotesDbChild(db) {}
  BmStr GetClassName() const override { return BmStr::FromText("NotesDocumentCollection"); }
  bool IsArray() override { return true; }
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

  std::vector<uint32_t> note_ids;
};

// The global function "NotesSession" and every Notes member table.
[[nodiscard]] int RegisterNotesClasses();
void RegisterNotesSessionMembers();
void RegisterNotesDatabaseMembers();
void RegisterNotesDocumentMembers();
// The item members of documents, registered after its own (in this order).
void RegisterNotesItemReaders();
void RegisterNotesItemWriters();
void RegisterNotesItemHtml();
void RegisterNotesViewMembers();
void RegisterNotesAttachmentMembers();
// Gives result a new document over note (closed when that fails).
[[nodiscard]] int NewNotesDocument(LnNotesDatabase* db, NotesHandle note, BmVariant* result);
// Opens the note as a new document; a refusal is a library error.
[[nodiscard]] int OpenNotesDocument(LnNotesDatabase* db, uint32_t note_id, uint16_t flags,
                                    BmVariant* result);

// Writes value as the item name of the document: a script array as a text
// list, a string as text, an integer as a number, a date as a time.
[[nodiscard]] int ValueToNotesItem(LnNotesDocument* doc, const BmStr& name, const BmVariant& value);
