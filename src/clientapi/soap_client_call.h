// The client side of one SOAP call: the request envelope is written into
// body, posted, and the reply's envelope opened in reader on the reply's
// operation element ("<operation>Response").
//
// Calling order: InitSoapClientCall; set operationName, soap11,
// serverToServer, credentials; WriteSoapEnvelopeStart into body; the
// operation's content into body; PostSoapRequest (it ends the envelope);
// read the reply's content with reader; ReadSoapResponseEnd on the
// response element's end tag. One call, one thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "net/bm_http_client.h"
#include "util/bm_url.h"
#include "util/xm_tag_reader.h"

class XmElem;

struct SoapClientCall {
  BmStr operationName;
  uint8_t soap11 = 0;          // else SOAP 1.2
  uint8_t serverToServer = 0;  // the target is another instance of this server
  uint8_t stopAtResponse = 0;  // leave reader on the response element itself
  uint32_t credentialsCount = 0;
  HttpCredentials credentials;
  BmBlock body;
  XmTagReader reader;
  BmStr envelopeTag;
  BmStr bodyTag;
  BmStr responseTag;
};

// Flags off, SOAP 1.2, empty body, a reader with no text.
void InitSoapClientCall(SoapClientCall* call);

// Posts the call to url. The reply must be "application/soap+xml" ("Invalid
// SOAP response content type"); its charset, when another than the
// application's, sets the reader's code page ("Unknown charset: "); its
// operation element must be operationName + "Response" ("Invalid response
// message name"; 13 for a missing Envelope or Body). On 0 the reader stands
// on the first tag inside the response element (on the element itself with
// stopAtResponse). The HTTP client's statuses pass up.
[[nodiscard]] int PostSoapRequest(SoapClientCall* call, const BmUrl& url);
// With the reader on the response element's end tag: the ends of Body and
// Envelope must follow; 13 otherwise.
[[nodiscard]] int ReadSoapResponseEnd(SoapClientCall* call);

// A reply that another component received: checked as PostSoapRequest
// checks it (text read without charset conversion), the response element
// read whole into a new free-form record element, one reference in *out.
[[nodiscard]] int ReadSoapResponse(BmHttpClient* reply, const BmStr& operation_name, XmElem** out);
