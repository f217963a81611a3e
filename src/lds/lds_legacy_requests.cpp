/*
 * Talks to the server in a line-based protocol over HTTP POST: "Name: value" lines, an empty line,
 * then optional data, in both directions. The LdsLegacy functions each build a block with their
 * action and pass it to SendLdsLegacyRequest, which sends it, parses the reply's lines and turns
 * the Result line into a status. On success the reply's data, if asked for, is handed over as a
 * file placed just after those lines. Callers must close or pass on that file.
 */
#include "lds/lds_legacy_requests.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "app/global_switches.h"
#include "app/lds_client_state.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "documents/document_hooks.h"
#include "host/unique_id.h"
#include "lds/lds_client_call.h"
#include "net/bm_http_client.h"
#include "storage/url_checks.h"
#include "util/url_scheme_table.h"

namespace {

// The name has to bring its own colon; only the line end is added.
void Line(BmBlock* block, const char* name, const BmStr& value) {
  uint64_t count = 0;
  (void)block->Write(name, std::strlen(name), &count);  // a failure stays in block->status
  (void)block->Write(value.Text(), value.length, &count);
  (void)block->Write("\r\n", 2, &count);
}

void Text(BmBlock* block, const char* text) {
  uint64_t count = 0;
  (void)block->Write(text, std::strlen(text), &count);
}

// The answers compared are ASCII words; UTF-8 folding is the fallback.
bool SameNoCase(const char* a, const char* b) {
  return strcasecmp(a, b) == 0 || (Utf8Mode && Utf8EqualNoCase(a, b));
}

// Every request goes to the same address; the action and the document's URL travel in the body.
// Only the random trans_id in the query differs between requests.
BmUrl LegacyUrl() {
  BmUrl url;
  url.scheme = BmStr::FromText(LdsHttps ? "https" : "http");
  url.host = GetLdsServerAddress();
  url.path = BmStr::FromText("/tarvo");
  url.query =
      BmStr::FromText(("trans_id=" + std::to_string(RandomInRangeCoarse(0, 1000000))).c_str());
  return url;
}

// The cause is read before RaiseError, which makes a new error the current one.
int Incompatible(int status) {
  const BmStr cause = GetFailureText(status);
  return RaiseError(StrConcatText("Incompatible local server.\n", cause));
}

// Yields 0 for "ok", 17 for "UrlLocked" and an error for other or missing results. A UserDocUrl
// line is taken up before the result is judged; one that doesn't parse is ignored, as it has no
// bearing on the request's outcome.
int ReadResult(const NameValueList& lines) {
  if (const char* user = lines.GetValue("UserDocUrl"); user != nullptr && *user != 0) {
    BmUrl url;
    if (url.Parse(user, BmUrl::Empty()) == 0) {
      (void)SetLdsUserObjectUrlOnce(url);  // the first login's object stays
    }
    ClearThreadError();
  }
  const char* result = lines.GetValue("Result");
  if (result != nullptr && SameNoCase(result, "ok")) return 0;
  if (result != nullptr && SameNoCase(result, "UrlLocked")) return 17;
  return RaiseError("Invalid server response");
}

// Sends and closes the answer's data.
int SendAndClose(const BmBlock& block) {
  NameValueList lines;
  TFile* data = nullptr;
  if (int status = SendLdsLegacyRequest(block, &lines, &data, nullptr)) return status;
  (void)data->Close();  // nothing of it is read; closing gives the stream back
  return 0;
}

// Has to be the first write to the block, so that the Action line leads the request.
void Request(BmBlock* block, const char* action) {
  Line(block, "Action: ", BmStr::FromText(action));
}

}  // namespace

int SendLdsLegacyRequest(const BmBlock& block, NameValueList* lines, TFile** data,
                         UrlResourceInfo* info) {
  // The builders ignore the status of their writes; this one test catches any of those failures
  // before a truncated request goes out.
  if (block.status != 0) return block.status;
  DelayLdsRequest();
  const BmUrl url = LegacyUrl();
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("POST"), url)) return status;
  client.ldsClient = 1;
  client.useProxy = 0;
  client.useSystemStack = 0;
  client.compressAlways = LdsForceCompress ? 1 : 0;
  // The client gets only a pointer and a length, so the block must stay alive and unchanged until
  // SendRequest returns.
  client.body = block.data;
  client.bodyLength = block.size;
  OfferLdsCredentials(url);
  if (int status = client.SendRequest()) return status;
  BmBlock& bytes = client.replyBody;
  // The reader takes over the reply's buffer. The client's block is emptied right after, so that
  // the same memory is not freed twice.
  Ref<TFile> reply = Ref<TFile>::Adopt(new TReadBufFile(bytes.data, bytes.size, true));
  bytes.data = nullptr;
  bytes.size = bytes.capacity = 0;
  if (info != nullptr) {
    const char* type = client.responseHeaders.GetValue("Content-Type");
    info->contentType = BmStr::FromText(type != nullptr ? type : "");
    info->url = url;
  }
  // Reading the lines moves the file on to the data, so the same file can serve as the caller's
  // data stream. A reply that can't be read this way, or has no lines at all, is reported as an
  // incompatible server.
  if (int status = lines->ReadHeaders(reply.get(), false, false)) return Incompatible(status);
  if (lines->pairs.count == 0) return Incompatible(13);
  if (int status = ReadResult(*lines)) return status;
  // Ownership passes to the caller only on success. On the error returns above, or with a null
  // data, the Ref releases the file.
  if (data != nullptr) *data = reply.Detach();
  return 0;
}

int LdsLegacyGetUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                    UrlResourceInfo* info) {
  BmBlock block;
  Request(&block, "GetUrl");
  Line(&block, "Url: ", url.ToText());
  Line(&block, "SessionID: ", BmStr::FromText("0"));
  if (options.lock) Line(&block, "Lock: ", BmStr::FromText("1"));
  // The empty line ends the header lines; what follows it is data.
  Text(&block, "\r\n");
  NameValueList lines;
  if (int status = SendLdsLegacyRequest(block, &lines, out, info)) return status;
  if (options.lock && info != nullptr) {
    if (const char* locked = lines.GetValue("AlreadyLocked")) {
      // An empty value, "1" or "true" means that someone else holds the lock. The load still
      // succeeds then: the caller learns of it only through lockFailed and lockerLogin, and a
      // value such as "0" leaves both untouched.
      if (*locked == 0 || std::strcmp(locked, "1") == 0 || strcasecmp(locked, "true") == 0) {
        info->lockFailed = 1;
        const char* locker = lines.GetValue("Locker");
        info->lockerLogin = BmStr::FromText(locker != nullptr ? locker : "");
      }
    }
  }
  // SendLdsLegacyRequest has put the address of the request itself here; the caller expects the
  // document's URL.
  if (info != nullptr) info->url = url;
  return 0;
}

int LdsLegacyPutUrl(const BmUrl& url, TFile* stream) {
  BmBlock block;
  Request(&block, "PutUrl");
  Line(&block, "Url: ", url.ToText());
  Line(&block, "SessionID: ", BmStr::FromText("0"));
  Text(&block, "\r\n");
  // The content follows the empty line in the same block, so the whole document is held in memory
  // until it is sent.
  if (int status = stream->ReadAllTo(&block)) return status;
  return SendAndClose(block);
}

int LdsLegacyDeleteUrl(const BmUrl& url, uint8_t strict) {
  BmBlock block;
  Request(&block, "DeleteUrl");
  Line(&block, "Url:", url.ToText());
  Line(&block, "SessionID: ", BmStr::FromText("0"));
  Line(&block, "StrictDelete: ", BmStr::FromText(strict ? "1" : "0"));
  Text(&block, "\r\n");
  return SendAndClose(block);
}

// Best effort: the answer is 0 even if the request fails, and a URL that isn't remote causes no
// request.
int LdsLegacyUnlockUrl(const BmUrl& url) {
  if (!UrlIsRemote(url)) return 0;
  BmBlock block;
  Request(&block, "UnlockUrl");
  Line(&block, "Url:", url.ToText());
  Line(&block, "SessionID: ", BmStr::FromText("0"));
  Text(&block, "\r\n");
  (void)SendAndClose(block);  // the lock expires with the server's session anyway
  ClearThreadError();
  return 0;
}

// Sends the text as the request's data and reads the answer by its RetDataType line: missing or
// empty gives undefined, "string" gives the text, and another type returns 3 with out left
// unchanged.
int LdsLegacyEval(const BmStr& text, BmVariant* out) {
  BmBlock block;
  Request(&block, "Eval");
  Line(&block, "SessionID: ", BmStr::FromText("0"));
  Text(&block, "\r\n");
  uint64_t count = 0;
  (void)block.Write(text.Text(), text.length, &count);
  NameValueList lines;
  TFile* data = nullptr;
  if (int status = SendLdsLegacyRequest(block, &lines, &data, nullptr)) return status;
  BmStr value;
  // The status is kept until the file is closed, so the stream is given back even when reading
  // fails.
  const int read = data->ReadAllToStr(&value, false);
  (void)data->Close();  // gives the stream back
  if (read != 0) return read;
  const char* type = lines.GetValue("RetDataType");
  if (type == nullptr || *type == 0) {
    out->SetUndefined();
    return 0;
  }
  if (std::strcmp(type, "string") != 0) return 3;
  out->SetString(std::move(value));
  return 0;
}

// The request is sent exactly as given, so it must already contain its header lines and the empty
// line after them. The reply's lines go to the caller, and its data is dropped.
int SendLdsLegacyText(const BmStr& request, NameValueList* reply) {
  BmBlock block;
  uint64_t count = 0;
  (void)block.Write(request.Text(), request.length, &count);
  TFile* data = nullptr;
  if (int status = SendLdsLegacyRequest(block, reply, &data, nullptr)) return status;
  (void)data->Close();  // gives the stream back
  return 0;
}
