// Packing: a page and the files of its folder into one compound text.

#include <strings.h>

#include <cstring>

#include "base/char_tables.h"
#include "base/number_text.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "html_output.h"
#include "html_tag_match.h"
#include "platform/thread_random.h"
#include "util/bm_url.h"
#include "util/compound_html.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/html_tag_reader.h"

namespace {

// Replaces the first byte of fragment's first occurrence (A-Z folded) in
// the zero-terminated text by '_'; the text keeps its length.
void DisableFragment(char* text, uint64_t length, const char* fragment) {
  // The search runs on a copy because FindNoCase belongs to BmStr. The copy holds the same bytes,
  // so the position it finds is valid in the text itself. When the copy fails the text stays as it
  // was.
  BmStr copy;
  if (copy.AssignBytes(text, length) != 0) return;
  uint64_t position = 0;
  // One changed byte is enough: "position:absolute" becomes "_osition:absolute", a property no
  // browser knows and so ignores. The length must not change, since the text lies in the reader's
  // own buffer.
  if (copy.FindNoCase(fragment, &position)) text[position] = '_';
}

// Edits the attribute value where it lies, without SetAttr, so the change shows up when the caller
// writes the token afterwards.
void RepairStyle(HtmlTagReader* reader, const char* fragment) {
  HtmlAttr* style = reader->FindAttr("style");
  if (style == nullptr || style->value[0] == 0) return;
  DisableFragment(const_cast<char*>(style->value), strlen(style->value), fragment);
}

// A path with no ".." segment (either separator) that begins with folder
// and a separator.
bool IsInsideFolder(const BmStr& path, const BmStr& folder) {
  if (folder.IsEmpty()) return false;
  // The separator belongs to the prefix, or "/docs/page2/a.gif" would count as inside
  // "/docs/page".
  const BmStr prefix = AppendPathSeparator(folder);
  // The folder itself is refused too: at least one byte must follow the separator.
  if (path.length <= prefix.length) return false;
  for (uint64_t i = 0; i < prefix.length; ++i) {
    const char a = path.data[i];
    const char b = prefix.data[i];
    if (a != b && !(IsPathSeparator(a) && IsPathSeparator(b))) return false;
  }
  const char* p = path.Text();
  for (uint64_t i = 0; i + 1 < path.length; ++i) {
    // Only a whole segment counts: "/d/../x" is refused, while "/d/a..b" passes because the dots
    // have no separator on both sides.
    if (p[i] == '.' && p[i + 1] == '.' && (i == 0 || IsPathSeparator(p[i - 1])) &&
        (i + 2 == path.length || IsPathSeparator(p[i + 2]))) {
      return false;
    }
  }
  return true;
}

// Leaves the data attribute open. The caller must add the Base64 lines and then the closing quote,
// "/>" and CR LF, in that order.
void PutElementStart(BmBlock* out, const char* name) {
  PutText(out, "<compound-attc path=\"");
  WriteHtmlAttrValue(out, name);
  PutText(out, "\" data=\"");
}

// Writes *status only on failure, so the caller has to set it to 0 first.
void PutBase64Lines(BmBlock* out, TFile* source, int* status) {
  if (int s = source->EncodeBase64To(out, true)) *status = s;
}

}  // namespace

// Changes the current token in place, so it must run before WriteToken. Tags and comments are the
// two kinds handled; other tokens return untouched.
void ApplyHtmlLayoutRepairs(HtmlTagReader* reader) {
  if (reader->IsTag()) {
    if (strcmp(reader->TagName, "span") == 0) {
      RepairStyle(reader, "position:absolute");
    } else if (TagIs(*reader, "p")) {
      RepairStyle(reader, "margin-left:-");
    }
    return;
  }
  if (reader->TokenKind != HtmlTagReader::kTokenComment) return;
  char* text = const_cast<char*>(reader->TokenText());
  const uint64_t n = reader->TokenLength();
  BmStr comment;
  // The margin is touched only in a conditional comment; an ordinary comment that mentions
  // "margin-top:-" is left alone.
  if (comment.AssignBytes(text, n) != 0 || !comment.FindNoCase("[if gte ")) return;
  DisableFragment(text, n, "margin-top:-");
}

// html_path has two uses here: it names the page to read, and its folder supplies the attachments.
int BuildCompoundHtmlFromFile(const BmStr& html_path, BmBlock* out) {
  TFile* stream = nullptr;
  if (int status = OpenFileStream(html_path, &stream, kFileModeRead, kFileOpenExisting)) {
    return status;
  }
  int status = BuildCompoundHtmlFromStream(stream, html_path, out);
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status;
}

int BuildCompoundHtmlFromStream(TFile* stream, const BmStr& html_path, BmBlock* out) {
  HtmlTagReader reader;
  reader.RawScript = true;
  if (int status = reader.LoadText(stream)) return status;
  bool any_token = false;
  bool had_end = false;
  while (reader.NextKeptToken() == 0) {
    any_token = true;
    // Pictures are copied into the page's folder as their tags pass. The folder is listed only at
    // the end tag, so copies made before it are packed as attachments like any other file.
    if (TagIs(reader, "img") || TagIs(reader, "embed")) {
      bool written = false;
      (void)EmbedWordHtmlImage(&reader, html_path, out, &written);  // always 0
      if (!written) reader.WriteToken(out);
    } else if (strcasecmp(reader.TagName, "/html") == 0) {
      // The elements have to go out before this token is written, because the format places them
      // right before "</html>".
      if (int status = AddCompoundAttachmentsFromDir(html_path, out)) return status;
      reader.WriteToken(out);
      had_end = true;
    } else {
      ApplyHtmlLayoutRepairs(&reader);
      reader.WriteToken(out);
    }
    // The write calls return nothing; a failure stays in the block's status, which is looked at
    // once per token.
    if (out->status != 0) return out->status;
  }
  // Without an end tag, or with no token at all, the elements follow the last byte written.
  if (!any_token || !had_end) return AddCompoundAttachmentsFromDir(html_path, out);
  return 0;
}

int EmbedWordHtmlImage(HtmlTagReader* reader, const BmStr& html_path, BmBlock* out, bool* written) {
  *written = false;
  const HtmlAttr* src = reader->FindAttr("src");
  if (src == nullptr) return 0;
  const char* value = src->value;
  BmStr source;
  // A drive path is tried before the URL parser, which would take the letter before ':' as a
  // scheme. If no such file exists, the value still goes through the parser.
  if (IsLatinByte(static_cast<uint8_t>(value[0])) && value[1] == ':' && PathExists(value)) {
    source = BmStr::FromText(value);
  } else {
    BmUrl url;
    // A reference without scheme is relative: the folder packer takes it.
    if (url.Parse(value, BmUrl::Empty()) != 0 || url.scheme.IsEmpty()) return 0;
    if (url.ToFilePath(&source) != 0) return 0;
  }
  // Only pictures inside the page's own folder are packed: a page must not
  // carry off other files of the machine.
  const BmStr dir = GetParentDirOrEmpty(html_path);
  // The test needs the final disk path, not the src text: escapes such as %2e%2e become ".." only
  // when the URL is turned into a path.
  if (!IsInsideFolder(source, dir)) return 0;

  const BmStr suffix = GetFileSuffix(source);
  BmStr name;
  BmStr target;
  // Draws until a name is free, for example "004711.gif" for a source "logo.gif". After 100 taken
  // names it gives up and the tag keeps its old src.
  for (int tries = 0;; ++tries) {
    if (tries == 100) return 0;
    name = StrConcat(FormatUInt(platform::DrawCoarse(99, 999999), 6), suffix);
    target = JoinPath(dir, name);
    if (!PathExists(target.Text())) break;
  }
  // The copy comes before the src is changed, so a failed copy leaves the tag pointing at the
  // original file, and the caller writes it.
  if (CopyFileTo(source.Text(), target.Text()) != 0) return 0;
  if (reader->SetAttr("src", name.Text()) != 0) return 0;
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    if (StrCompareNoCase(reader->Attrs[i].name, "v:shapes") == 0) {
      reader->RemoveAttr(i);
      // Removing a slot changes the list being walked, so the loop ends at once.
      break;
    }
  }
  reader->WriteToken(out);
  *written = true;
  return 0;
}

int AddCompoundAttachmentsFromDir(const BmStr& html_path, BmBlock* out) {
  BmStr dir;
  if (int status = GetParentDirOf(html_path, &dir)) return status;
  const BmStr base = AppendPathSeparator(dir);
  // The folder is passed twice: the first stays fixed as the base of the names, the second moves
  // down with the recursion.
  return AddCompoundAttachmentsRecursive(html_path, base, base, out);
}

int AddCompoundAttachmentsRecursive(const BmStr& html_path, const BmStr& base_dir, const BmStr& dir,
                                    BmBlock* out) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, dir)) return status;
  BmStr path;
  BmFileInfo info;
  while (listing.ReadNext(&path, &info) == 0) {
    if (info.isDirectory) {
      if (int status = AddCompoundAttachmentsRecursive(html_path, base_dir,
                                                       AppendPathSeparator(path), out)) {
        return status;
      }
      continue;
    }
    // The page is already the body of the compound text, so it must not be attached to itself.
    if (strcasecmp(path.Text(), html_path.Text()) == 0) continue;
    // Cuts the base folder off: with base "/d/" (3 bytes) the file "/d/img/a.gif" gets the name
    // "img/a.gif".
    const char* name = path.length > base_dir.length ? path.Text() + base_dir.length : "";
    TFile* file = nullptr;
    if (int status = OpenFileStream(path, &file, kFileModeRead, kFileOpenExisting)) return status;
    PutText(out, "\r\n");
    PutElementStart(out, name);
    int status = 0;
    PutBase64Lines(out, file, &status);
    (void)file->Close();  // a reading stream has nothing left to lose
    // The file is closed before this test, so a failed read leaves no open stream. The block then
    // ends in half an element, and a caller that gets a status must not use it.
    if (status != 0) return status;
    PutText(out, "\"/>\r\n");
    if (out->status != 0) return out->status;
  }
  return 0;
}

// Builds the element in a block of its own, then joins three pieces: the text before the insert
// position, the element, and the rest.
BmStr AddCompoundHtmlAttachment(const BmStr& text, const BmStr& name, const BmBlock& data) {
  BmBlock element;
  PutElementStart(&element, name.Text());
  TReadBufFile source(data.data, data.size);
  int status = 0;
  PutBase64Lines(&element, &source, &status);
  PutText(&element, "\"/>\r\n");

  uint64_t position = text.length;
  // The position is set again after a failed search, whatever the search left in it. For
  // "<html></html>" (13 bytes) it is 6, so 6 bytes come before the element and 7 after it.
  if (!text.FindNoCase("</html>", &position)) position = text.length;
  BmBlock result;
  PutBytes(&result, text.Text(), position);
  PutBytes(&result, reinterpret_cast<const char*>(element.data), element.size);
  PutBytes(&result, text.Text() + position, text.length - position);
  BmStr out;
  out.TakeBlock(&result);
  return out;
}
