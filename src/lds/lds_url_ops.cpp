/*
 * Answers the data service's requests to load, store, delete and unlock the content behind a URL.
 * A load passes through LdsLoadWithOptionalLock into SendUrl, which opens the content once and
 * hands the same LoadedUrl to one of three writers. A store runs its checks, takes the Data stream
 * from the request and gives it to LdsStoreUrlData, along with a callback that reads the rest of
 * the request. Functions return 0 on success and pass a failing status up at once, so the order of
 * steps decides what has already happened when one fails.
 */
#include "lds/lds_url_ops.h"

#include <cstring>

#include "app/caller_access.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "clientapi/desktop_protocol.h"
#include "clientapi/lds_session.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/xm_doc.h"
#include "forms/form_settings.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_service.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"

namespace {

// Has no destructor that ends the stream: SendUrl closes it after whichever writer ran.
struct LoadedUrl {
  TFile* stream = nullptr;  // ended with Close
  uint64_t size = 0;
  BmStr contentType;
};

int OpenForLoad(const BmUrl& url, LoadedUrl* loaded) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  // Stored before the size is asked for, so that SendUrl still finds the stream and closes it when
  // GetStreamSize fails.
  loaded->stream = stream;
  loaded->contentType = url.GetStdContentType();
  return stream->GetStreamSize(&loaded->size);
}

// The parameters go out in a fixed order: lock outcome, a Data parameter that only refers to the
// external part, then the part's head with type and size, then the bytes themselves.
int SendMultipart(const LdsOpCall& call, const LoadedUrl& loaded, bool lock_failed,
                  const BmStr& locker) {
  XmMethodParamObject* result = call.result;
  result->multipart = 1;
  result->directWriting = 1;
  if (int status = result->BeginWriting()) return status;
  if (lock_failed) {
    BmVariant value;
    value.SetBool(true);
    if (int status = SetLdsResult(result, "LockFailed", value)) return status;
    value.SetString(locker);
    if (int status = SetLdsResult(result, "OtherLockerLogin", value)) return status;
  }
  const BmStr data = BmStr::FromText("Data");
  if (int status = result->WriteExternalParamRef(data)) return status;
  if (int status = result->WriteExternalParts(data, loaded.contentType, true, loaded.size)) {
    return status;
  }
  // The bytes have nowhere to go without the external output, so its absence ends the answer with
  // 3 instead of a null dereference.
  if (result->externalOutput == nullptr) return 3;
  if (int status = loaded.stream->ReadAllTo(result->externalOutput)) return status;
  return result->FinishWriting();
}

// Encodes the whole content into memory before the Data element is opened, so an encoding failure
// leaves no half-written element behind.
int SendBase64(const LdsOpCall& call, const LoadedUrl& loaded) {
  XmMethodParamObject* result = call.result;
  result->directWriting = 1;
  if (int status = result->BeginWriting()) return status;
  BmBlock text;
  if (int status = loaded.stream->EncodeBase64To(&text, true)) return status;
  if (int status = result->BeginParamElement(BmStr::FromText("Data"))) return status;
  if (result->output) {
    uint64_t count = 0;
    if (int status = result->output->Write(text.data, text.size, &count)) return status;
  }
  if (int status = result->EndParamElement()) return status;
  return result->FinishWriting();
}

int SendRaw(KvTrans* trans, const LoadedUrl& loaded) {
  if (int status = LdsBeginRawAnswer(trans, loaded.size, loaded.contentType)) return status;
  return CopyUrlContent(trans, loaded.stream);
}

int SendUrl(const LdsOpCall& call, const BmUrl& url, bool lock_failed, const BmStr& locker) {
  bool binary = false;
  bool multipart = false;
  // Both flags are read before the URL is opened, so a malformed one fails with nothing to close.
  if (int status = ReadLdsBool(call.request, "UseBinaryResponse", &binary)) return status;
  if (int status = ReadLdsBool(call.request, "UseMultipartResponse", &multipart)) return status;
  LoadedUrl loaded;
  int status = OpenForLoad(url, &loaded);
  if (status == 0) {
    // Multipart wins when both flags are set, and with neither the content goes out as Base64.
    if (multipart) {
      status = SendMultipart(call, loaded, lock_failed, locker);
    } else if (!binary) {
      status = SendBase64(call, loaded);
    } else {
      status = SendRaw(call.trans, loaded);
    }
  }
  // Runs after failures too, including one in OpenForLoad once the stream existed. A close error
  // is reported only when everything before it succeeded, so it never hides the first failure.
  if (loaded.stream) {
    const int closed = loaded.stream->Close();
    if (status == 0) status = closed;
  }
  return status;
}

// Carries the upload and its end check through the untyped context pointer of
// ReplaceFileAtomically.
struct StoreFill {
  TFile* data;
  LdsDataEndCheck endCheck;
  void* endContext;
};

// The end check runs inside the fill callback, after the last byte is copied. Its failure is
// therefore the callback's failure, and the replacement does not go ahead.
int FillFromUpload(void* context, TFile* out) {
  const auto* fill = static_cast<const StoreFill*>(context);
  if (int status = fill->data->ReadAllTo(out)) return status;
  return fill->endCheck != nullptr ? fill->endCheck(fill->endContext) : 0;
}

int WriteToFile(const BmStr& path, const StoreFill& fill) {
  BmStr parent;
  if (int status = GetParentDirOf(path, &parent)) return status;
  // An empty parent means the path names no folder, so there is nothing to create.
  if (!parent.IsEmpty()) {
    if (int status = MakeDirectoryChain(parent)) return status;
  }
  // The callback takes a non-const void pointer, hence a local copy of the const argument; it
  // lives until ReplaceFileAtomically returns.
  StoreFill context = fill;
  return ReplaceFileAtomically(path, &FillFromUpload, &context);
}

// The rest of a PutUrl request after its Data part: the part's end and
// the request's closing delimiter. A request cut inside the part has no
// delimiter left to find.
int ReadPutUrlRest(void* context) {
  auto* request = static_cast<XmMethodParamObject*>(context);
  if (int status = request->ReadNextParamFinish()) return status;
  return ReadLdsToEnd(request);
}

}  // namespace

int LdsStoreUrlData(const BmUrl& url, TFile* data, LdsDataEndCheck end_check, void* end_context) {
  BmStr path;
  if (!ObjectModel && url.ToFilePath(&path) == 0) {
    return WriteToFile(path, StoreFill{data, end_check, end_context});
  }
  ClearThreadError();  // a URL without a file path goes to its scheme
  // On this path the scheme has taken the data before end_check runs, so a failing check is
  // reported but does not undo the Put.
  if (int status = url.Put(data, 0, 0)) return status;
  return end_check != nullptr ? end_check(end_context) : 0;
}

int LdsBeginRawAnswer(KvTrans* trans, uint64_t size, const BmStr& content_type) {
  // Asked first because it can refuse: the response fields are then still untouched. The headers
  // are written last, once status, length and type are all set.
  if (int status = trans->SetRespWriteMode(0)) return status;
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->hasContentLength = true;
  trans->respContentLength = size;
  trans->respContentType =
      content_type.IsEmpty() ? BmStr::FromText("application/binary") : content_type;
  return trans->WriteRespHeaders(false);
}

int LdsLoadUrl(const LdsOpCall& call) {
  // The lock counts as failed only if the caller asked for one and did not get it; a plain load
  // passes false.
  return LdsLoadWithOptionalLock(
      call, [](const LdsOpCall& c, const BmUrl& url, bool try_lock, bool locked,
               const BmStr& locker) { return SendUrl(c, url, try_lock && !locked, locker); });
}

int LdsPutUrl(const LdsOpCall& call) {
  BmUrl url;
  if (int status = ReadLdsUrl(call.request, "Url", &url)) return status;
  // Permission, a lock held on the URL and the write step are all settled before the Data part is
  // opened, so a refused request stores nothing.
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  if (call.session != nullptr) {
    BmStr locker;
    if (FindUrlLockOwner(call.session, url, &locker)) return ReportUrlLocked(url, locker);
  }
  if (int status = CheckUrlWriteStep(call.trans, url, false)) return status;
  TFile* data = nullptr;
  if (int status = call.request->GetBinaryParam(BmStr::FromText("Data"), &data)) return status;
  // Takes over the reference from GetBinaryParam, so the stream is released on each return below,
  // while data stays usable as a plain pointer.
  Ref<TFile> stream = Ref<TFile>::Adopt(data);
  if (int status = LdsStoreUrlData(url, data, &ReadPutUrlRest, call.request)) return status;
  // Reached only when the store and the read of the request's remainder both succeeded, so an
  // empty result means the upload was complete.
  return call.result->WriteParams();
}

int LdsDeleteUrl(const LdsOpCall& call) {
  BmUrl url;
  if (int status = ReadLdsUrl(call.request, "Url", &url)) return status;
  const char* scheme = url.scheme.Text();
  // The comparison is exact and case-sensitive, and it comes before the access checks: other
  // schemes are refused whatever the caller's rights.
  if (strcmp(scheme, "x-local") != 0 && strcmp(scheme, "x-db-obj") != 0) {
    return RaiseError("Url schema not allowed");
  }
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  if (int status = CheckUrlWriteStep(call.trans, url, true)) return status;
  // Put with a null stream is the delete.
  if (int status = url.Put(nullptr, 0, 0)) return status;
  return call.result->WriteParams();
}

int LdsUnlockUrl(const LdsOpCall& call) {
  // Locks belong to a session, so without one there is no owner to unlock for.
  if (call.session == nullptr) return 3;
  BmUrl url;
  if (int status = ReadLdsUrl(call.request, "Url", &url)) return status;
  if (int status = UnlockUrlForLdsSession(call.session, url)) return status;
  return call.result->WriteParams();
}
