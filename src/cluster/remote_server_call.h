// The connection data of another instance of this server, as the
// application client and the remote tasks it creates use it: every call is
// one SOAP 1.2 request to "http[s]://<host>/api/qarso/<operation>" with
// the client protocols' HTTP options, and the replies of the asynchronous
// operations are read into elements of the client-API form
// "x-app://app/qa_client_api.xmd" of the calling thread's application.
//
// A RemoteServer is a plain value: the client copies it into each task,
// so a task's thread never shares it with the script that made the task.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

struct SoapClientCall;
class XmElem;

struct RemoteServer {
  BmStr host;  // host name or address, with ":" and a port when not the default
  bool useHttps = false;
  BmStr login;
  BmStr password;

  // "https" or "http", the host, "/api/qarso/" + operation; the URL
  // parser's failure for a host it refuses.
  [[nodiscard]] int MakeApiUrl(const char* operation, BmUrl* url) const;
  // Resets call for operation: SOAP 1.2 with the server-to-server options,
  // the login and password, the envelope opened in call->body.
  void BeginCall(const char* operation, SoapClientCall* call) const;
  // Posts the call, authenticated by login and password alone (no shared
  // cookie, no default credentials); the reader stays on the response
  // element itself when stop_at_response, else on the first tag inside it.
  [[nodiscard]] int PostCall(SoapClientCall* call, bool stop_at_response) const;
};

// With the reader on the reply's response element: the element read into
// a new element of the same-named form element below the client-API form's
// top element (one reference in *out). FetchForm's and the element
// reader's failures pass.
[[nodiscard]] int ReadClientApiReply(SoapClientCall* call, const char* element_name, XmElem** out);

// A child's value, by name: *set tells whether the child exists and holds
// a value; the value getter's failure passes. Text and integer readers
// over it follow.
[[nodiscard]] int ReadReplyText(XmElem* parent, const char* name, BmStr* out);
[[nodiscard]] int ReadReplyInteger(XmElem* parent, const char* name, uint64_t* out, bool* set);
[[nodiscard]] int ReadReplyBool(XmElem* parent, const char* name, bool* out);
// "TrackingID" of a reply element, decimal or "0x" and hexadecimal; 13 for
// another text.
[[nodiscard]] int ReadReplyTrackingId(XmElem* parent, uint64_t* id);
