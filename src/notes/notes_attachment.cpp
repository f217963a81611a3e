// Attachments: finding a "$FILE" item by its file name, attaching a file,
// and reading an attachment through a temporary file the library writes.
#include <strings.h>

#include <cstring>

#include "base/bm_block.h"
#include "base/t_file.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"
#include "util/bm_url.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"
#include "util/file_path.h"
#include "util/temp_file_name.h"

namespace {

// An item may be named "$FILE" without holding a file object, so GetAttachment skips values of any
// other type before it reads a record from them.
constexpr uint16_t kObjectType = 3;
// Fields of the file object record, from the start of the item value.
constexpr uint32_t kNameLengthAt = 10;
// The size takes four bytes from here, so a value must be at least 22 + 4 = 26 bytes long before
// FileSize may read it.
constexpr uint32_t kFileSizeAt = 22;
// The name starts here and runs for the length stored at kNameLengthAt. It has no terminator that
// the code relies on: a five-byte name ends at 42 + 5 = 47, and the value must be at least that
// long.
constexpr uint32_t kNameAt = 42;
constexpr uint16_t kCompressNone = 0;
constexpr uint16_t kCompressHuffman = 2;

// The script object for one attachment. It holds no file data, only the places of the item and its
// value in the open note. FileSize reads the record in memory, while GetStr, ReadBody and
// WriteBinaryTo each extract the file anew.
class LnNotesEmbeddedObject : public BmObject {
 public:
  static JsGetterTable getters;
  static JsMethodTable methods;

  LnNotesEmbeddedObject(LnNotesDocument* doc, NotesBlockId item, NotesBlockId value,
                        uint32_t value_length)
      : doc_(doc), item_(item), value_(value), value_length_(value_length) {
    // The block IDs point into the note that doc_ holds open, and the document's destructor closes
    // that note. This reference keeps it open for as long as a script holds the attachment, even
    // after it has dropped the document.
    doc_->AddRef();
  }
  ~LnNotesEmbeddedObject() override { doc_->Release(); }

  BmStr GetClassName() const override { return BmStr::FromText("NotesEmbeddedObject"); }
  int GetProperty(uint64_t atom, BmVariant* out) override {
    // The caller check comes before the table lookup, so a refused caller reaches no getter and no
    // library call. There is no environment to pass here, unlike in CallMethod.
    if (int status = NotesCallerRefused(nullptr)) return status;
    return GetPropertyFromTable(getters, this, atom, out);
  }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override {
    if (int status = NotesCallerRefused(env)) return status;
    return CallMethodFromTable(methods, this, atom, args, env, position, result);
  }
  bool HasMember(uint64_t atom, bool* is_method) override {
    // Needs no caller check, as it only looks names up in the static tables and does not touch the
    // library.
    return HasMemberInTables(getters, methods, atom, is_method);
  }
  bool IsBinary() override { return true; }
  // Writing the object as binary takes the same route as ReadBody, so both deliver the same bytes.
  int WriteBinaryTo(TFile* stream) override { return CopyTo(stream); }

  // Has no length check of its own: GetAttachment refuses values under 26 bytes before it creates
  // the object. Any other place that creates one must do the same.
  uint32_t FileSize() const {
    uint32_t size = 0;
    const NotesEntryPoints& api = NotesApi();
    const auto* pool = static_cast<const uint8_t*>(api.OSLockObject(value_.pool));
    // The size is copied out while the pool is locked, because the pointer is good only until the
    // unlock. memcpy is used since the value may start at an odd offset, where a direct 32-bit
    // read could be misaligned.
    memcpy(&size, pool + value_.offset + kFileSizeAt, sizeof size);
    (void)api.OSUnlockObject(value_.pool);
    return size;
  }

  // The file's bytes appended to stream, or as a string.
  int CopyTo(TFile* stream) {
    // The read status is kept across the close, so a failed copy is reported even though the
    // result of Close is dropped.
    return WithExtracted([&](const BmStr& path) {
      TFile* file = nullptr;
      if (int status = OpenFileStream(path, &file, kFileModeRead, kFileOpenExisting)) return status;
      const int status = file->ReadAllTo(stream);
      (void)file->Close();  // a reading stream has nothing left to lose
      return status;
    });
  }
  int ReadString(BmStr* text) {
    return WithExtracted([&](const BmStr& path) { return ReadFileToString(path, text); });
  }

 private:
  // Extracts the file into a temporary file of its own name, runs read
  // over it and removes it on every way out.
  template <typename Read>
  int WithExtracted(Read read) {
    BmStr path;
    if (int status = MakeTempFileName(&path, nullptr)) return status;
    const NotesStatus failed =
        NotesApi().NSFNoteExtractFile(doc_->note(), item_, path.Text(), nullptr);
    // read runs only after a successful extraction. Its status is held in a variable rather than
    // returned at once, so that the removal below happens on both outcomes.
    const int status = failed != 0 ? 3 : read(path);
    (void)RemoveFile(path.Text());  // nothing may stay behind, also after a failure
    return status;
  }

  LnNotesDocument* doc_;
  NotesBlockId item_;
  NotesBlockId value_;
  uint32_t value_length_;
};

JsGetterTable LnNotesEmbeddedObject::getters;
JsMethodTable LnNotesEmbeddedObject::methods;

LnNotesEmbeddedObject* Embedded(BmObject* object) {
  return static_cast<LnNotesEmbeddedObject*>(object);
}

// Reports the size stored in the item's record, so no temporary file is written for it.
int FileSize(BmObject* object, BmVariant* result) {
  result->SetInteger(Embedded(object)->FileSize());
  return 0;
}

int GetStr(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmStr text;
  if (int status = Embedded(object)->ReadString(&text)) return status;
  result->SetString(text);
  return 0;
}

int ReadBody(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
             BmVariant* result) {
  if (Missing(args, 1)) return 16;
  // The kind is tested before the object member is read, and IsStream before the cast to TFile.
  // Anything that is not a stream object gives 3, before a file is extracted.
  BmObject* target = (*args)[0]->kind == kKindObject ? (*args)[0]->object : nullptr;
  if (target == nullptr || !target->IsStream()) return 3;
  if (int status = Embedded(object)->CopyTo(static_cast<TFile*>(target))) return status;
  result->SetString(BmStr());
  return 0;
}

// Whether the "$FILE" value names file (empty: any); 3 when the stored
// name does not fit in the value.
int NameMatches(const NotesBlockId& value, uint32_t length, const BmStr& file, bool* matches) {
  if (file.length == 0) {
    *matches = true;
    return 0;
  }
  const NotesEntryPoints& api = NotesApi();
  const auto* bytes = static_cast<const uint8_t*>(api.OSLockObject(value.pool)) + value.offset;
  uint16_t name_length = 0;
  int status = 0;
  // The fixed part must fit before the name length is read, and the name itself before it is
  // compared. With a value of 50 bytes, a name of up to 8 bytes passes and one of 9 gives 3.
  // Failures set status instead of returning, so the single unlock below is reached.
  if (length < kNameAt) {
    status = 3;
  } else {
    memcpy(&name_length, bytes + kNameLengthAt, sizeof name_length);
    if (kNameAt + name_length > length) status = 3;
  }
  *matches = status == 0 && name_length == file.length &&
             memcmp(bytes + kNameAt, file.Text(), name_length) == 0;
  (void)api.OSUnlockObject(value.pool);
  return status;
}

int GetAttachment(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  if (Missing(args, 1)) return 16;
  auto* doc = static_cast<LnNotesDocument*>(object);
  BmStr file;
  if (int status = ToNotesText((*args)[0]->ToStr(), &file)) return status;
  const NotesEntryPoints& api = NotesApi();
  NotesBlockId item = {}, value = {};
  uint16_t type = 0;
  uint32_t length = 0;
  // The 5 is the length of "$FILE" without its terminator. Any non-zero status from this call or
  // from NSFItemInfoNext ends the loop, and the result is then 4, the status for no match.
  NotesStatus found = api.NSFItemInfo(doc->note(), "$FILE", 5, &item, &type, &value, &length);
  for (; found == 0;
       found = api.NSFItemInfoNext(doc->note(), item, "$FILE", 5, &item, &type, &value, &length)) {
    if (type != kObjectType) continue;
    bool matches = false;
    // A malformed record ends the search with 3 instead of being skipped, even if a later item
    // would match.
    if (int status = NameMatches(value, length, file, &matches)) return status;
    if (!matches) continue;
    // The size field must lie inside the value too.
    if (length < kFileSizeAt + 4) return 3;
    auto* embedded = new (std::nothrow) LnNotesEmbeddedObject(doc, item, value, length);
    if (embedded == nullptr) return 5;
    result->SetObject(embedded);
    return 0;
  }
  return 4;
}

bool IsZipName(const BmStr& name) {
  // The length test keeps the pointer from starting before the text. For "a.ZIP" the last four of
  // five characters are compared without regard to case, and ".zip" alone counts as well.
  return name.length >= 4 && strncasecmp(name.Text() + name.length - 4, ".zip", 4) == 0;
}

int AttachFile(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
               BmVariant*) {
  if (Missing(args, 3)) return 16;
  auto* doc = static_cast<LnNotesDocument*>(object);
  const BmStr item = (*args)[0]->ToStr();
  BmStr path;
  if (int status = UrlOrPathToFilePath((*args)[1]->ToStr().Text(), BmUrl::FromAtom(position.source),
                                       &path)) {
    return status;
  }
  BmStr name = (*args)[2]->ToStr();
  // The third argument must be present but may be empty; the attachment then takes the file name
  // part of the path.
  if (name.length == 0) {
    if (int status = GetFileName(path, &name)) return status;
  }
  BmStr notes_path, notes_name;
  if (int status = ToNotesText(path, &notes_path)) return status;
  if (int status = ToNotesText(name, &notes_name)) return status;
  // The attachment's name decides, not the path: "data.zip" attached as "data.bin" is stored with
  // kCompressHuffman. The test uses the name before its conversion to the library's character set.
  const uint16_t compression = IsZipName(name) ? kCompressNone : kCompressHuffman;
  return NotesApi().NSFNoteAttachFile(doc->note(), item.Text(), static_cast<uint16_t>(item.length),
                                      notes_path.Text(), notes_name.Text(), compression) != 0
             ? 3
             : 0;
}

}  // namespace

// Has no guard against a second run. RegisterNotesDocumentMembers calls it behind its own guard,
// which keeps the members from being added twice.
void RegisterNotesAttachmentMembers() {
  LnNotesDocument::methods.Add("GetAttachment", &GetAttachment);
  LnNotesDocument::methods.Add("AttachFile", &AttachFile);
  LnNotesEmbeddedObject::getters.Add("FileSize", &FileSize);
  LnNotesEmbeddedObject::methods.Add("GetStr", &GetStr);
  LnNotesEmbeddedObject::methods.Add("ReadBody", &ReadBody);
}
