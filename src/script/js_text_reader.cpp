/*
 * Gives scripts an object that steps through HTML text token by token, reads and edits the current
 * token and writes it out again. Load copies the source and hands it to the html tokenizer,
 * ReadNext moves on by one token, and the tag, text and attribute members work on whichever token
 * html holds at that moment. They are plain functions found by name atom in three static tables
 * that all readers share, so RegisterTextReaderClass must fill these before scripts use a reader.
 * Failures travel as nonzero statuses, among them 16 for a missing argument and 5 for a failed
 * allocation.
 */
#include "script/js_text_reader.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "base/utf8_char.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_standard_environments.h"
#include "text_reader_search.h"
#include "util/html_text.h"

JsGetterTable JsTextReader::getters;
JsSetterTable JsTextReader::setters;
JsMethodTable JsTextReader::methods;

JsTextReader::JsTextReader() {
  html.RawScript = true;
  html.SlashEndsValue = false;
  html.BackslashEscapesQuote = false;
  html.ReportText = true;
}

JsTextReader* JsTextReader::New() { return new (std::nothrow) JsTextReader(); }

int JsTextReader::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsTextReader::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int JsTextReader::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

// The source is copied into text first, because the stream below is laid over the bytes of that
// member and not over the caller's string. eof is cleared only once the copy has succeeded.
// NextToken is not called here, so the caller decides when the first token is read.
int JsTextReader::Load(const BmStr& source) {
  if (int status = text.AssignBytes(source.Text(), source.length)) return status;
  eof = false;
  // Loading drops the reader's attachments; the script's stay registered.
  HtmlAttachment** kept = html.Attachments.data;
  uint64_t kept_count = html.Attachments.count;
  // With the list emptied by hand, ClearAttachments below can reach only what the load itself
  // added. The saved pointer and count are put back before the status is returned, so a failed
  // load keeps the script's attachments too.
  html.Attachments.data = nullptr;
  html.Attachments.count = 0;
  TReadBufFile stream(text.Text(), text.length);
  int status = html.LoadText(&stream);
  html.ClearAttachments();
  html.Attachments.data = kept;
  html.Attachments.count = kept_count;
  return status;
}

// Any nonzero status sets eof, not just the end of the text. Within this class code only Load
// clears it again.
int JsTextReader::ReadNext() {
  int status = html.NextToken();
  if (status != 0) eof = true;
  return status;
}

// html.TagName is a bare pointer, so it needs text that outlives the argument: the name is copied
// into tag_names_ and the pointer is set to that newest entry. Earlier copies stay in the list. On
// a token that is not a tag the call does nothing and still reports success.
int JsTextReader::RenameTag(const BmStr& name) {
  if (!html.IsTag()) return 0;
  if (int status = AppendStringCopy(&tag_names_, name)) return status;
  html.TagName = tag_names_.At(tag_names_.count - 1).Text();
  return 0;
}

// Accepts a tag name either bare or in angle brackets. "<td>" has length 4, so the 2 bytes after
// the '<' are taken and the name is "td". A lone "<", a '<' without a closing '>', and "<>" or an
// empty text, which leave no name, all give 3.
int TextReaderTagNameArg(const BmVariant& value, BmStr* name) {
  BmStr text = value.ToStr();
  if (text.length != 0 && text.data[0] == '<') {
    if (text.length < 2 || text.data[text.length - 1] != '>') return 3;
    if (int status = name->AssignBytes(text.data + 1, text.length - 2)) return status;
  } else {
    *name = std::move(text);
  }
  return name->IsEmpty() ? 3 : 0;
}

// Outside UTF-8 mode only the letters A to Z are folded, so bytes above ASCII must match exactly.
// The end is tested after the comparison: "t" against "td" already differs at the second byte, and
// neither text is read past its terminating zero.
bool TextReaderSameTagName(const char* a, const char* b) {
  if (Utf8Mode) return Utf8EqualNoCase(a, b);
  for (;; ++a, ++b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}

BmStr TrimmedPlainText(const BmStr& html, HtmlTextOptions options) {
  return ConvertHtmlToPlainText(html, options).TrimLeft().TrimRight();
}

BmStr TokenRawText(const JsTextReaderHtml& html) {
  BmStr raw;
  (void)raw.AssignBytes(html.TokenText(), html.TokenLength());  // empty when memory runs out
  return raw;
}

namespace {

// --- Getters ---

int GetEof(BmObject* object, BmVariant* result) {
  result->SetBool(TextReaderOf(object)->eof);
  return 0;
}

// Lower case is applied to the returned copy only; html.TagName keeps its spelling, so switching
// forceLowerCase takes effect at the next read of the property.
int GetTagName(BmObject* object, BmVariant* result) {
  JsTextReader* reader = TextReaderOf(object);
  BmStr name = BmStr::FromText(reader->html.TagName);
  result->SetString(reader->forceLowerCase ? name.ToLower() : std::move(name));
  return 0;
}

// The '<' of a tag, comment or markup; the end of a text run or script
// body. The HTML reader marks the end of a text run only when a '<'
// follows it, so the reading position stands in for it.
int GetTagPos(BmObject* object, BmVariant* result) {
  const JsTextReaderHtml& html = TextReaderOf(object)->html;
  bool text_run = !html.IsTag() && html.TokenKind == HtmlTagReader::kTokenText;
  result->SetInteger(static_cast<int64_t>(text_run ? html.Position() : html.TagPos));
  return 0;
}

int GetCurLineIndex(BmObject* object, BmVariant* result) {
  result->SetInteger(static_cast<int64_t>(TextReaderOf(object)->html.Line));
  return 0;
}

// On a token that is not a tag, result is left as it came and the status is 0. The method
// GetTagStr has no such test and writes out whatever token is current.
int GetTagStr(BmObject* object, BmVariant* result) {
  JsTextReader* reader = TextReaderOf(object);
  if (!reader->html.IsTag()) return 0;
  BmBlock block;
  reader->WriteToken(&block);
  // The block collects write failures in its status, so one check after WriteToken is enough
  // before the text is taken out of it.
  if (block.status != 0) return block.status;
  BmStr text;
  block.DetachStr(&text);
  result->SetString(std::move(text));
  return 0;
}

int GetIsGroupTag(BmObject* object, BmVariant* result) {
  result->SetBool(TextReaderOf(object)->html.HasContent);
  return 0;
}

// The raw text of a non-tag token of the given kind (any kind for -1);
// the empty string for the other kinds, undefined on a tag.
int NonTagText(BmObject* object, int32_t kind, BmVariant* result) {
  const JsTextReaderHtml& html = TextReaderOf(object)->html;
  if (html.IsTag()) return 0;
  result->SetString(kind < 0 || html.TokenKind == kind ? TokenRawText(html) : BmStr());
  return 0;
}

int GetRawText(BmObject* object, BmVariant* result) { return NonTagText(object, -1, result); }
int GetMiscText(BmObject* object, BmVariant* result) {
  return NonTagText(object, HtmlTagReader::kTokenMarkup, result);
}
int GetComment(BmObject* object, BmVariant* result) {
  return NonTagText(object, HtmlTagReader::kTokenComment, result);
}

// Follows the pattern of NonTagText: result stays untouched on a tag and becomes the empty string
// for comments and other markup. Only a text run goes through the HTML conversion and the trimming
// at both ends.
int GetPlainText(BmObject* object, BmVariant* result) {
  const JsTextReaderHtml& html = TextReaderOf(object)->html;
  if (html.IsTag()) return 0;
  if (html.TokenKind != HtmlTagReader::kTokenText) {
    result->SetString(BmStr());
    return 0;
  }
  HtmlTextOptions options;
  options.item_bullets = 1;
  result->SetString(TrimmedPlainText(TokenRawText(html), options));
  return 0;
}

// Lists the names in the order html holds them; a token without attributes gives an empty array.
// Until SetObject the function holds the array's reference itself, so a failed append has to
// release it.
int GetAttrNames(BmObject* object, BmVariant* result) {
  const JsTextReaderHtml& html = TextReaderOf(object)->html;
  JsArray* names = JsArray::New();
  if (names == nullptr) return 5;
  for (uint64_t i = 0; i < html.AttrCount; ++i) {
    BmVariant name;
    name.SetText(html.Attrs[i].name);
    if (int status = names->AppendCopy(name)) {
      names->Release();
      return status;
    }
  }
  result->SetObject(names);  // the new array's reference goes to the caller
  return 0;
}

// --- Setters ---

int SetTagName(BmObject* object, const BmVariant* value) {
  return TextReaderOf(object)->RenameTag(value->ToStr());
}

// The value is converted into a local first, so one that is not a boolean returns its status and
// leaves the flag as it was.
int SetIsGroupTag(BmObject* object, const BmVariant* value) {
  bool flag = false;
  if (int status = value->ToBool(&flag)) return status;
  TextReaderOf(object)->html.HasContent = flag;
  return 0;
}

int SetForceLowerCase(BmObject* object, const BmVariant* value) {
  bool flag = false;
  if (int status = value->ToBool(&flag)) return status;
  TextReaderOf(object)->forceLowerCase = flag;
  return 0;
}

// --- Methods ---

int Init(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  JsTextReader* reader = TextReaderOf(object);
  if (int status = reader->Load((*args)[0]->ToStr())) return status;
  return reader->html.NextToken();
}

// A failed read is turned into the value false with status 0, so a script loop on ReadNext ends
// normally instead of raising an error.
int ReadNext(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  result->SetBool(TextReaderOf(object)->ReadNext() == 0);
  return 0;
}

// Presence counts as true unless the value is exactly "0". An attribute with an empty value or
// with "false" therefore gives true, and a missing one gives false.
int GetBoolAttr(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  // The temporary string made by ToStr lives until the end of this statement, which covers the
  // lookup; its Text pointer must not be kept beyond it.
  const HtmlAttr* attr = TextReaderOf(object)->html.FindAttr((*args)[0]->ToStr().Text());
  result->SetBool(attr != nullptr && strcmp(attr->value, "0") != 0);
  return 0;
}

// A missing attribute gives the empty string, the same as an attribute with an empty value.
int GetAttr(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  JsTextReaderHtml& html = TextReaderOf(object)->html;
  const HtmlAttr* attr = html.FindAttr((*args)[0]->ToStr().Text());
  BmStr value;
  if (attr != nullptr) {
    // Entities are decoded in the document's code page first, and the result is then converted to
    // the process code page. The conversion is skipped when the value is empty, when no code page
    // is set (0) or when both are the same.
    DecodeHtmlEntities(html.CodePage, attr->value, strlen(attr->value), &value);
    if (!value.IsEmpty() && html.CodePage != 0 && html.CodePage != ProcessCodePage) {
      BmStr converted;
      DecodeCharsetStr(&converted, html.CodePage, value);
      value = std::move(converted);
    }
  }
  result->SetString(std::move(value));
  return 0;
}

int SetAttr(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args == nullptr || args->count < 2) return 16;
  return TextReaderOf(object)->html.SetAttr((*args)[0]->ToStr().Text(), (*args)[1]->ToStr().Text());
}

// Compares names without regard to case and removes the first match only. A name that is not there
// is no error.
int DeleteOptAttr(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  JsTextReaderHtml& html = TextReaderOf(object)->html;
  const BmStr name = (*args)[0]->ToStr();
  for (uint64_t i = 0; i < html.AttrCount; ++i) {
    if (StrCompareNoCase(html.Attrs[i].name, name.Text()) == 0) {
      html.RemoveAttr(i);
      // Removal changes the attribute list being walked, so the loop must not go on with the old
      // index.
      break;
    }
  }
  return 0;
}

int GetTagStrMethod(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  BmBlock block;
  TextReaderOf(object)->WriteToken(&block);
  if (block.status != 0) return block.status;
  BmStr text;
  block.DetachStr(&text);
  result->SetString(std::move(text));
  return 0;
}

// When the current text does not read as a date, the status goes back to the script and result is
// not written.
int ReadDate(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  DateTime date{};
  if (int status = TextReaderOf(object)->html.ReadTextAsDate(&date)) return status;
  result->SetDate(date);
  return 0;
}

// Returns the bytes from start up to but not including end: 3 and 7 give the 4 bytes at offsets 3
// to 6. Equal positions give the empty string, and end may equal the loaded length.
int GetRangePos(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (args == nullptr || args->count < 2) return 16;
  int64_t start = 0;
  int64_t end = 0;
  if (int status = (*args)[0]->ToInt64(&start)) return status;
  if (int status = (*args)[1]->ToInt64(&end)) return status;
  const JsTextReaderHtml& html = TextReaderOf(object)->html;
  // The sign and order tests come first, so end cannot be negative when it is cast to unsigned for
  // the length test.
  if (start < 0 || start > end || static_cast<uint64_t>(end) > html.LoadedLength()) return 3;
  BmStr range;
  if (int status =
          range.AssignBytes(html.LoadedText() + start, static_cast<uint64_t>(end - start))) {
    return status;
  }
  result->SetString(std::move(range));
  return 0;
}

// The stream object of a required argument: 16 when missing, 3 when not a
// stream.
int StreamArg(JsArgList* args, TFile** out) {
  if (args == nullptr || args->count < 1) return 16;
  const BmVariant& value = *(*args)[0];
  // The cast below relies on IsStream having answered true. The stream is borrowed from the
  // argument without taking a reference, so it may be used only during the call.
  if (!value.IsObject() || value.object == nullptr || !value.object->IsStream()) return 3;
  *out = static_cast<TFile*>(value.object);
  return 0;
}

// A block that failed while being filled is reported here before anything reaches the stream.
int WriteBlock(TFile* stream, const BmBlock& block) {
  if (block.status != 0) return block.status;
  uint64_t count = 0;
  return stream->Write(block.data, block.size, &count);
}

int ExportTag(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  TFile* stream = nullptr;
  if (int status = StreamArg(args, &stream)) return status;
  BmBlock block;
  TextReaderOf(object)->WriteToken(&block);
  return WriteBlock(stream, block);
}

// The record belongs to this function until AppendAttachment succeeds and to html from then on,
// which is why any earlier failure, or a failed append, deletes it. Load sets registered records
// aside, so they survive a change of text.
int RegisterCompoundAttc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant*) {
  if (args == nullptr || args->count < 2) return 16;
  auto* record = new (std::nothrow) HtmlAttachment();
  if (record == nullptr) return 5;
  record->path = (*args)[0]->ToStr();
  const BmStr data = (*args)[1]->ToStr();
  uint64_t count = 0;
  int status = record->data.Write(data.Text(), data.length, &count);
  if (status == 0) status = TextReaderOf(object)->html.AppendAttachment(record);
  if (status != 0) delete record;
  return status;
}

int ExportCompoundAttc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                       BmVariant*) {
  TFile* stream = nullptr;
  if (int status = StreamArg(args, &stream)) return status;
  BmBlock block;
  // The attachments are gathered in memory first, so a failure while building them leaves the
  // stream untouched.
  TextReaderOf(object)->html.WriteAttachments(&block);
  return WriteBlock(stream, block);
}

// TagReader and TextReader: a new reader, loaded with the text when one is
// given (the first token is read by the first ReadNext).
int CreateReader(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  // Called without an argument it gives a reader with no text, which Init can load later. If
  // loading fails, Release drops the only reference and the script gets the status instead of an
  // object.
  JsTextReader* reader = JsTextReader::New();
  if (reader == nullptr) return 5;
  if (args != nullptr && args->count >= 1) {
    if (int status = reader->Load((*args)[0]->ToStr())) {
      reader->Release();
      return status;
    }
  }
  result->SetObject(reader);  // the new reader's reference goes to the caller
  return 0;
}

}  // namespace

// The tables are filled only while the method table is empty, so a repeated call adds no second
// set of entries, but it does bind the two global names again. Both names lead to the same
// CreateReader. If the first binding fails, the second is not attempted.
int RegisterTextReaderClass() {
  if (JsTextReader::methods.count == 0) {
    JsGetterTable& g = JsTextReader::getters;
    g.Add("EOF", &GetEof);
    g.Add("TagName", &GetTagName);
    g.Add("TagPos", &GetTagPos);
    g.Add("CurLineIndex", &GetCurLineIndex);
    g.Add("TagStr", &GetTagStr);
    g.Add("IsGroupTag", &GetIsGroupTag);
    g.Add("RawText", &GetRawText);
    g.Add("PlainText", &GetPlainText);
    g.Add("MiscText", &GetMiscText);
    g.Add("Comment", &GetComment);
    g.Add("AttrNames", &GetAttrNames);
    JsSetterTable& s = JsTextReader::setters;
    s.Add("TagName", &SetTagName);
    s.Add("IsGroupTag", &SetIsGroupTag);
    s.Add("ForceLowerCase", &SetForceLowerCase);
    JsMethodTable& m = JsTextReader::methods;
    m.Add("Init", &Init);
    m.Add("ReadNext", &ReadNext);
    m.Add("GetBoolAttr", &GetBoolAttr);
    m.Add("GetAttr", &GetAttr);
    m.Add("SetAttr", &SetAttr);
    m.Add("DeleteOptAttr", &DeleteOptAttr);
    m.Add("GetTagStr", &GetTagStrMethod);
    m.Add("ReadDate", &ReadDate);
    m.Add("GetRangePos", &GetRangePos);
    m.Add("ExportTag", &ExportTag);
    m.Add("RegisterCompoundAttc", &RegisterCompoundAttc);
    m.Add("ExportCompoundAttc", &ExportCompoundAttc);
    AddTextReaderSearchMethods(&m);
  }
  if (int status = BindGlobalFunction("TagReader", CodeAccessClass::kApplication, &CreateReader)) {
    return status;
  }
  return BindGlobalFunction("TextReader", CodeAccessClass::kApplication, &CreateReader);
}
