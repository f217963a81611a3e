// Views: the batch reader, lookups by key and the view's members.
#include <cstring>
#include <string>

#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"

JsGetterTable LnNotesView::getters;
JsSetterTable LnNotesView::setters;
JsMethodTable LnNotesView::methods;

namespace {

constexpr uint32_t kCategoryBit = 0x80000000u;
constexpr uint16_t kNavigateNext = 1;
constexpr uint32_t kReturnNoteIds = 1;
constexpr uint16_t kOpenSummary = 3;
constexpr uint16_t kFindExact = 2048;
constexpr uint16_t kFindPartial = 2240;
constexpr uint16_t kTextType = 1280;

LnNotesView* View(BmObject* object) { return static_cast<LnNotesView*>(object); }

void PutWord(std::string* bytes, uint16_t value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The library's item table of one text item holding the key.
int KeyBuffer(const BmStr& key, std::string* bytes) {
  BmStr text;
  if (int status = ToNotesText(key, &text)) return status;
  const auto length = static_cast<uint16_t>(text.length);
  PutWord(bytes, static_cast<uint16_t>(length + 10));
  PutWord(bytes, 1);
  PutWord(bytes, 0);
  PutWord(bytes, static_cast<uint16_t>(length + 2));
  PutWord(bytes, kTextType);
  bytes->append(text.Text(), text.length);
  bytes->push_back('\0');
  return 0;
}

// Undefined at the end of the view.
int EndAsUndefined(int status) { return status == 4 ? 0 : status; }

int GetReadSummary(BmObject* object, BmVariant* result) {
  result->SetBool(View(object)->read_summary);
  return 0;
}

int SetReadSummary(BmObject* object, const BmVariant* value) {
  bool on = false;
  if (int status = value->ToBool(&on)) return status;
  View(object)->read_summary = on;
  return 0;
}

int GetFirstDocument(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  View(object)->Reset();
  return EndAsUndefined(View(object)->ReadNext(result));
}

int GetNextDocument(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  return EndAsUndefined(View(object)->ReadNext(result));
}

int GetNthDocument(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (Missing(args, 1)) return 16;
  int64_t n = 0;
  if (int status = (*args)[0]->ToInt64(&n)) return status;
  const auto skip = static_cast<uint32_t>(n);
  return View(object)->ReadNext(result, &skip);
}

int GetDocumentByKey(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (Missing(args, 1)) return 16;
  LnNotesView* view = View(object);
  std::string key;
  if (int status = KeyBuffer((*args)[0]->ToStr(), &key)) return status;
  uint32_t matches = 0;
  if (NotesApi().NIFFindByKey(view->collection(), key.data(), 0, &view->position, &matches) != 0) {
    return 3;
  }
  if (int status = view->ReadBatch(0, 0, false)) return status;
  if ((view->batch[0] & kCategoryBit) != 0) return 3;
  return view->OpenCurrent(result);
}

int GetAllDocumentsByKey(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (Missing(args, 1)) return 16;
  bool exact = true;
  if (args->count >= 2) {
    if (int status = (*args)[1]->ToBool(&exact)) return status;
  }
  LnNotesView* view = View(object);
  std::string key;
  if (int status = KeyBuffer((*args)[0]->ToStr(), &key)) return status;
  NotesCollectionPosition found = {};
  uint32_t matches = 0;
  if (NotesStatus failed = NotesApi().NIFFindByKey(
          view->collection(), key.data(), exact ? kFindExact : kFindPartial, &found, &matches)) {
    return RaiseNotesError(failed);
  }
  auto* matched = new (std::nothrow) LnNotesView(view->db(), view->collection(), view);
  if (matched == nullptr) return 5;
  matched->position = found;
  result->SetObject(matched);
  return 0;
}

}  // namespace

LnNotesView::LnNotesView(LnNotesDatabase* db, NotesHandle collection, LnNotesView* parent)
    : LnNotesDbChild(db), parent_(parent), collection_(collection) {
  if (parent_ != nullptr) parent_->AddRef();
  Reset();
}

LnNotesView::~LnNotesView() {
  if (parent_ != nullptr) {
    parent_->Release();
  } else if (IsNotesApiLoaded()) {
    (void)NotesApi().NIFCloseCollection(collection_);
  }
}

void LnNotesView::Reset() {
  position = {};
  position.tumbler[0] = 1;
  nothing_read = true;
  next_index = 0;
  held = 0;
}

int LnNotesView::ReadBatch(uint16_t skip_navigator, uint32_t skip_count, bool mark_read) {
  const NotesEntryPoints& api = NotesApi();
  NotesHandle buffer = 0;
  uint16_t buffer_length = 0, signal_flags = 0;
  uint32_t skipped = 0, returned = 0;
  if (api.NIFReadEntries(collection_, &position, skip_navigator, skip_count, kNavigateNext, kBatch,
                         kReturnNoteIds, &buffer, &buffer_length, &skipped, &returned,
                         &signal_flags) != 0) {
    return 3;
  }
  if (buffer == 0) return 4;
  if (mark_read) nothing_read = false;
  if (returned == 0) {
    (void)api.OSMemFree(buffer);
    return 3;
  }
  held = returned < kBatch ? returned : kBatch;  // never more than the room
  memcpy(batch, api.OSLockObject(buffer), held * sizeof batch[0]);
  (void)api.OSUnlockObject(buffer);
  (void)api.OSMemFree(buffer);
  next_index = 0;
  return 0;
}

int LnNotesView::ReadNext(BmVariant* result, const uint32_t* skip) {
  for (;;) {
    if (next_index >= held) {
      const int status = skip != nullptr ? ReadBatch(kNavigateNext, *skip, false)
                                         : ReadBatch(nothing_read ? 0 : kNavigateNext, 1, true);
      if (status != 0) return status;
    }
    if ((batch[next_index] & kCategoryBit) == 0) return OpenCurrent(result);
    ++next_index;
  }
}

int LnNotesView::OpenCurrent(BmVariant* result) {
  const uint16_t flags = read_summary ? kOpenSummary : 0;
  if (int status = OpenNotesDocument(db(), batch[next_index], flags, result)) return status;
  ++next_index;  // a refused open leaves the entry for the next try
  return 0;
}

int LnNotesView::GetNext(uint64_t position_counter, BmVariant* out, uint64_t* next) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  if (position_counter == 0 && parent_ == nullptr) Reset();
  if (int status = ReadNext(out)) return status;
  *next = position_counter + 1;
  return 0;
}

int LnNotesView::GetProperty(uint64_t atom, BmVariant* out) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  return GetPropertyFromTable(getters, this, atom, out);
}

int LnNotesView::SetProperty(uint64_t atom, const BmVariant& value) {
  if (int status = NotesCallerRefused(nullptr)) return status;
  return SetPropertyFromTable(setters, this, atom, value);
}

int LnNotesView::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos& position, BmVariant* result) {
  if (int status = NotesCallerRefused(env)) return status;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool LnNotesView::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

void RegisterNotesViewMembers() {
  if (LnNotesView::getters.count != 0) return;
  LnNotesView::getters.Add("ReadSummary", &GetReadSummary);
  LnNotesView::setters.Add("ReadSummary", &SetReadSummary);
  LnNotesView::methods.Add("GetFirstDocument", &GetFirstDocument);
  LnNotesView::methods.Add("GetNextDocument", &GetNextDocument);
  LnNotesView::methods.Add("GetDocumentByKey", &GetDocumentByKey);
  LnNotesView::methods.Add("GetNthDocument", &GetNthDocument);
  LnNotesView::methods.Add("GetAllDocumentsByKey", &GetAllDocumentsByKey);
}
