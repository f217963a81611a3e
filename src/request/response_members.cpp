// The members of Response: its property and method rows and their bodies.
#include <cstring>
#include <string>
#include <string_view>

#include "base/bm_variant.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "forms/member_rows.h"
#include "request/response_object.h"
#include "script/js_environment.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"

namespace {

// The cast is unchecked: it holds as long as these handlers are reached through the tables of
// KhResponseObject.
KhResponseObject* Self(BmObject* object) { return static_cast<KhResponseObject*>(object); }
KvTrans* Trans(BmObject* object) { return Self(object)->trans(); }
uint64_t ArgCount(const VariantArray* args) { return args != nullptr ? args->count : 0; }
bool Restricted(const JsEnvironment* context) {
  return context != nullptr && context->restricted != 0;
}

int HeadGate(KvTrans* trans) {
  return trans->headersSent ? RaiseError("Response headers already sent.") : 0;
}

// Tab, line feed, vertical tab, form feed, carriage return, blank and zero.
bool IsBlankText(const BmStr& text) {
  // Empty text counts as blank. The test is by byte, so a no-break space in UTF-8 counts as
  // visible.
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] != 0 && strchr(" \t\n\v\f\r", text.data[i]) == nullptr) return false;
  }
  return true;
}

// XML escape with line ends escaped; a CR right before an LF is dropped
// unless the application runs as a module, which keeps it as "&#13;".
BmStr EscapePageText(const BmStr& text) {
  // Cuts the text at each CR LF pair, escapes the pieces and joins them with the chosen line end.
  // "a<b", CR LF, "c" becomes "a&lt;b&#10;c", or "a&lt;b&#13;&#10;c" in module mode. An unset hook
  // counts as not being a module.
  auto module_mode = GetWebAppHooks().app_module_mode;
  const char* line_end = module_mode != nullptr && module_mode() ? "&#13;&#10;" : "&#10;";
  std::string_view rest(text.Text(), text.length);
  std::string out;
  for (;;) {
    // Only full pairs are cut here; a lone CR or LF stays in its piece and is left to
    // XmlEscapeText.
    size_t crlf = rest.find("\r\n");
    BmStr piece;
    (void)piece.AssignBytes(rest.data(), crlf == std::string_view::npos ? rest.size() : crlf);
    out += XmlEscapeText(piece.Text(), true).Text();
    if (crlf == std::string_view::npos) break;
    out += line_end;
    // Skips both characters of the pair. Text that ends in CR LF leaves an empty rest, for which
    // the loop runs once more, adds nothing and stops.
    rest.remove_prefix(crlf + 2);
  }
  return BmStr::FromText(out.c_str());
}

// --- Properties ---

int GetOrigRequest(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  KvTrans* trans = Trans(self);
  trans->AddRef();  // the reader's reference
  result->SetObject(trans);
  return 0;
}

int GetContentType(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetString(Trans(self)->respContentType);
  return 0;
}

int SetContentType(BmObject* self, VariantArray* args, JsEnvironment*, BmVariant*) {
  KvTrans* trans = Trans(self);
  if (int status = HeadGate(trans)) return status;
  // A setter row gets the assigned value as its first argument.
  trans->respContentType = (*args)[0]->ToStr();
  return 0;
}

int GetWriteMode(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetText(KvTrans::RespWriteModeName(Trans(self)->respWriteMode));
  return 0;
}

// Modes 0 and 1 go through the transaction's setter, which gives its own status. Mode 2 is stored
// directly and so needs the gate here. A name without a mode leaves the current one in place.
int SetWriteMode(BmObject* self, VariantArray* args, JsEnvironment*, BmVariant*) {
  KvTrans* trans = Trans(self);
  const int mode = KvTrans::RespWriteModeFromName((*args)[0]->ToStr());
  if (mode < 0) return kStatusNotSupported;
  if (mode < 2) return trans->SetRespWriteMode(mode);
  if (int status = HeadGate(trans)) return status;
  trans->respWriteMode = 2;
  return 0;
}

// Not a plain read: an unsent head goes out now with 200 OK, replacing any status stored before.
// From then on the members behind HeadGate fail, so a script has to set headers, content type and
// redirects before it asks for the stream.
int GetStream(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  KvTrans* trans = Trans(self);
  if (!trans->headersSent) {
    trans->respStatus = 200;
    trans->respStatusText = BmStr::FromText("OK");
    if (int status = trans->WriteRespHeaders(false)) return status;
  }
  TFile* stream = trans->GetRespStream();
  if (stream == nullptr) return kStatusNotSupported;
  // The transaction keeps the stream; this reference is the reader's.
  stream->AddRef();
  result->SetObject(stream);
  return 0;
}

// --- Methods ---

int AddHeader(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 2) return kStatusArgumentCount;
  // With two arguments a header of that name is replaced. A third argument of false adds another
  // one beside it, as several Set-Cookie headers need.
  bool replace = true;
  if (ArgCount(args) > 2) {
    if (int status = (*args)[2]->ToBool(&replace)) return status;
  }
  KvTrans* trans = Trans(self);
  if (int status = HeadGate(trans)) return status;
  BmStr name = (*args)[0]->ToStr();
  BmStr value = (*args)[1]->ToStr();
  if (replace) {
    trans->SetRespHeader(name, value);
  } else {
    trans->AddRespHeader(name, value);
  }
  result->SetUndefined();
  return 0;
}

// Printed page text ends up here, so the order of the tests matters. After binary output and for
// empty text the call succeeds and writes nothing. Blank text is dropped, not kept for later,
// while the head is unsent; once the head is out, blank text is written like any other.
int Write(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  result->SetUndefined();
  if (Self(self)->binaryWritten) return 0;
  BmStr text = (*args)[0]->ToStr();
  if (text.IsEmpty()) return 0;
  if (ArgCount(args) > 1) {
    bool escape = false;
    if (int status = (*args)[1]->ToBool(&escape)) return status;
    // Escaping comes before the blank test. A CR LF alone is blank when written plainly, but
    // escaped it becomes "&#10;", which counts as visible and sends the head.
    if (escape) text = EscapePageText(text);
  }
  KvTrans* trans = Trans(self);
  if (!trans->headersSent) {
    // Blank text before the first visible output must not send the head:
    // the script may still set the status and headers.
    if (IsBlankText(text)) return 0;
    if (int status = trans->WriteRespHeaders(false)) return status;
  }
  (void)trans->WriteResp(text.Text(), text.length);  // a lost client shows at the flush
  return 0;
}

int WriteBinary(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) != 1) return kStatusArgumentCount;
  const BmVariant& value = *(*args)[0];
  // Checked before the head is sent, so a wrong argument leaves the script free to answer with
  // another status.
  if (!value.IsObject() || value.object == nullptr || !value.object->IsBinary()) {
    return RaiseError("Argument is not a binary object");
  }
  KvTrans* trans = Trans(self);
  if (!trans->headersSent) {
    if (int status = trans->WriteRespHeaders(false)) return status;
  }
  // Straight to the stream of the write mode: binary bytes stay out of the
  // request log.
  TFile* stream = trans->GetRespStream();
  if (stream == nullptr) return kStatusNotSupported;
  if (int status = value.object->WriteBinaryTo(stream)) return status;
  trans->SetActivityName("Processing active page...", true);
  // Set only after the bytes were written: when WriteBinaryTo fails, later Write calls still
  // produce text.
  Self(self)->binaryWritten = true;
  result->SetUndefined();
  return 0;
}

int HandleStaticFile(BmObject* self, VariantArray* args, JsEnvironment* context,
                     BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  // A relative target is resolved against the script that makes the call. CallMethod stores that
  // position just before it dispatches to this handler.
  BmUrl caller = BmUrl::FromAtom(Self(self)->callerPosition.source);
  BmUrl target;
  if (int status = ParseUrlOrFilePath((*args)[0]->ToStr().Text(), caller, &target)) return status;
  result->SetUndefined();
  return Trans(self)->SendStaticFile(target);
}

int CheckModified(BmObject* self, VariantArray* args, JsEnvironment*, BmVariant* result) {
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  DateTime date;
  if (int status = (*args)[0]->ToDate(&date)) return status;
  result->SetUndefined();
  return Trans(self)->CheckModified(date);  // 2 after a 304: the page ends as answered
}

// Sends the head at once, so it has to be the last step that touches it: after SetRespStatus(404,
// "Not Found") a call of AddHeader fails with the error from HeadGate. Headers and content type go
// first.
int SetRespStatus(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 2) return kStatusArgumentCount;
  KvTrans* trans = Trans(self);
  if (int status = HeadGate(trans)) return status;
  int64_t code = 0;
  if (int status = (*args)[0]->ToInt64(&code)) return status;
  trans->respStatus = static_cast<int>(code);
  trans->respStatusText = (*args)[1]->ToStr();
  (void)trans->WriteRespHeaders(false);  // the flush at the end reports a lost client
  result->SetUndefined();
  return 0;
}

int Redirect(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  KvTrans* trans = Trans(self);
  if (int status = HeadGate(trans)) return status;
  result->SetUndefined();
  // The status is fixed at 302, and what SendRedirect answers becomes the status of the script
  // call.
  return trans->SendRedirect((*args)[0]->ToStr(), 302);
}

int SetWrongAuth(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  KvTrans* trans = Trans(self);
  if (int status = HeadGate(trans)) return status;
  result->SetUndefined();
  // The argument is optional; without it an empty string is passed.
  return trans->SendWrongAuth(ArgCount(args) > 0 ? (*args)[0]->ToStr() : BmStr());
}

// Each row ties a script name to its handler. OrigRequest and Stream have no row in kSetters, so
// they are offered for reading only.
constexpr MemberRow kGetters[] = {
    {"OrigRequest", &GetOrigRequest},
    {"ContentType", &GetContentType},
    {"WriteMode", &GetWriteMode},
    {"Stream", &GetStream},
};

constexpr MemberRow kSetters[] = {
    {"ContentType", &SetContentType},
    {"WriteMode", &SetWriteMode},
};

constexpr MemberRow kMethods[] = {
    {"AddHeader", &AddHeader},         {"Write", &Write},
    {"WriteBinary", &WriteBinary},     {"HandleStaticFile", &HandleStaticFile},
    {"CheckModified", &CheckModified}, {"SetRespStatus", &SetRespStatus},
    {"Redirect", &Redirect},           {"SetWrongAuth", &SetWrongAuth},
};

}  // namespace

// Copies the rows into the tables of KhResponseObject. Its RegisterMembers calls this under a once
// flag, so the rows go in a single time.
void FillResponseMemberTables(MemberHandlerTable* getters, MemberHandlerTable* setters,
                              MemberHandlerTable* methods) {
  InsertMemberRows(getters, kGetters);
  InsertMemberRows(setters, kSetters);
  InsertMemberRows(methods, kMethods);
}
