// LdsCall: one call of a remote data service's operation as a SOAP method.
// The operations are the METHODs of the data-service library's form; the
// record binds a request and a result parameter object to the operation's
// METHOD, posts the request (written whole from the request's members, or
// by the caller piece by piece with at most one MTOM attachment) and reads
// the reply's results.
//
// Calling order: construct; PrepareLdsCall; set request members (or write
// the request directly, up to FinishWriting); set compressLarge, keepAlive,
// rawReply; PostLdsCall; read the results (a STREAM-ACCESS result stays
// current with the reply open: GetXmlParam / GetBinaryParam, then
// ReadNextParamFinish); DestroyLdsCall (the destructor does it too).
//
// A record serves one call on one thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "clientapi/xm_method_param_object.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

class XmForm;

struct LdsCall {
  LdsCall();
  ~LdsCall();
  LdsCall(const LdsCall&) = delete;
  LdsCall& operator=(const LdsCall&) = delete;

  Ref<XmMethodParamObject> request;  // side 0
  Ref<XmMethodParamObject> result;   // side 1
  BmUrl serviceUrl;
  // The form of the operations: the loaded data-service library's when
  // left null before PrepareLdsCall.
  const XmForm* serviceForm = nullptr;
  BmStr operation;
  uint8_t toDataService = 0;  // the path contains "/LdsService"
  uint8_t compressLarge = 0;  // compress a body longer than 1024 bytes
  uint8_t keepAlive = 1;
  uint8_t rawReply = 0;  // the caller reads reply itself
  Ref<BmBlock> body;     // the request text
  NameValueList replyHeaders;
  Ref<TFile> reply;  // the reply body as a memory stream
};

// Copies the URL, binds both objects to the METHOD operation_name of the
// service form and makes the empty body the request's output. 0; 3 when
// the form has no METHOD of that name (or no form is loaded); a binding
// status.
[[nodiscard]] int PrepareLdsCall(LdsCall* call, const BmUrl& service_url,
                                 const BmStr& operation_name);
// Writes the request when the caller did not (3 for one started and not
// finished), posts it and, unless rawReply, reads the results up to the
// end or a STREAM-ACCESS result. "Invalid response message name" when the
// reply answers another operation; a failed read drops the reply stream.
[[nodiscard]] int PostLdsCall(LdsCall* call);
// Closes the reply and frees everything the record holds.
void DestroyLdsCall(LdsCall* call);
