// Element script methods that fill an element from XML, a URL or a file,
// save a string value, give the value as text, and answer access and
// condition questions. URLs are resolved against the calling script's
// source; a restricted caller reads and writes no file or URL.
#include <string_view>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "elem_member_rows.h"
#include "elements/doc_load_options.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_keys.h"
#include "elements/elem_script_hooks.h"
#include "elements/element_settings.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/bm_url.h"
#include "util/file_access.h"
#include "util/url_scheme_table.h"

namespace {

// The argument as a URL relative to the calling script's source.
int UrlArgument(VariantArray* args, BmUrl* url) {
  // Reads the first argument without testing the count, so a caller must have checked args->count
  // before coming here.
  const BmStr text = args->data[0]->ToStr();
  return url->Parse(text.Text(), BmUrl::FromAtom(ElemCallPosition().source));
}

// LoadData and LoadData1: the first element tag of the text.
int LoadText(BmObject* o, VariantArray* args, BmVariant* out, bool simulate_parse) {
  // LoadData and LoadData1 share this body and differ only in simulate_parse. An element in a
  // document goes through LoadXmlData unless simulate_parse is set; a detached element, or a
  // LoadData1 call, is read directly by the code further down.
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  const BmStr text = args->data[0]->ToStr();
  TReadBufFile stream(text.Text(), text.length);
  XmDocFace* doc = e->FindDocument();
  if (doc != nullptr && !simulate_parse) {
    int status = XmElem::LoadXmlData(doc, &stream, e);
    return status != 0 ? status : SetUndefinedResult(out);
  }
  // No evaluation follows, and none runs while the values arrive.
  DocLoadOptions options;
  // LoadData gets here only for an element without a document, and then SimulateParse stays 0;
  // LoadData1 sets it to 1.
  options.SimulateParse = simulate_parse ? 1 : 0;
  // The old setting is kept rather than assumed to be on: a document that came in with AutoEval 0
  // leaves with 0. It is put back before the read status is looked at, so a failed read restores
  // it too.
  const uint8_t auto_eval = doc != nullptr ? doc->AutoEval : 0;
  if (doc != nullptr) doc->AutoEval = 0;
  int status = e->ReadXmlFromStream(&stream, options);
  if (doc != nullptr) doc->AutoEval = auto_eval;
  return status != 0 ? status : SetUndefinedResult(out);
}
int LoadData(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return LoadText(o, args, out, false);
}
int LoadData1(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return LoadText(o, args, out, true);
}

// Needs a document, unlike LoadData, because LoadXmlData works on one. The document is looked up
// before url.Load, so that early return has no open stream to close.
int LoadDataFromUrl(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  BmUrl url;
  if (int status = UrlArgument(args, &url)) return status;
  XmDocFace* doc = e->FindDocument();
  if (doc == nullptr) return 3;
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  // The status is held back until the stream has been closed, so Close runs after a failed read as
  // well.
  int status = XmElem::LoadXmlData(doc, stream, e);
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status != 0 ? status : SetUndefinedResult(out);
}

// A string element, else nullptr: the other classes answer 15, so a form
// METHOD of the same name is called instead.
XmString* AsStringElem(BmObject* o) {
  // The type code is what makes the cast to XmString valid.
  XmElem* e = AsElem(o);
  return e->TypeCode() == kFormElemString ? static_cast<XmString*>(e) : nullptr;
}

// The class test comes before the argument count, so an element that is not a string answers 15
// even when called without arguments. The file's content is stored directly in Value and
// ValueSize, not passed through SetValue.
int LoadFromFile(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmString* e = AsStringElem(o);
  if (e == nullptr) return 15;
  if (int status = e->CheckWritable()) return status;
  if (args->count < 1) return 16;
  BmUrl url;
  BmStr path;
  if (int status = UrlArgument(args, &url)) return status;
  if (int status = url.ToFilePath(&path)) return status;
  // The file is read into a local string first, so a file that cannot be read leaves the element's
  // value as it was.
  BmStr content;
  if (int status = ReadFileToString(path, &content)) return status;
  if (int status = e->FetchValue(nullptr)) return status;
  // The size must be taken before the move, since content.length cannot be relied on afterwards. A
  // 12-byte file gives ValueSize 12.
  e->ValueSize = content.length;
  e->Value = std::move(content);
  // New content is marked as changed only in LargeFieldsMode. Empty content with a nonzero
  // LargeFieldId queues that stored field for deletion instead; empty content with id 0 needs
  // neither step.
  if (e->ValueSize != 0) {
    if (LargeFieldsMode) e->LargeValueChanged = 1;
  } else if (e->LargeFieldId != 0) {
    if (int status = QueueDeletedLargeField(e, nullptr)) return status;
  }
  return SetUndefinedResult(out);
}

// The argument is handed to SetValue as a string variant; no stream is opened and the document's
// AutoEval is not touched here.
int LoadFromStr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  BmVariant text;
  text.SetString(args->data[0]->ToStr());
  if (int status = e->SetValue(text)) return status;
  return SetUndefinedResult(out);
}

// There is no CheckWritable because the element is only read. The target stays a URL and goes to
// Put, whereas LoadFromFile first turns its URL into a file path.
int SaveToFile(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmString* e = AsStringElem(o);
  if (e == nullptr) return 15;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = UrlArgument(args, &url)) return status;
  // FetchValue has to come before Value is read, since the stream below is built directly on
  // Value's text and length.
  if (int status = e->FetchValue(nullptr)) return status;
  TReadBufFile stream(e->Value.Text(), e->Value.length);
  if (int status = url.Put(&stream)) return status;
  return SetUndefinedResult(out);
}

int GetStr(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmVariant value;
  // A failed GetValue yields empty text and status 0, so a script cannot tell a failure from an
  // empty value. The condition is evaluated first, so value is filled by the time ToStr reads it.
  out->SetString(AsElem(o)->GetValue(&value) == 0 ? value.ToStr() : BmStr::FromText(""));
  return 0;
}

// "read" or "write", exactly.
int AccessType(const BmVariant& value, bool* write) {
  // The comparison is by exact bytes: "Read" or "read " raises the error, and *write is then left
  // untouched.
  const BmStr text = value.ToStr();
  const std::string_view type(text.Text(), text.length);
  if (type != "read" && type != "write") return RaiseError("Invalid access type");
  *write = type == "write";
  return 0;
}

// The rule's denial (2) is an answer, not a failure.
int AnswerAccess(XmElem* record, BmObject* user, bool write, BmVariant* out) {
  // Status 0 becomes true and 2 becomes false; anything else, such as 3, is returned as a failure
  // and out is not set.
  int status = EvalElemAccessRule(record, user, write);
  if (status != 0 && status != 2) return status;
  out->SetBool(status == 0);
  return 0;
}

int CheckAccess(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmElem* user = nullptr;
  if (int status = VariantToXmElem(*args->data[0], &user)) return status;
  bool write = false;
  if (int status = AccessType(*args->data[1], &write)) return status;
  return AnswerAccess(AsElem(o), user, write, out);
}

int CheckAccessForCurrentUser(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  // The hook may be unset, and it may also return no user; both end in the same raised error. The
  // access type is optional here and defaults to read, while CheckAccess requires it.
  auto current = GetElemScriptHooks().current_auth_object;
  BmObject* user = current != nullptr ? current() : nullptr;
  if (user == nullptr) return RaiseError("No current authenticated object is available");
  bool write = false;
  if (args->count >= 1) {
    if (int status = AccessType(*args->data[0], &write)) return status;
  }
  return AnswerAccess(AsElem(o), user, write, out);
}

int MatchesCondition(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  // The condition is evaluated against the parent, so an element without one has nothing to be
  // tested on.
  if (e->Parent == nullptr) return RaiseError("No parent element");
  out->SetBool(EvalExistReq(e->Parent, e->FormElem));
  return 0;
}

// The flagged rows are the ones that reach a URL or a file; a new method that does so needs the
// same flag to keep restricted callers out.
constexpr MemberRow kLoadMethods[] = {
    {"LoadData", LoadData},
    {"LoadData1", LoadData1},
    {"LoadDataFromUrl", LoadDataFromUrl, kRefusedForRestricted},
    {"LoadFromFile", LoadFromFile, kRefusedForRestricted},
    {"LoadFromStr", LoadFromStr},
    {"SaveToFile", SaveToFile, kRefusedForRestricted},
    {"GetStr", GetStr},
    {"CheckAccess", CheckAccess},
    {"CheckAccessForCurrentUser", CheckAccessForCurrentUser},
    {"MatchesCondition", MatchesCondition},
};

}  // namespace

// A null element means the document's top element; 3 is the answer when there is neither. AutoEval
// is off during the read, so the expressions can be evaluated in one pass once the values are in.
int XmElem::LoadXmlData(XmDocFace* doc, TFile* stream, XmElem* element) {
  XmElem* top = doc->TopElem();
  XmElem* target = element != nullptr ? element : top;
  if (target == nullptr) return 3;
  const uint8_t auto_eval = doc->AutoEval;
  doc->AutoEval = 0;
  int status = target->ReadXmlFromStream(stream, DocLoadOptions());
  // The pass runs only after a successful load of the whole top element, in a document that is not
  // Separated and had AutoEval on. Loading a nested element skips it.
  if (status == 0 && target == top && doc->Separated == 0 && auto_eval != 0) {
    status = doc->UpdateElemExprValues(nullptr, top);
  }
  // Restored only after the evaluation pass, which therefore still runs with AutoEval 0, and
  // restored on failure too.
  doc->AutoEval = auto_eval;
  return status;
}

void RegisterXmElemLoadMethods() {
  InsertMemberRows(&XmElemMethodTable, kLoadMethods, &XmElemRestrictedMembers);
}
