// Items as HTML, whole or streamed in pieces.
#include <string>

#include "base/t_file.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"

namespace {

constexpr uint32_t kHtmlPiece = 32768;
constexpr uint32_t kTextLengthProperty = 0;
// The whole text is held in memory only up to this length.
constexpr uint32_t kMaxWholeHtml = 256u << 20;

// The converter of one item; destroyed on every way out.
class HtmlConverter {
 public:
  // Skipped unless the create succeeded, as handle_ then names no converter.
  ~HtmlConverter() {
    if (created_) (void)NotesApi().HTMLDestroyConverter(handle_);
  }
  // Converts the item and reads the text's length; 3 when any call fails.
  int Convert(LnNotesDocument* doc, const BmStr& name, uint32_t* length) {
    // Call this once per object: a second create would overwrite handle_ and lose the first
    // converter. created_ is set before the item is converted, so a failure from there on still
    // destroys the converter.
    const NotesEntryPoints& api = NotesApi();
    if (api.HTMLCreateConverter(&handle_) != 0) return 3;
    created_ = true;
    if (api.HTMLConvertItem(handle_, doc->db()->handle(), doc->note(), name.Text()) != 0) return 3;
    return api.HTMLGetProperty(handle_, kTextLengthProperty, length) != 0 ? 3 : 0;
  }
  NotesHandle handle() const { return handle_; }

 private:
  NotesHandle handle_ = 0;
  bool created_ = false;
};

// Zero bytes become blanks in place, before the conversion. The piece keeps its size, which
// ReadItemHtmlValue needs to advance its offset.
int ConvertPiece(std::string* piece, BmStr* text) {
  for (char& c : *piece) {
    if (c == '\0') c = ' ';
  }
  return FromNotesText(piece->data(), piece->size(), text);
}

int GetItemHtmlValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (Missing(args, 1)) return 16;
  HtmlConverter converter;
  uint32_t length = 0;
  if (int status = converter.Convert(Doc(object), (*args)[0]->ToStr(), &length)) return status;
  // Checked before the buffer is made: a text over 268435456 bytes answers 3.
  if (length > kMaxWholeHtml) return 3;
  std::string html(length, '\0');
  // Goes in as the buffer's room and comes back as the bytes given; a larger answer than the room
  // is cut to it.
  uint32_t got = length;
  if (NotesApi().HTMLGetText(converter.handle(), 0, &got, html.data()) != 0) return 3;
  html.resize(got < length ? got : length);
  BmStr text;
  if (int status = ConvertPiece(&html, &text)) return status;
  result->SetString(text);
  return 0;
}

int ReadItemHtmlValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant*) {
  if (Missing(args, 2)) return 16;
  BmObject* target = (*args)[1]->kind == kKindObject ? (*args)[1]->object : nullptr;
  // IsStream must hold before the cast to TFile; no object or another kind answers 3.
  if (target == nullptr || !target->IsStream()) return 3;
  auto* stream = static_cast<TFile*>(target);
  HtmlConverter converter;
  uint32_t total = 0;
  if (int status = converter.Convert(Doc(object), (*args)[0]->ToStr(), &total)) return status;
  std::string piece;
  // With full pieces, a text of 70000 bytes is read at offsets 0, 32768 and 65536, the last giving
  // 4464 bytes; the read at 70000 gives length 0 and ends the loop. Pieces already written stay in
  // the stream when a later one fails.
  for (uint32_t offset = 0;;) {
    piece.assign(kHtmlPiece, '\0');
    uint32_t length = kHtmlPiece;
    if (NotesApi().HTMLGetText(converter.handle(), offset, &length, piece.data()) != 0) return 3;
    if (length == 0) return 0;
    piece.resize(length < kHtmlPiece ? length : kHtmlPiece);
    BmStr text;
    if (int status = ConvertPiece(&piece, &text)) return status;
    uint64_t written = 0;
    stream->status = stream->Write(text.Text(), text.length, &written);
    if (stream->status != 0) return stream->status;
    offset += static_cast<uint32_t>(piece.size());
  }
}

}  // namespace

void RegisterNotesItemHtml() {
  LnNotesDocument::methods.Add("GetItemHtmlValue", &GetItemHtmlValue);
  LnNotesDocument::methods.Add("ReadItemHtmlValue", &ReadItemHtmlValue);
}
