// The JSON web API of code libraries: a library with an API base path
// publishes its functions flagged "API-METHOD"; a client calls one with an
// HTTP POST to <base path>/<function name> whose body is a JSON object of
// the parameters, and gets a JSON object back.
//
// The web server reaches this through CodeLibraryApiTransaction, the least
// of its transaction that the API needs: the request's path, method,
// content type and body, the application's OnWebRequest handler, and a
// reply written in the direct-stream mode. Every failure is raised into
// the thread's current error and returned; the transaction, switched to
// JSON faults first, answers it with its JSON error body.
//
// The body is untrusted: it is read by the JSON reader (bounded nesting),
// parameter names are looked up without being interned, and scalars are
// refused as parameter values. One request per call; nothing is kept.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/t_array.h"
#include "script/js_class_declaration.h"

class JsCodeLibrary;
class JsEnvironment;
class JsParser;

class CodeLibraryApiTransaction {
 public:
  virtual ~CodeLibraryApiTransaction() = default;

  // The transaction as the script object that the function sees as
  // "Request" (borrowed).
  virtual BmObject* RequestObject() = 0;
  // The request URL's path, the method text exactly as received, and the
  // Content-Type value (empty when absent).
  virtual BmStr RequestPath() = 0;
  virtual BmStr RequestMethod() = 0;
  virtual BmStr RequestContentType() = 0;
  // The whole request body.
  [[nodiscard]] virtual int ReadRequestBody(BmStr* body) = 0;
  // Runs the application's OnWebRequest handler with the transaction in
  // env: 0 when it has none or it let the request pass, 2 when it answered
  // the request, any other status a failure.
  [[nodiscard]] virtual int CallOnWebRequest(JsEnvironment* env) = 0;
  virtual bool ResponseHeadersSent() = 0;
  // Failures from here on are answered with the JSON error body.
  virtual void SetJsonFault() = 0;
  // The failure is the client's: its body is no valid parameter object.
  virtual void SetBadRequestFault() {}
  // The failure is the client's body being larger than it may be.
  virtual void SetTooLargeFault() {}
  // The most values one body may build, and the charge of the values a
  // body builds (a status when it cannot be carried).
  virtual uint64_t JsonValueBudget() { return UINT64_MAX; }
  [[nodiscard]] virtual int ChargeJsonValues(uint64_t /*values*/) { return 0; }
  // Switches to the direct-stream write mode, sets the status code, its
  // text and the content type, and writes the headers unforced (in that
  // mode they leave with the body when the response is flushed).
  [[nodiscard]] virtual int StartResponse(int32_t status_code, const char* status_text,
                                          const char* content_type) = 0;
  // Appends to the response body in the current write mode.
  [[nodiscard]] virtual int WriteResponse(const void* bytes, uint64_t n) = 0;
};

// Answers a request whose path begins with the library's API base path:
// 0 when it was answered (by the function, the reply, or OnWebRequest).
// Messages: "Response headers already sent", "Unknown API method: <name>",
// "Not a valid API method: <name>", "Invalid HTTP method", then those of
// CallApiMethod.
[[nodiscard]] int HandleCodeLibraryApi(CodeLibraryApiTransaction* transaction,
                                       JsCodeLibrary* library);
// Checks the content type ("Content type must be application/json"), reads
// the parameters, calls the function and writes the reply: the result
// object with "success" set to true, or {"success":true} for anything else.
[[nodiscard]] int CallApiMethod(CodeLibraryApiTransaction* transaction, JsCodeLibrary* library,
                                JsMethodDeclaration* method);
// Reads the body (UTF-8) into params, one value per declared parameter;
// failures become "Error in request data", "(line <n>)" when the failure
// lies past the first line, and ".". On failure params holds nothing.
[[nodiscard]] int ReadApiParams(CodeLibraryApiTransaction* transaction, JsCodeLibrary* library,
                                JsMethodDeclaration* method, VariantArray* params);
// The JSON object of the body at the parser's first token.
[[nodiscard]] int ParseApiParams(JsCodeLibrary* library, JsMethodDeclaration* method,
                                 VariantArray* params, JsParser* parser);
