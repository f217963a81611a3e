// Unpacking: compound text to self-contained HTML, to files, or one
// attachment by name.

#include <strings.h>

#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/number_text.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/utf8_char.h"
#include "html_output.h"
#include "html_tag_match.h"
#include "util/compound_html.h"
#include "util/content_type.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/html_tag_reader.h"

namespace {

// Files written by extraction: created or replaced, through the write cache.
constexpr uint32_t kReplaceFlags =
    kFileCreate | kFileOpenExisting | kFileTruncate | kFileWriteCache | kFileTemporary;
// The HTML file: created new, never replacing one.
constexpr uint32_t kCreateNewFlags = kFileCreate | kFileWriteCache | kFileTemporary;

int DecodeValue(const char* value, BmBlock* out) {
  TReadBufFile source(value, strlen(value));
  uint64_t consumed = 0;
  return source.DecodeBase64To(out, &consumed);
}

// Writes the bytes as a new or replaced file.
int WriteWholeFile(const BmStr& path, const BmBlock& data) {
  TFile* file = nullptr;
  if (int status = OpenFileStream(path, &file, kFileModeReadWrite, kReplaceFlags)) return status;
  uint64_t count = 0;
  // Empty data needs no write: opening with the truncate flag has already left an empty file.
  int status = data.size != 0 ? file->Write(data.data, data.size, &count) : 0;
  if (status != 0) {
    (void)file->Close();  // the write failure is the one to report
    return status;
  }
  // A failure while closing counts as a failed write, so the status of Close is the result.
  return file->Close();
}

// A name that stays inside the folder it is joined to: not empty, not
// absolute (a separator or a drive first), no ".." segment.
bool IsContainedName(const BmStr& name) {
  if (name.IsEmpty() || IsPathSeparator(name.data[0])) return false;
  // A letter and ':' are refused even without a separator behind them, so "c:x" is no valid name.
  if (name.length >= 2 && IsLatinByte(static_cast<uint8_t>(name.data[0])) && name.data[1] == ':') {
    return false;
  }
  uint64_t start = 0;
  // The loop runs one step past the last byte so that the final segment is tested too. In "a/.."
  // the segment starts at 2 and ends at 4, a length of 2, and is refused; "a/..b" has length 3 and
  // passes.
  for (uint64_t i = 0; i <= name.length; ++i) {
    if (i == name.length || IsPathSeparator(name.data[i])) {
      if (i - start == 2 && name.data[start] == '.' && name.data[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

// Supplies the start of a page that brings none. Without a process charset only "<html>" is
// written.
void PutCharsetMetaOfProcess(BmBlock* out) {
  PutText(out, "<html>");
  if (ProcessCharsetName.IsEmpty()) return;
  PutText(out, "<meta http-equiv=\"content-type\" content=\"text/html; charset=");
  PutStr(out, ProcessCharsetName);
  PutText(out, "\">");
}

// An empty text counts as white.
bool IsWhiteOnly(const char* text, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (!IsSpaceByte(static_cast<uint8_t>(text[i]))) return false;
  }
  return true;
}

bool EqualsNoCaseText(const char* a, const char* b) {
  return Utf8Mode ? Utf8EqualNoCase(a, b) : strcasecmp(a, b) == 0;
}

// Writes the buffered output to the file once it has grown.
int FlushTo(TFile* file, BmBlock* buffer, bool always) {
  // An earlier failed append is reported here before anything reaches the file, so callers need no
  // check of their own after each put.
  if (buffer->status != 0) return buffer->status;
  // Output collects until it reaches 65536 bytes, which saves a write per token. The last call
  // passes always = true to send the remainder.
  if (buffer->size == 0 || (!always && buffer->size < 65536)) return 0;
  uint64_t count = 0;
  int status = file->Write(buffer->data, buffer->size, &count);
  buffer->size = 0;
  return status;
}

}  // namespace

int ResolveCompoundReference(HtmlTagReader* reader, HtmlTagReader* store, const char* attr_name) {
  const HtmlAttr* attr = reader->FindAttr(attr_name);
  if (attr == nullptr) return 0;
  const char* reference = attr->value;
  // Only one leading "./" is dropped: "./img/a.gif" looks up "img/a.gif".
  if (reference[0] == '.' && reference[1] == '/') reference += 2;
  const HtmlAttachment* record = store->FindAttachment(reference);
  // A reference that names no attachment, such as a link to another site, stays as written.
  if (record == nullptr) return 0;
  // The new value is built completely before SetAttr, because reference points into the old
  // attribute value.
  BmBlock value;
  PutText(&value, "data:");
  PutStr(&value, ContentTypeForPath(BmStr::FromText(reference)));
  PutText(&value, ";base64,");
  PutStr(&value, EncodeBase64(record->data.data, record->data.size));
  BmStr text;
  text.TakeBlock(&value);
  (void)reader->SetAttr(attr_name, text.Text());  // the attribute exists: no slot is added
  return 0;
}

// Reads the text twice. The elements usually stand at the end, behind the tags that refer to them,
// so the first pass collects all attachments and the second writes the page with the references
// replaced.
int InlineCompoundHtmlAttachments(const BmBlock& in, BmBlock* out) {
  HtmlTagReader store;
  store.RawScript = true;
  if (int status = store.LoadBytes(in.data, in.size)) return status;
  while (store.NextKeptToken() == 0) {
    if (!TagIs(store, "compound-attc")) continue;
    auto record = std::make_unique<HtmlAttachment>();
    if (const HtmlAttr* path = store.FindAttr("path")) record->path = BmStr::FromText(path->value);
    if (const HtmlAttr* data = store.FindAttr("data")) {
      // Bad Base64 in one element ends the whole conversion, unlike extraction, which goes on to
      // the next element.
      if (int status = DecodeValue(data->value, &record->data)) return status;
    }
    if (int status = store.AppendAttachment(record.get())) return status;
    // The store owns the record only once AppendAttachment has succeeded; until then the
    // unique_ptr frees it on every early return.
    record.release();
  }
  if (store.Attachments.count == 0) {
    // Copying the bytes avoids passing the page through the reader, which would write the tags
    // back in its own form.
    PutBytes(out, reinterpret_cast<const char*>(in.data), in.size);
    return out->status;
  }
  HtmlTagReader reader;
  reader.RawScript = true;
  if (int status = reader.LoadBytes(in.data, in.size)) return status;
  while (reader.NextKeptToken() == 0) {
    // The element is left out of the output, so an attachment that no handled tag refers to is
    // gone from the result.
    if (TagIs(reader, "compound-attc")) continue;
    if (TagIs(reader, "img") || TagIs(reader, "v:imagedata") || TagIs(reader, "embed")) {
      (void)ResolveCompoundReference(&reader, &store, "src");  // always 0
    } else if (TagIs(reader, "object")) {
      (void)ResolveCompoundReference(&reader, &store, "data");
    } else if (TagIs(reader, "link")) {
      (void)ResolveCompoundReference(&reader, &store, "href");
    }
    reader.WriteToken(out);
    if (out->status != 0) return out->status;
  }
  return 0;
}

// A tag that does not fit returns 0 with *written false, and the caller writes it as it is. Once
// the src is known to be a Base64 data URI, a decoding or file error is returned and ends the
// extraction.
int SaveDataUriImage(HtmlTagReader* reader, BmBlock* out, const BmStr& dir, uint64_t number,
                     bool* written) {
  *written = false;
  // The index is looked up by hand because the loop below needs it to leave out the old src.
  uint64_t slot = 0;
  while (slot < reader->AttrCount && StrCompareNoCase(reader->Attrs[slot].name, "SRC") != 0) ++slot;
  if (slot == reader->AttrCount) return 0;
  const BmStr value = BmStr::FromText(reader->Attrs[slot].value);
  if (!value.BeginsWithNoCaseAnsi("data:")) return 0;
  uint64_t marker = 0;
  if (!value.FindNoCase(";base64,", &marker)) return 0;
  BmStr type;
  // Both offsets come from the marker. In "data:image/gif;base64,R0lG" it is 14, so the type is
  // the 9 bytes from 5 on and the data starts at 14 + 8 = 22. The marker cannot lie before 5, as
  // "data:" holds no ';'.
  if (int status = type.AssignBytes(value.Text() + 5, marker - 5)) return status;
  // Any type other than these two gets ".png", also when it is no PNG.
  const char* suffix = strcasecmp(type.Text(), "image/gif") == 0    ? ".gif"
                       : strcasecmp(type.Text(), "image/jpeg") == 0 ? ".jpg"
                                                                    : ".png";
  const BmStr name = StrConcatText(FormatUInt(number).Text(), BmStr::FromText(suffix));
  BmBlock data;
  if (int status = DecodeValue(value.Text() + marker + 8, &data)) return status;
  // The file is written first, so no tag points at an image that could not be stored.
  if (int status = WriteWholeFile(JoinPath(dir, name), data)) return status;

  // The tag is put together by hand with the new src in front; the remaining attributes follow in
  // their old order.
  PutText(out, "<IMG SRC=\"./");
  PutStr(out, name);
  PutText(out, "\"");
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    if (i == slot) continue;
    PutText(out, " ");
    PutText(out, reader->Attrs[i].name);
    PutText(out, "=\"");
    WriteHtmlAttrValue(out, reader->Attrs[i].value);
    PutText(out, "\"");
  }
  PutText(out, reader->HasContent ? ">" : "/>");
  *written = true;
  return 0;
}

int SaveCompoundAttachment(HtmlTagReader* reader, const BmStr& dir) {
  const HtmlAttr* path = reader->FindAttr("path");
  BmStr name = BmStr::FromText(path != nullptr ? path->value : "");
  for (uint64_t i = 0; i < name.length; ++i) {
    if (name.data[i] == '\\') name.data[i] = '/';
  }
  // The names come from the compound text, which may come from anyone:
  // nothing may land outside the folder.
  if (!IsContainedName(name)) return 12;
  const BmStr full = JoinPath(dir, name);
  BmStr parent;
  if (int status = GetParentDirOf(full, &parent)) return status;
  // Names may hold folders: for "img/a.gif" the folder "img" is made below dir first.
  if (int status = MakeDirectoryChain(parent)) return status;
  const HtmlAttr* data_attr = reader->FindAttr("data");
  if (data_attr == nullptr) return 3;
  BmBlock data;
  // Decoding finishes before the file is opened, so bad Base64 does not truncate a file already
  // there.
  if (int status = DecodeValue(data_attr->value, &data)) return status;
  return WriteWholeFile(full, data);
}

int ExtractCompoundHtmlToDir(TFile* in, const BmStr& html_path) {
  BmStr dir;
  if (int status = GetParentDirOf(html_path, &dir)) return status;
  TFile* file = nullptr;
  // The page is created before anything else is written. If it already exists, the call ends here
  // and no attachment or image has touched the folder.
  if (int status = OpenFileStream(html_path, &file, kFileModeReadWrite, kCreateNewFlags)) {
    return status;
  }
  // From here on the file is open, so each early return has to go through this helper.
  auto fail = [file](int status) {
    (void)file->Close();  // the first failure is the one to report
    return status;
  };
  HtmlTagReader reader;
  reader.RawScript = true;
  if (int status = reader.LoadText(in)) return fail(status);
  BmBlock buffer;
  bool head_settled = false;
  bool had_end = false;
  uint64_t image = 1;
  while (reader.NextKeptToken() == 0) {
    const bool is_tag = reader.IsTag();
    // The length test comes first so that the comparison stays inside the token. The doctype is
    // dropped from the extracted page.
    if (!is_tag && reader.TokenKind == HtmlTagReader::kTokenMarkup && reader.TokenLength() >= 10 &&
        memcmp(reader.TokenText(), "<!DOCTYPE ", 10) == 0) {
      continue;
    }
    // Decides once whether the page needs a start of its own. An html tag or a content-type meta
    // settles it with nothing added. Any other tag, or a text of 5 or more bytes that is not all
    // white, gets the charset start put before it. A short text like "Hi" leaves the question to
    // the next token.
    if (!head_settled) {
      const HtmlAttr* equiv = TagIs(reader, "meta") ? reader.FindAttr("http-equiv") : nullptr;
      if (TagIs(reader, "html") ||
          (equiv != nullptr && EqualsNoCaseText(equiv->value, "Content-Type"))) {
        head_settled = true;
      } else if (is_tag ||
                 (reader.TokenKind == HtmlTagReader::kTokenText && reader.TokenLength() >= 5 &&
                  !IsWhiteOnly(reader.TokenText(), reader.TokenLength()))) {
        PutCharsetMetaOfProcess(&buffer);
        head_settled = true;
      }
    }
    if (strcasecmp(reader.TagName, "/html") == 0) had_end = true;
    if (TagIs(reader, "img")) {
      bool written = false;
      // On success the function has already put the new tag into the buffer, so the token must not
      // be written again. The number rises only then, which gives names like "1.gif", "2.png"
      // without gaps.
      if (int status = SaveDataUriImage(&reader, &buffer, dir, image, &written))
        return fail(status);
      if (written) {
        ++image;
        continue;
      }
    }
    if (TagIs(reader, "compound-attc")) {
      // One attachment that cannot be written does not stop the page.
      (void)SaveCompoundAttachment(&reader, dir);
      continue;
    }
    reader.WriteToken(&buffer);
    if (int status = FlushTo(file, &buffer, false)) return fail(status);
  }
  // Also closes the "<html>" that may have been added in front.
  if (!had_end) PutText(&buffer, "</html>");
  if (int status = FlushTo(file, &buffer, true)) return fail(status);
  return file->Close();
}

int GetCompoundHtmlAttachment(TFile* in, const BmStr& name, BmBlock* out) {
  HtmlTagReader reader;
  reader.ReportText = false;
  if (int status = reader.LoadText(in)) return status;
  while (reader.NextKeptToken() == 0) {
    if (!TagIs(reader, "compound-attc")) continue;
    const HtmlAttr* path = reader.FindAttr("path");
    BmStr normalised = BmStr::FromText(path != nullptr ? path->value : "");
    // Only the stored path is changed to '/'. The caller must pass name with '/' itself:
    // "img\a.gif" would match nothing.
    for (uint64_t i = 0; i < normalised.length; ++i) {
      if (normalised.data[i] == '\\') normalised.data[i] = '/';
    }
    if (!normalised.EqualsNoCase(name)) continue;
    const HtmlAttr* data = reader.FindAttr("data");
    // The first matching element decides; a later one with the same path is not tried when this
    // one has no data.
    if (data == nullptr) return 3;
    return DecodeValue(data->value, out);
  }
  return 4;
}
