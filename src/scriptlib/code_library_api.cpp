/*
 * Answers a web request that calls a function of a code library with JSON parameters.
 * HandleCodeLibraryApi runs the web-request handler, takes the function name from the path and
 * finds the method; CallApiMethod has ReadApiParams turn the body into one value per declared
 * parameter, makes the call and writes the reply. The body is checked as a whole before a value is
 * built from it. Found methods, parameter values and results are counted references that these
 * functions release themselves, and the transaction is told the kind of fault before the matching
 * error is raised.
 */
#include "scriptlib/code_library_api.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "script/js_parser.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_strict.h"
#include "scriptlib/json_writer.h"

namespace {

constexpr int kSyntaxError = 13;
constexpr uint64_t kUtf8CodePage = 65001;
constexpr char kSuccessReply[] = "{\"success\":true}";

bool IsPunct(const JsParser* parser, char c) {
  return parser->tokenKind == kTokenPunctuation && parser->punct == c;
}

// The length is compared first, so memcmp stays inside both texts and a mere prefix does not
// match.
bool EqualsText(const BmStr& text, const char* expected) {
  return text.length == strlen(expected) && memcmp(text.Text(), expected, text.length) == 0;
}

// Setting each slot to undefined leaves no stale pointer behind, so the array can be freed or gone
// through again. The array's own memory is left to the caller.
void ReleaseParams(VariantArray* params) {
  for (BmVariant* value : *params) {
    ReleaseValueObject(*value);
    value->SetUndefined();
  }
}

// The declared parameter of that name, looked up without interning it.
int64_t FindParam(const JsMethodDeclaration* method, const BmStr& name) {
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) return -1;
  for (uint64_t i = 0; i < method->params.count; ++i) {
    if (method->params[i]->name == atom) return static_cast<int64_t>(i);
  }
  return -1;
}

// A single object of a declared class; arrays of a class come as plain
// arrays and are converted by the typed call.
bool NamesClass(const JsTypeDecl& type) {
  return type.type == kKindObject && !type.isArray && !IsAnyObjectType(type);
}

// The class name is resolved from the library's point of view, and the object is constructed
// before the JSON is read into it. out is set on success alone; a failed read releases the object.
int ReadClassParam(JsCodeLibrary* library, const JsTypeDecl& type, JsParser* parser,
                   BmVariant* out) {
  JsClassDeclaration* declaration = library->ResolveClassName(type.classPath);
  if (declaration == nullptr) {
    return RaiseError(StrConcatText("No such class: ", AtomArrayToStr(type.classPath)));
  }
  JsClassObject* object = nullptr;
  if (int status = JsClassObject::Create(declaration, &object)) return status;
  JsonImportOptions options;
  if (int status = ParseJsonIntoClassObject(parser, options, object)) {
    object->Release();
    return status;
  }
  out->SetObject(object);
  return 0;
}

// Expects the parser on the first token and leaves it on the token after the closing brace.
// Members may come in any order: each name selects its slot in params. Slots filled before an
// error stay filled, and ParseApiParams releases them.
int ParseParamsObject(JsCodeLibrary* library, JsMethodDeclaration* method, VariantArray* params,
                      JsParser* parser) {
  if (!IsPunct(parser, '{')) return kSyntaxError;
  if (int status = parser->NextToken()) return status;
  // An empty object is accepted; the slots then stay as ParseApiParams sized them.
  if (IsPunct(parser, '}')) return parser->NextToken();
  JsonImportOptions untyped;
  untyped.classObjects = true;
  untyped.strictObjects = false;
  for (;;) {
    if (parser->tokenKind != kTokenLiteral || parser->value.kind != kKindString) {
      return RaiseError("Field name expected");
    }
    // Copied, because the next token overwrites the parser's value.
    const BmStr name = parser->value.text;
    if (int status = parser->NextToken()) return status;
    if (!IsPunct(parser, ':')) return RaiseError("':' expected");
    if (int status = parser->NextToken()) return status;
    const int64_t index = FindParam(method, name);
    if (index < 0) return RaiseError(StrConcatText("Unknown parameter: ", name));
    const JsTypeDecl& type = method->params[static_cast<uint64_t>(index)]->type;
    BmVariant value;
    int status = 0;
    if (NamesClass(type)) {
      status = ReadClassParam(library, type, parser, &value);
    } else if (IsPunct(parser, '{')) {
      status = ParseJsonObject(parser, untyped, &value);
    } else if (IsPunct(parser, '[')) {
      status = ParseJsonArray(parser, untyped, &value);
    } else {
      status = RaiseError("Non-object parameters are not supported yet");
    }
    if (status != 0) return status;
    BmVariant* slot = (*params)[static_cast<uint64_t>(index)];
    // A name given twice reaches the same slot again: the last value wins, and the earlier one
    // must be released or its reference would be lost.
    ReleaseValueObject(*slot);
    *slot = value;
    if (IsPunct(parser, ',')) {
      if ((status = parser->NextToken()) != 0) return status;
      if (IsPunct(parser, '}')) return parser->NextToken();
      if (parser->tokenKind == kTokenPunctuation) return RaiseError("'}' expected");
      continue;
    }
    if (IsPunct(parser, '}')) return parser->NextToken();
    return RaiseError("'}' expected");
  }
}

// A result that is no object, or is null, is answered with the fixed success text; a scalar result
// is not sent.
int WriteReply(CodeLibraryApiTransaction* transaction, const BmVariant& result) {
  if (int status = transaction->StartResponse(200, "OK", "application/json")) return status;
  if (result.kind != kKindObject || result.object == nullptr) {
    // The size counts the terminating zero, which is no part of the reply.
    return transaction->WriteResponse(kSuccessReply, sizeof kSuccessReply - 1);
  }
  BmVariant yes;
  yes.SetBool(true);
  // The flag is set on the method's own result object, so a result with a member x goes out as one
  // JSON object holding both x and success.
  if (int status = result.object->SetProperty(MemberNameTable().InternText("success"), yes)) {
    return status;
  }
  JsonExportOptions options = JsonExportOptions::Defaults();
  options.charset = kUtf8CodePage;
  BmBlock block;
  if (int status = WriteJsonObject(result, &block, options, 0)) return status;
  // An append that failed is recorded in the block, so a status of 0 from the writer alone does
  // not mean the text is complete.
  if (block.status != 0) return block.status;
  return transaction->WriteResponse(block.data, block.size);
}

// "Error in request data." naming the line of the fault past the first.
BmStr RequestDataMessage(int64_t line) {
  BmStr message = BmStr::FromText("Error in request data");
  if (line != 0) {
    message = StrConcat(message, StrConcatText("(line ", Int64ToStr(line + 1)));
    message = StrConcat(message, BmStr::FromText(")"));
  }
  return StrConcat(message, BmStr::FromText("."));
}

}  // namespace

int HandleCodeLibraryApi(CodeLibraryApiTransaction* transaction, JsCodeLibrary* library) {
  JsEnvironment env;
  if (int status = env.Init(&GlobalEnvironment())) return status;
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env.scopeObjects.Append(doc_def)) return status;
  }
  if (int status = env.AddGlobalScopeObjects()) return status;
  int status = transaction->CallOnWebRequest(&env);
  // Status 2 from the handler ends the request here as a success, with no method looked up or
  // called.
  if (status == 2) return 0;
  if (status != 0) return status;
  if (transaction->ResponseHeadersSent()) return RaiseError("Response headers already sent");
  transaction->SetJsonFault();

  BmStr base;
  {
    // Held just long enough to copy the path; the lookup and the call run without it.
    std::shared_lock<std::shared_mutex> read(library->Lock());
    base = library->apiBasePath;
  }
  const BmStr path = transaction->RequestPath();
  BmStr name;
  if (path.length > base.length) {
    uint64_t start = base.length;
    // Steps over the slash between base and name: both "/api" and "/api/" give start 5 for the
    // path "/api/Add", which leaves "Add". A path that ends there leaves the name empty.
    if (base.length == 0 || base.Text()[base.length - 1] != '/') ++start;
    if (start < path.length && name.AssignBytes(path.Text() + start, path.length - start) != 0) {
      return 5;
    }
  }
  JsMethodDeclaration* method = nullptr;
  // A name that is empty or has a further slash is not looked up and ends as an unknown method.
  if (memchr(name.Text(), '/', name.length) == nullptr && name.length > 0) {
    uint64_t atom = 0;
    if (MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
      // Returns a counted reference, so each way out from here has to release method.
      method = library->FindFunctionRef(atom);
    }
  }
  if (method == nullptr) return RaiseError(StrConcatText("Unknown API method: ", name));
  if (!method->apiMethod) {
    method->Release();
    return RaiseError(StrConcatText("Not a valid API method: ", name));
  }
  if (RefreshSharedDocs()) {
    JsMethodDeclaration* current = nullptr;
    status = library->ReloadMethodIfChanged(method, &current);
    // The old reference is given up whether the reload worked or not; on success current takes its
    // place and is released at the end.
    method->Release();
    if (status != 0) return status;
    method = current;
  }
  if (!EqualsText(transaction->RequestMethod(), "POST")) {
    status = RaiseError("Invalid HTTP method");
  } else {
    status = CallApiMethod(transaction, library, method);
  }
  method->Release();
  return status;
}

int CallApiMethod(CodeLibraryApiTransaction* transaction, JsCodeLibrary* library,
                  JsMethodDeclaration* method) {
  const BmStr content_type = transaction->RequestContentType();
  static constexpr char kJson[] = "application/json";
  const uint64_t n = sizeof kJson - 1;
  // The type must end after its 16 bytes or go on with ';': "application/json; charset=utf-8"
  // passes, "application/jsonp" does not.
  const bool json = content_type.length >= n && memcmp(content_type.Text(), kJson, n) == 0 &&
                    (content_type.length == n || content_type.Text()[n] == ';');
  if (!json) return RaiseError("Content type must be application/json");
  VariantArray params;
  if (int status = ReadApiParams(transaction, library, method, &params)) return status;
  BmVariant result;
  int status =
      CallDeclaredMethod(library, method, &params, transaction->RequestObject(), nullptr, &result);
  // A method that has sent headers itself has answered the request, so no reply is added.
  if (status == 0 && !transaction->ResponseHeadersSent()) status = WriteReply(transaction, result);
  ReleaseValueObject(result);
  // The values are released before the array that holds them is freed; this also happens when the
  // call or the reply failed.
  ReleaseParams(&params);
  FreeVariantArray(&params);
  return status;
}

// On 0 params holds the values and the caller releases them; on an error there is nothing left in
// it to release. The order matters: the strict check works on the UTF-8 bytes as they came, the
// values are charged once their number is known, and the text is converted to the process code
// page just before parsing.
int ReadApiParams(CodeLibraryApiTransaction* transaction, JsCodeLibrary* library,
                  JsMethodDeclaration* method, VariantArray* params) {
  BmStr body;
  if (int status = transaction->ReadRequestBody(&body)) return status;
  // A byte order mark is no part of the value, as for ParseJsonText.
  if (const uint64_t mark = JsonByteOrderMarkLength(body)) {
    BmStr rest;
    if (int status = rest.AssignBytes(body.Text() + mark, body.length - mark)) return status;
    body = std::move(rest);
  }
  // Only JSON itself, in UTF-8, and no more values than the budget: the
  // check builds nothing, so a refused body costs no memory.
  const StrictJsonCheck check =
      CheckStrictJson(body.Text(), body.length, transaction->JsonValueBudget(), kMaxJsonNesting);
  if (check.result == StrictJsonResult::kTooManyValues) {
    transaction->SetTooLargeFault();
    return RaiseError("Error in request data: too many values");
  }
  if (check.result == StrictJsonResult::kMalformed) {
    transaction->SetBadRequestFault();
    const BmStr message = RequestDataMessage(static_cast<int64_t>(check.line));
    // The precise message is raised first, so that the general one can be raised around it.
    if (check.message == nullptr) return RaiseError(message);
    (void)RaiseError(check.message);
    return RaiseErrorWithInner(message.Text(), 8);
  }
  if (int status = transaction->ChargeJsonValues(check.values)) return status;
  if (ProcessCodePage != kUtf8CodePage) {
    BmStr decoded;
    DecodeCharsetStr(&decoded, kUtf8CodePage, body);
    body = decoded;
  }
  JsParser parser;
  parser.jsonText = true;  // a JSON body from any client, read by JSON's rules
  if (int status = parser.SetText(body)) return status;
  // A first token that cannot be read is bad data as much as a bad value.
  int status = parser.NextToken();
  if (status == 0) status = ParseApiParams(library, method, params, &parser);
  if (status == 0) return 0;
  // ParseApiParams has already released the values, so just the array remains.
  FreeVariantArray(params);
  transaction->SetBadRequestFault();
  const BmStr message = RequestDataMessage(parser.pos.line);
  // A syntax status, as for a body that does not begin with '{', is reported by the general
  // message alone; other failures are kept as the inner error.
  if (status == kSyntaxError) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}

// Sizes params to the declared count first, because ParseParamsObject writes to slots by index.
// After a failed parse the values are released but the array keeps its size, and the caller frees
// it.
int ParseApiParams(JsCodeLibrary* library, JsMethodDeclaration* method, VariantArray* params,
                   JsParser* parser) {
  if (int status = ResizeVariantArray(params, method->params.count)) {
    FreeVariantArray(params);
    return status;
  }
  const int status = ParseParamsObject(library, method, params, parser);
  if (status != 0) ReleaseParams(params);
  return status;
}
