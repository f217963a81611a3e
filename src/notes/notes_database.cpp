// The database's members: views, documents by ID and UNID, new documents
// and full-text searches.
#include "base/thread_error.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"

namespace {

constexpr uint16_t kViewNoteClass = 8;
constexpr char kViewFlags[] = "-G40n^";
constexpr uint32_t kFtSearchOptions = 16;
// FtSearch turns this status into an empty collection, so a script sees a search without matches
// as a result and not as an error.
constexpr NotesStatus kFtNoMatches = 3874;

LnNotesDatabase* Db(BmObject* object) { return static_cast<LnNotesDatabase*>(object); }

// Works in two steps: the name is resolved to the ID of a view note, then that ID is opened as a
// collection. Both failures raise the library's own message.
int GetView(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  if (Missing(args, 1)) return 16;
  BmStr name;
  if (int status = ToNotesText((*args)[0]->ToStr(), &name)) return status;
  const NotesEntryPoints& api = NotesApi();
  const NotesHandle db = Db(object)->handle();
  uint32_t view_id = 0;
  if (NotesStatus failed =
          api.NIFFindDesignNoteExt(db, name.Text(), kViewNoteClass, kViewFlags, &view_id, 0)) {
    return RaiseNotesError(failed);
  }
  NotesHandle collection = 0;
  // The database is passed twice, as the one holding the view and the one holding the data,
  // because the view is opened over its own database.
  if (NotesStatus failed = api.NIFOpenCollection(db, db, view_id, 0, 0, &collection, nullptr,
                                                 nullptr, nullptr, nullptr)) {
    return RaiseNotesError(failed);
  }
  auto* view = new (std::nothrow) LnNotesView(Db(object), collection);
  // No view object exists to hold the collection handle at this point, so it has to be closed by
  // hand.
  if (view == nullptr) {
    (void)api.NIFCloseCollection(collection);
    return 5;
  }
  result->SetObject(view);
  return 0;
}

int GetDocumentById(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (Missing(args, 1)) return 16;
  int64_t id = 0;
  if (int status = (*args)[0]->ToInt64(&id)) return status;
  return OpenNotesDocument(Db(object), static_cast<uint32_t>(id), 0, result);
}

int GetDocumentByUnid(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (Missing(args, 1)) return 16;
  uint8_t unid[16];
  // Text that is not 32 hexadecimal digits gives 13 here, before the database is asked. A failed
  // open gives a plain 3, without the library's message.
  if (int status = UnidFromText((*args)[0]->ToStr(), unid)) return status;
  NotesHandle note = 0;
  if (NotesApi().NSFNoteOpenByUNID(Db(object)->handle(), unid, 0, &note) != 0) return 3;
  return NewNotesDocument(Db(object), note, result);
}

// The new note exists only in memory until the script calls Save, which writes it with
// NSFNoteUpdate.
int CreateDocument(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  NotesHandle note = 0;
  if (NotesApi().NSFNoteCreate(Db(object)->handle(), &note) != 0) return 3;
  return NewNotesDocument(Db(object), note, result);
}

// Fills the collection from the search's result table of count IDs.
int ReadMatches(NotesHandle results, uint32_t count, LnFixedCollection* collection) {
  // The scan restarts when its second argument is true, so only the first round passes it: for
  // count 3 the calls get true, false, false. A table that ends before count IDs gives 3. With
  // count 0 the results handle is not touched, which FtSearch relies on when nothing matched.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!NotesApi().IDScan(results, i == 0, &id)) return 3;
    collection->note_ids.push_back(id);
  }
  return 0;
}

int FtSearch(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
             BmVariant* result) {
  if (Missing(args, 1)) return 16;
  BmStr query;
  if (int status = ToNotesText((*args)[0]->ToStr(), &query)) return status;
  const NotesEntryPoints& api = NotesApi();
  NotesHandle search = 0;
  // Once this succeeds the search must be closed. The steps below therefore collect their outcome
  // in status and do not return until FTCloseSearch has run.
  if (NotesStatus failed = api.FTOpenSearch(&search)) return RaiseNotesError(failed);
  uint32_t count = 0;
  NotesHandle results = 0;
  NotesStatus failed = api.FTSearch(Db(object)->handle(), &search, 0, query.Text(),
                                    kFtSearchOptions, 0, 0, &count, nullptr, &results);
  // Both values are reset so that the code below takes the success path: ReadMatches then makes no
  // scan and leaves the new collection empty.
  if (failed == kFtNoMatches) {
    failed = 0;
    count = 0;
  }
  int status = failed != 0 ? RaiseNotesError(failed) : 0;
  LnFixedCollection* collection = nullptr;
  if (status == 0) {
    collection = new (std::nothrow) LnFixedCollection(Db(object));
    status = collection == nullptr ? 5 : ReadMatches(results, count, collection);
  }
  (void)api.FTCloseSearch(search);
  // A collection that was only partly filled is released here, so the caller gets either the full
  // set of IDs or an error.
  if (status != 0) {
    if (collection != nullptr) collection->Release();
    return status;
  }
  result->SetObject(collection);
  return 0;
}

}  // namespace

void RegisterNotesDatabaseMembers() {
  // Makes repeated calls harmless. The tables are static and shared by all databases, so a second
  // run would add each method again.
  if (LnNotesDatabase::methods.count != 0) return;
  LnNotesDatabase::methods.Add("GetView", &GetView);
  LnNotesDatabase::methods.Add("GetDocumentByID", &GetDocumentById);
  LnNotesDatabase::methods.Add("GetDocumentByUNID", &GetDocumentByUnid);
  LnNotesDatabase::methods.Add("CreateDocument", &CreateDocument);
  LnNotesDatabase::methods.Add("FTSearch", &FtSearch);
}
