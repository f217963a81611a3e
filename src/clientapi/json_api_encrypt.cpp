// std_encrypt: the server's standard text encryption for a client. The
// text arrives in the query, so its path is kept out of the logs
// (InstallJsonClientApi).
#include "base/bm_block.h"
#include "clientapi/json_api_actions.h"
#include "scriptlib/json_writer.h"
#include "util/text_scrambler.h"
#include "web/kv_trans.h"

int JsonApiStdEncrypt(KvTrans* trans) {
  if (int status = JsonApiBeginReply(trans)) return status;
  trans->useJsonFault = true;
  BmStr text;
  if (int status = JsonApiQueryParam(trans, "text", &text)) return status;
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText("application/json");
  trans->SetRespHeader("Cache-Control", "no-cache");
  if (int status = trans->WriteRespHeaders(false)) return status;
  BmBlock body;
  body.AssignStr(BmStr::FromText("{\"encrypted_text\":"));
  WriteJsonString(ScrambleToText(text), &body);
  uint64_t count = 0;
  if (int status = body.Write("}", 1, &count)) return status;
  if (body.status != 0) return body.status;
  return trans->WriteResp(body.data, body.size);
}
