/*
 * Lets scripts read a finished HTTP exchange and store its body at a URL. The member operations
 * look the atom up in static tables shared by all responses, and the handler found there casts the
 * object back and builds the result from its fields. RegisterHttpResponseMembers has to run first:
 * until then the tables are empty and each member answers 15, as if it did not exist.
 */
#include "script/js_http_response.h"

#include <new>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "script/url_stream_hooks.h"

JsGetterTable JsHttpResponse::getters;
JsMethodTable JsHttpResponse::methods;

JsHttpResponse* JsHttpResponse::New() { return new (std::nothrow) JsHttpResponse(); }

int JsHttpResponse::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsHttpResponse::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsHttpResponse::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

namespace {

// The cast is unchecked. It holds because these handlers sit in JsHttpResponse's own tables, whose
// callers above pass this; a handler placed in another class's table would read the wrong object.
JsHttpResponse* HttpResponseOf(BmObject* object) { return static_cast<JsHttpResponse*>(object); }

int RespCode(BmObject* self, BmVariant* result) {
  result->SetInteger(HttpResponseOf(self)->client.respCode);
  return 0;
}

int StatusDescription(BmObject* self, BmVariant* result) {
  result->SetString(HttpResponseOf(self)->client.statusDescription);
  return 0;
}

int Url(BmObject* self, BmVariant* result) {
  result->SetString(HttpResponseOf(self)->client.url.ToText());
  return 0;
}

int ContentType(BmObject* self, BmVariant* result) {
  result->SetString(HttpResponseOf(self)->client.contentType);
  return 0;
}

// One member per header line, repeated names included, in received order.
int Header(BmObject* self, BmVariant* result) {
  JsObject* object = JsObject::New();
  if (object == nullptr) return kStatusOutOfMemory;
  NameAtomTable& names = MemberNameTable();
  for (const NameValuePair* pair : HttpResponseOf(self)->headers.pairs) {
    // AddProperty appends without looking for the name, so two Set-Cookie lines become two members
    // and a read by name finds the first. A member that finds no memory is dropped while the
    // getter still answers 0.
    BmVariant value;
    value.SetString(pair->value);
    object->AddProperty(names.Intern(pair->name), value);
  }
  result->SetObject(object);
  return 0;
}

int Body(BmObject* self, BmVariant* result) {
  const BmBlock& body = HttpResponseOf(self)->body;
  BmStr text;
  // An empty body skips the copy and answers the text as constructed.
  if (body.size > 0) {
    if (int status = text.AssignBytes(body.data, body.size)) return status;
  }
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

int BinaryBody(BmObject* self, BmVariant* result) {
  const BmBlock& body = HttpResponseOf(self)->body;
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return kStatusOutOfMemory;
  uint64_t count = 0;
  if (int status = binary->block.Write(body.data, body.size, &count)) {
    // Drops the only reference, which frees the half-made object. On success that reference goes
    // to the receiver through result, so there is no Release on that road.
    binary->Release();
    return status;
  }
  result->SetObject(binary);
  return 0;
}

int SaveToFile(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
               BmVariant*) {
  // Tested before the arguments, so a restricted script gets this status whatever it passes and no
  // URL is parsed or written. A null env counts as unrestricted.
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  if (args == nullptr || args->count < 1) return kStatusArgumentCount;
  BmUrl url;
  if (int status = url.Parse((*args)[0]->ToStr().Text(), BmUrl::FromAtom(position.source))) {
    return status;
  }
  const BmBlock& body = HttpResponseOf(self)->body;
  auto* reader = new (std::nothrow) TReadBufFile(body.data, body.size);
  if (reader == nullptr) return kStatusOutOfMemory;
  // The status is kept rather than returned at once, so that the reader is released after a failed
  // store too.
  int status = PutUrlStream(url, reader, 0, 0);
  reader->Release();
  return status;
}

}  // namespace

void RegisterHttpResponseMembers() {
  JsHttpResponse::getters.Add("RespCode", &RespCode);
  JsHttpResponse::getters.Add("StatusDescription", &StatusDescription);
  JsHttpResponse::getters.Add("Url", &Url);
  JsHttpResponse::getters.Add("ContentType", &ContentType);
  JsHttpResponse::getters.Add("Header", &Header);
  JsHttpResponse::getters.Add("Body", &Body);
  JsHttpResponse::getters.Add("BinaryBody", &BinaryBody);
  JsHttpResponse::methods.Add("SaveToFile", &SaveToFile);
}
