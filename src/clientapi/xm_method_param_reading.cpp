// XmMethodParamObject: binding to a METHOD and reading a message.
#include <cstring>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "clientapi/mime_part_reader.h"
#include "clientapi/soap_envelope.h"
#include "clientapi/xm_method_param_object.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "util/date_text.h"
#include "util/xml_writer.h"

namespace {

// Compares the whole tag name, prefix included, so the end tag must use the same prefix as the
// start tag that was saved. The reader shows an end tag as its name with a leading slash.
bool IsEndTagOf(const XmTagReader& reader, const BmStr& tag) {
  return reader.TagName[0] == '/' && strcmp(reader.TagName + 1, tag.Text()) == 0;
}

// The name comes from the message: a few dozen bytes of it tell it.
int RaiseUnclosedElement(const char* name) {
  constexpr size_t kNameBytes = 64;
  // Looking one byte past the limit tells a name of exactly 64 bytes, which is shown whole, from a
  // longer one, which is cut.
  size_t length = strnlen(name, kNameBytes + 1);
  const bool cut = length > kNameBytes;
  if (cut) {
    // The loop below moves the cut back to the start of a UTF-8 character. If a three-byte
    // character fills bytes 63 to 65, byte 64 is a continuation byte, so the length drops to 63
    // and the character is left out whole.
    length = kNameBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  std::string message = "Element <";
  message.append(name, length).append(cut ? "...> is not closed" : "> is not closed");
  return RaiseStatusError(13, message.c_str());
}

// Ignores a namespace prefix, so "xop:Include" and "Include" both match "Include".
bool LocalNameIs(const char* tag_name, const char* name) {
  const char* colon = strchr(tag_name, ':');
  return strcmp(colon != nullptr ? colon + 1 : tag_name, name) == 0;
}

// The text of one value converted by the entry's type.
// Blanks around a number, a bool or a date do not count.
BmStr TrimBlanks(const BmStr& text) {
  uint64_t begin = 0;
  uint64_t end = text.length;
  while (begin < end && (text.data[begin] == ' ' || text.data[begin] == '\t')) ++begin;
  while (end > begin && (text.data[end - 1] == ' ' || text.data[end - 1] == '\t')) --end;
  BmStr out;
  (void)out.AssignBytes(text.data + begin, end - begin);  // empty when memory runs out
  return out;
}

// Decimal text of a signed 64-bit value; anything outside that range is
// refused, never wrapped, since a wrapped id would name another session.
bool ParamTextToInt64(const char* text, int64_t* out) {
  // Only a minus sign is accepted in front; a plus sign fails the digit test below, and a lone
  // minus is refused as having no digits.
  const bool negative = text[0] == '-';
  const char* p = negative ? text + 1 : text;
  if (*p == 0) return false;
  // The negative side reaches one further than the positive side, so the smallest 64-bit value can
  // be read as well.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so magnitude itself cannot overflow. For 9223372036854775808 the
    // first 18 digits give 922337203685477580; with the last digit 8 the bound is
    // 922337203685477579, so the text is refused. With a last digit of 7 the bound is
    // 922337203685477580 and the text passes.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Sets value according to the entry's type, or raises an error for text that does not fit. Empty
// text for an integer or a date returns 0 and leaves value untouched; for a bool it becomes false
// only with NULL-FALSE. Strings keep their blanks, since only the scalar types are trimmed.
int ConvertParamText(const MethodParamEntry& entry, const BmStr& raw, BmVariant* value) {
  const bool scalar =
      entry.type == kFormElemInteger || entry.type == kFormElemBool || entry.type == kFormElemDate;
  const BmStr text = scalar ? TrimBlanks(raw) : raw;
  const char* t = text.Text();
  switch (entry.type) {
    case kFormElemInteger: {
      if (text.IsEmpty()) return 0;
      int64_t number = 0;
      if (!ParamTextToInt64(t, &number)) return RaiseError("Invalid integer value");
      value->SetInteger(number);
      return 0;
    }
    case kFormElemBool:
      if (strcmp(t, "1") == 0 || strcmp(t, "true") == 0) {
        value->SetBool(true);
      } else if (strcmp(t, "0") == 0 || strcmp(t, "false") == 0) {
        value->SetBool(false);
      } else if (text.IsEmpty()) {
        if (entry.nullFalse) value->SetBool(false);
      } else {
        return RaiseError("Invalid boolean value");
      }
      return 0;
    case kFormElemDate: {
      if (text.IsEmpty()) return 0;
      DateTime date;
      if (ParseIsoDateTime(t, &date) != 0) return RaiseError("Invalid date value");
      // In the legacy mode the zone found in the text is replaced by the local one.
      if (XmlLegacyTimeZone) date.SetZone(DateTime::kLocalZone);
      value->SetDate(date);
      return 0;
    }
    default:
      if (entry.binary) {
        // Binary entries travel as Base64 so that every byte survives.
        BmBlock bytes;
        (void)text.DecodeBase64(&bytes);  // what decodes is kept
        BmStr decoded;
        bytes.DetachStr(&decoded);
        if (bytes.status != 0) return bytes.status;
        value->SetString(static_cast<BmStr&&>(decoded));
        return 0;
      }
      value->SetString(text);
      return 0;
  }
}

}  // namespace

XmMethodParamObject::XmMethodParamObject() {
  codePage = ProcessCodePage;
  reader.ReportText = true;
}

XmMethodParamObject::~XmMethodParamObject() {
  RemoveAllMembers();
  if (method != nullptr) method->Release();
}

// Can be called again to bind another METHOD or side; the old members are dropped first. entries
// points into the METHOD itself, so the reference held in method is what keeps it valid.
int XmMethodParamObject::BindToMethod(XmFormElem* method_elem, int32_t side_code) {
  // The new reference is taken before the old one is released, so that binding the same METHOD
  // again cannot destroy it in between.
  method_elem->AddRef();
  if (method != nullptr) method->Release();
  method = method_elem;
  side = side_code;
  entries = side == 0 ? &method->methodParams : &method->methodResults;
  RemoveAllMembers();
  if (int status = members.SetCount(entries->Count())) return status;
  for (uint64_t i = 0; i < entries->Count(); ++i) {
    const MethodParamEntry& entry = *(*entries)[i];
    JsMember* member = members[i];
    member->SetName(entry.name);
    // A results record starts as a real element that the method can fill in; the continue means
    // that a default text is not applied to it. On the parameter side a record's element is
    // created only when ReadRecordValue meets it in the message.
    if (side == 1 && entry.record) {
      if (XmElem* elem = Instantiate(entry.record.get(), nullptr, 0)) member->value.SetObject(elem);
      continue;
    }
    if (entry.hasDefault) member->value.SetString(entry.defaultValue);
    // Comes after the default text, so for a NULL-FALSE bool false wins over a DEFAULT.
    if (entry.type == kFormElemBool && entry.nullFalse) member->value.SetBool(false);
  }
  return 0;
}

BmStr XmMethodParamObject::GetMessageElementName() const {
  BmStr name = method != nullptr ? method->GetName() : BmStr();
  return side == 1 ? StrConcat(name, BmStr::FromText("Response")) : name;
}

// The match is exact and case-sensitive, and the first entry with the name wins. The returned
// entry belongs to the METHOD's list and must not be freed.
MethodParamEntry* XmMethodParamObject::FindParam(const BmStr& name) const {
  if (entries == nullptr) return nullptr;
  const NameAtomTable& names = MemberNameTable();
  for (MethodParamEntry* entry : *entries) {
    const BmStr entry_name = names.GetName(entry->name);
    if (entry_name.length == name.length &&
        memcmp(entry_name.Text(), name.Text(), name.length) == 0) {
      return entry;
    }
  }
  return nullptr;
}

// Chooses the message format from the Content-Type header, opens the XML and moves through the
// envelope to the operation element. Afterwards operationName tells which METHOD to bind, and the
// reader stands at the first parameter or at the operation's end tag. BindToMethod has to follow
// before ReadNextParam, which otherwise finds no entries and skips every element that has content.
int XmMethodParamObject::BeginReading() {
  const char* type = headers.GetValue("Content-Type");
  const BmStr media = GetHeaderMainValue(type != nullptr ? type : "");
  if (media.EqualsNoCase(BmStr::FromText("text/xml"))) {
    soap11 = 1;
  } else if (media.EqualsNoCase(BmStr::FromText("application/soap+xml"))) {
    soap11 = 0;
  } else if (media.EqualsNoCase(BmStr::FromText("multipart/related"))) {
    multipart = 1;
  } else {
    return RaiseError("Invalid SOAP request");
  }
  // type is not null here, since a missing header matches none of the media types above and has
  // already returned.
  const BmStr charset = GetHeaderParam(type, "charset");
  codePage = ProcessCodePage;
  if (!charset.IsEmpty()) {
    if (int status = BmStr::GetCodePage(charset.Text(), &codePage)) return status;
  }
  if (!input) return 3;
  reader.ReportText = true;
  if (multipart) {
    boundary = GetHeaderParam(type, "boundary");
    if (boundary.IsEmpty()) return 3;
    // The first delimiter is searched without a leading line end, because it may be the very first
    // thing in the input. The rest of its line is dropped before the root part's headers are read.
    if (int status = SkipPastMimeDelimiter(input.get(), StrConcatText("--", boundary))) return status;
    BmStr rest;
    if (int status = input->ReadLine(&rest)) return status;
    NameValueList root_headers;
    if (int status = root_headers.ReadHeaders(input.get(), false, false)) return status;
    // The SOAP version of a package: its start-info, else the type of its
    // root part; SOAP 1.2 when neither names one.
    BmStr version = GetHeaderParam(type, "start-info");
    if (version.IsEmpty()) {
      const char* root_type = root_headers.GetValue("Content-Type");
      version = GetHeaderParam(root_type != nullptr ? root_type : "", "type");
    }
    soap11 = GetHeaderMainValue(version.Text()).EqualsNoCase(BmStr::FromText("text/xml")) ? 1 : 0;
    TFile* root = nullptr;
    if (int status = OpenMimePartReader(input.get(), boundary, root_headers, &root)) return status;
    Ref<TFile> held = Ref<TFile>::Adopt(root);
    if (int status = reader.LoadText(root, BmUrl())) return status;
  } else if (int status = reader.LoadText(input.get(), BmUrl())) {
    return status;
  }
  reader.CodePage = codePage;
  if (int status = reader.NextTag()) return status;
  // A charset in the header takes precedence; only without one is the reader's code page taken
  // over, after its first tag has been read. ReadParamValue later uses codePage to decode a text
  // parameter that arrives as a MIME part.
  if (charset.IsEmpty()) codePage = reader.CodePage;
  if (int status = ReadSoapEnvelopeStart(&reader, false, &envelopeTag, &bodyTag)) return status;
  reader.GetLocalName(&operationName);
  operationTag.AssignText(reader.TagName);
  readingStarted = 1;
  // An operation element without content has no parameters and no end tag to wait for, so the
  // envelope is closed right away.
  if (!reader.HasContent) return ReadEnvelopeEnd();
  if (int status = reader.NextToken()) return status;
  return reader.NextTag();
}

// Called while the operation's last tag is current, either its end tag or the empty element
// itself. A plain message is complete at this point; a package still has its closing delimiter,
// and perhaps a part, to be read by ReadNextPart.
int XmMethodParamObject::ReadEnvelopeEnd() {
  if (int status = ReadSoapEnvelopeClose(&reader, bodyTag, envelopeTag)) return status;
  envelopeEndRead = 1;
  if (!multipart) complete = 1;
  return 0;
}

// Makes the next known parameter current with the reader on its content, and skips elements that
// the METHOD does not declare. An external parameter is put aside and delivered last: with a, file
// and b in the envelope, where file is an include, the calls give a, b and then file.
int XmMethodParamObject::ReadNextParam() {
  if (!readingStarted) return 3;
  if (complete) return 4;
  // The previous parameter is still open; ReadNextParamFinish has to be called before moving on.
  if (!currentName.IsEmpty()) return 3;
  if (envelopeEndRead) return multipart ? ReadNextPart() : 4;
  for (;;) {
    if (int status = reader.NextTag()) return status;
    if (reader.TagName[0] == '/') {
      if (!IsEndTagOf(reader, operationTag)) return 13;
      if (int status = ReadEnvelopeEnd()) return status;
      return multipart ? ReadNextPart() : 4;
    }
    if (!reader.HasContent) {  // an empty parameter keeps its bound value
      if (int status = reader.NextToken()) return status;
      continue;
    }
    currentTag.AssignText(reader.TagName);
    reader.GetLocalName(&currentName);
    currentEntry = FindParam(currentName);
    if (currentEntry == nullptr) {
      // The name has to be cleared for an unknown element, because a name left set means an open
      // parameter to the next call.
      currentName = BmStr();
      if (int status = reader.SkipElement()) return status;
      continue;
    }
    if (int status = reader.NextToken()) return status;
    if (!multipart) return 0;
    // An MTOM parameter holds either its text or an XOP include.
    if (!reader.IsTag()) {
      if (reader.TokenKind != XmTagReader::kTokenText) return 0;
      // A longer token is taken as the parameter's value without being copied just to see whether
      // it is empty.
      if (reader.TokenLength() > 256) return 0;
      BmStr text;
      reader.GetTokenText(&text);
      if (!text.IsEmpty()) return 0;
      if (int status = reader.NextToken()) return status;
    }
    if (!reader.IsTag() || !LocalNameIs(reader.TagName, "Include")) return 0;
    if (!externalName.IsEmpty()) return RaiseError("Multiple multipart parameters not supported");
    XmTagAttr* href = reader.FindAttr("href");
    if (href == nullptr || strncmp(href->value.Text(), "cid:", 4) != 0) return 3;
    // Skips the four characters of "cid:"; what remains is compared with the Content-ID of the
    // part in ReadNextPart.
    externalContentId.AssignText(href->value.Text() + 4);
    externalName = currentName;
    const BmStr end_tag = StrConcatText("/", currentName);
    // Skips whatever else the parameter contains up to its end tag, so that the search for the
    // next parameter starts behind it.
    for (;;) {
      if (int status = reader.NextToken()) return status;
      if (reader.IsTag() && reader.TagName[0] == '/' &&
          (strcmp(reader.TagName + 1, currentTag.Text()) == 0 ||
           LocalNameIs(reader.TagName + 1, currentName.Text()))) {
        break;
      }
    }
    if (int status = reader.NextToken()) return status;
    // The external parameter is not current yet: only externalName remembers it until its part is
    // reached.
    currentName = BmStr();
    currentEntry = nullptr;
  }
}

// Moves to the next MIME delimiter after the envelope. Two dashes behind it end the package and
// give 4; otherwise the part's headers are read and the part becomes the current parameter. A part
// that no include announced, or one with another Content-ID, gives 3.
int XmMethodParamObject::ReadNextPart() {
  if (int status = SkipPastMimeDelimiter(input.get(), StrConcatText("\r\n--", boundary))) return status;
  char two[2];
  if (int status = input->ReadExact(two, 2)) return status;
  if (two[0] == '-' && two[1] == '-') {
    (void)input->ReadExact(two, 2);  // the closing line end may be missing
    complete = 1;
    return 4;
  }
  if (two[0] != '\r' || two[1] != '\n') {
    // The two bytes are put back so that ReadLine sees the rest of the delimiter line whole; if
    // they contained the line end, reading on without them could swallow the first header.
    if (int status = input->PushBack(two, 2)) return status;
    BmStr rest;
    if (int status = input->ReadLine(&rest)) return status;
  }
  NameValueList part_headers;
  if (int status = part_headers.ReadHeaders(input.get(), false, false)) return status;
  if (externalContentId.IsEmpty()) return 3;
  std::string id =
      part_headers.GetValue("Content-ID") != nullptr ? part_headers.GetValue("Content-ID") : "";
  // The header puts the id in angle brackets while the include's reference does not, so the
  // brackets are removed before the comparison.
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  if (id != externalContentId.Text()) return 3;
  TFile* part = nullptr;
  if (int status = OpenMimePartReader(input.get(), boundary, part_headers, &part)) return status;
  partStream = Ref<TFile>::Adopt(part);
  currentName = externalName;
  currentEntry = FindParam(currentName);
  return 0;
}

// Joins the text and CDATA runs up to the parameter's end tag and leaves that tag current for
// ReadNextParamFinish. An inner element adds only its text: x, then an element b holding y, gives
// "xy".
int XmMethodParamObject::CollectParamText(BmStr* out) {
  std::string text;
  // Elements inside a text parameter give their text; each must close, in
  // order, before the parameter does (names point into the reader's text).
  std::vector<const char*> open;
  for (;;) {
    if (reader.IsTag()) {
      if (reader.TagName[0] == '/') {
        if (!open.empty()) {
          if (strcmp(reader.TagName + 1, open.back()) != 0) return RaiseUnclosedElement(open.back());
          open.pop_back();
        } else {
          if (!IsEndTagOf(reader, currentTag)) return 3;
          break;
        }
      } else if (reader.HasContent) {
        // Bounds the list of open elements, so that deeply nested input ends with an error instead
        // of growing the list further. Empty elements are not entered, as no end tag follows them.
        if (open.size() == kMaxElemXmlDepth) return RaiseElemDepthError();
        open.push_back(reader.TagName);
      }
    } else if (reader.TokenKind == XmTagReader::kTokenText ||
               reader.TokenKind == XmTagReader::kTokenCData) {
      BmStr run;
      reader.GetTokenText(&run);
      text.append(run.Text(), run.length);
    }
    if (int status = reader.NextToken()) return status;
  }
  return out->AssignBytes(text.data(), text.size());
}

// Builds an element from the record's form and fills it from the message up to the parameter's end
// tag, which stays current. On success the new element passes to out; on failure it is released
// here.
int XmMethodParamObject::ReadRecordValue(BmVariant* out) {
  XmFormElem* record = currentEntry->record.get();
  XmElem* elem = Instantiate(record, nullptr, 0);
  if (elem == nullptr) return 5;
  int status = 0;
  while (status == 0) {
    if (!reader.IsTag()) {
      status = reader.NextToken();
      continue;
    }
    if (reader.TagName[0] == '/') {
      if (!IsEndTagOf(reader, currentTag)) status = 3;
      break;
    }
    BmStr local;
    reader.GetLocalName(&local);
    const uint64_t atom = MemberNameTable().Intern(local);
    XmElem* child = elem->FindChildByName(atom);
    XmFormElem* child_form = record->ChildByAtom(atom);
    // The order of the cases matters: an existing single child is filled in place, a repeatable
    // one gets a new item per occurrence, an undeclared name becomes a dynamic string child where
    // the form allows that, and anything else is skipped.
    if (child != nullptr && !child->FormElem->IsMultiple()) {
      status = ReadElemXml(child, &reader, DocLoadOptions());
    } else if (child_form != nullptr && child_form->IsMultiple()) {
      XmElem* item = Instantiate(child_form, elem, 0);
      status = item == nullptr ? 5 : elem->AppendChild(item);
      if (status == 0) status = ReadElemXml(item, &reader, DocLoadOptions());
    } else if (child_form == nullptr && record->dynChildren) {
      XmElem* item = NewDynamicElem(elem, atom, kFormElemString);
      status = item == nullptr ? 5 : elem->AppendChild(item);
      if (status == 0) status = item->ReadDynamicXml(&reader, true, true);
    } else {
      status = reader.SkipElement();
    }
  }
  if (status != 0) {
    elem->Release();
    return status;
  }
  out->SetObject(elem);
  return 0;
}

// Takes the value from the MIME part once the envelope has been read, otherwise from the XML, and
// stores it in the member of the same name. ReadNextParamFinish must follow.
int XmMethodParamObject::ReadParamValue() {
  if (currentEntry == nullptr) return 3;
  BmVariant value;
  if (multipart && envelopeEndRead) {
    BmStr bytes;
    if (int status = partStream->ReadAllToStr(&bytes, false)) {
      // Status 7 does not fail the read; the bytes collected so far are used as the value.
      if (status != 7) return status;
    }
    if (currentEntry->binary) {
      value.SetString(bytes);  // the part's bytes as they came
    } else {
      BmStr text;
      DecodeCharsetStr(&text, codePage, bytes);
      if (int status = ConvertParamText(*currentEntry, text, &value)) return status;
    }
  } else if (currentEntry->record) {
    if (int status = ReadRecordValue(&value)) return status;
  } else {
    BmStr text;
    if (int status = CollectParamText(&text)) return status;
    if (int status = ConvertParamText(*currentEntry, text, &value)) return status;
  }
  // Calls the base class directly, because this class's own SetProperty writes a parameter element
  // in direct writing. The local reference to a record is dropped afterwards whether or not
  // storing worked.
  int status = JsObject::SetProperty(currentEntry->name, value);
  ReleaseValueObject(value);
  return status;
}

int XmMethodParamObject::ReadNextParamFinish() {
  if (currentEntry == nullptr) return 3;
  // A parameter from a MIME part has no end tag in the envelope, so the reader is checked and
  // moved only for the others.
  if (!envelopeEndRead) {
    if (!IsEndTagOf(reader, currentTag)) return 3;
    if (int status = reader.NextToken()) return status;
  }
  currentName = BmStr();
  currentEntry = nullptr;
  return 0;
}

// Reads and stores the parameters that come before the named one, then stops with that one current
// and unread. Parameters come in message order only, so asking for one that has already been
// finished reads the rest of the message and gives 4.
int XmMethodParamObject::ReadParamsUntil(const BmStr& name) {
  while (!complete) {
    if (currentName.IsEmpty()) {
      if (int status = ReadNextParam()) return status;
    }
    if (currentName.length == name.length && strcmp(currentName.Text(), name.Text()) == 0) return 0;
    if (int status = ReadParamValue()) return status;
    if (int status = ReadNextParamFinish()) return status;
  }
  return 4;
}

int XmMethodParamObject::GetXmlParam(const BmStr& name) {
  if (int status = ReadParamsUntil(name)) return status;
  // The parameter was found but came as a MIME part, so the reader has no content for it.
  if (multipart && envelopeEndRead) return RaiseError("Parameter is not XML");
  return 0;
}

int XmMethodParamObject::GetBinaryParam(const BmStr& name, TFile** out) {
  if (!multipart) return RaiseError("Format is not Multipart");
  if (int status = ReadParamsUntil(name)) return status;
  if (!envelopeEndRead || !partStream) return RaiseError("Parameter is not binary");
  // The caller gets a reference of its own and has to release it; partStream keeps the other one.
  partStream->AddRef();
  *out = partStream.get();
  return 0;
}
