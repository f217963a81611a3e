// GetUrl, PutUrl and DeleteUrl of the desktop protocol: content by URL
// under the data service's URL locks, the application's read and write
// checks and its list of open documents.
#include <string.h>

#include <memory>

#include "app/caller_access.h"
#include "base/raise_error.h"
#include "clientapi/client_doc_save.h"
#include "clientapi/desktop_protocol.h"
#include "clientapi/lds_session.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

namespace {

constexpr uint64_t kCopyPiece = 65536;

// A lock held by another session is an ordinary 200 answer with "Result: UrlLocked", not an error
// status, so the caller's return value is 0 once it has been written.
int ReplyUrlLocked(KvTrans* trans) {
  if (int status = DesktopBeginReply(trans, "UrlLocked")) return status;
  return DesktopEndLines(trans);
}

int ReplyOk(KvTrans* trans) {
  if (int status = DesktopBeginReply(trans, "ok")) return status;
  return DesktopEndLines(trans);
}

}  // namespace

int CopyUrlContent(KvTrans* trans, TFile* stream) {
  uint64_t size = 0;
  // Needs both the single-body mode and a stream that can tell its size; if either is lacking, the
  // piecewise loop below does the copy.
  if (trans->respWriteMode == 2 && stream->GetStreamSize(&size) == 0) {
    BmBlock* body = trans->respBody.get();
    const uint64_t start = body->size;
    // The body already holds the reply lines, so the content goes behind them: with 120 bytes
    // present and a stream of 1000, the body grows to 1120 and bytes 120 to 1119 are filled.
    // body->data is read after the growth because resizing may move the buffer.
    if (int status = body->SetSize(start + size)) return status;
    // If the stream yields less than it announced or fails, the body is cut back to its old
    // length, so no unfilled bytes stay in it.
    if (int status = stream->ReadExact(body->data + start, size)) {
      (void)body->SetSize(start);
      return status;
    }
    return 0;
  }
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!piece) return 5;
  for (;;) {
    uint64_t count = 0;
    const int status = stream->Read(piece.get(), kCopyPiece, &count);
    // Status 7 and a successful read of zero bytes both mean the end of the stream. With full
    // reads, 150000 bytes go out as 65536, 65536 and 18928.
    if (status == 7 || (status == 0 && count == 0)) return 0;
    if (status != 0) return status;
    if (int status = trans->WriteResp(piece.get(), count)) return status;
  }
}

int CheckUrlWriteStep(KvTrans* trans, const BmUrl& url, bool deleting) {
  if (!trans->CheckWriteAccess(url, nullptr, deleting)) return trans->SendForbidden();
  return 0;
}

namespace {

// Stores an XML body as a document and not as raw bytes. The body is loaded first, because the
// write check here is given the document itself.
int PutDocument(KvTrans* trans, const NameValueList& lines, const BmUrl& url) {
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, trans->bodyStream, DocOpenParams(), DocLoadOptions(), &doc)) {
    return status;
  }
  bool listed = false;
  int status = 0;
  if (!trans->CheckWriteAccess(url, doc, false)) {
    status = trans->SendForbidden();
  } else {
    doc->WriteDocInfo = DesktopFlag(lines, "WriteDocInfo") ? 1 : 0;
    status = doc->ReloadLastSavedData();
    if (status == 0) status = SaveClientDoc(trans, doc, url, true, &listed);
    if (status == 0) status = ReplyOk(trans);
  }
  // Once the document has been reported as listed, the reference is no longer this function's to
  // drop. On a refusal or an early failure listed is still false and the document is released.
  if (!listed) doc->Release();
  return status;
}

}  // namespace

int DesktopGetUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session) {
  BmUrl url;
  if (int status = DesktopParseUrl(lines, true, &url)) return status;
  const bool lock = DesktopFlag(lines, "Lock");
  if (lock && session == nullptr) return 3;
  if (int status = trans->CheckUrlReadAccess(url)) return status;
  // Compression and content type must be settled before DesktopBeginReply sends the head.
  if (ReadBoolSetting("LDS-FORCE-COMPRESS", false) || DesktopFlag(lines, "Compress")) {
    if (int status = trans->EnableDeflate()) return status;
  }
  const BmStr content_type = url.GetStdContentType();
  if (!content_type.IsEmpty()) trans->respContentType = content_type;
  TFile* stream = nullptr;
  // Loading comes before the reply starts, so a URL that cannot be loaded gives an error status
  // and not a 200 head without content.
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  int status = DesktopBeginReply(trans, "ok");
  BmStr locker;
  // Failing to get the lock does not stop the transfer: the client receives the content together
  // with "AlreadyLocked", and "Locker" when the holder's name is known.
  if (status == 0 && lock && !LockUrlForLdsSession(session, url, &locker)) {
    status = trans->WriteReplyLine("AlreadyLocked", "1");
    if (status == 0 && !locker.IsEmpty()) status = trans->WriteReplyLine("Locker", locker.Text());
  }
  if (status == 0) status = DesktopWriteUserDocUrl(trans);
  if (status == 0) status = DesktopEndLines(trans);
  if (status == 0) status = CopyUrlContent(trans, stream);
  // The stream is closed on success and failure alike; an earlier error takes precedence over one
  // from closing.
  const int closed = stream->Close();
  return status != 0 ? status : closed;
}

int DesktopPutUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session) {
  BmUrl url;
  if (int status = DesktopParseUrl(lines, true, &url)) return status;
  // The caller's write rule, before any byte of the body is read.
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  BmStr locker;
  if (FindUrlLockOwner(session, url, &locker)) return ReplyUrlLocked(trans);
  const BmStr& path = url.path;
  // The length test keeps the pointer from going before the start of a short path. The comparison
  // is case-sensitive: "/a/b.xml" is stored as a document, "/a/b.XML" as plain bytes.
  if (path.length >= 4 && strcmp(path.Text() + path.length - 4, ".xml") == 0) {
    return PutDocument(trans, lines, url);
  }
  if (int status = CheckUrlWriteStep(trans, url, false)) return status;
  if (int status = url.Put(trans->bodyStream, 0, 0)) return status;
  return ReplyOk(trans);
}

// The access checks come before the lock lookup, so a caller who may not delete is not told
// whether the URL is locked.
int DesktopDeleteUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session) {
  BmUrl url;
  if (int status = DesktopParseUrl(lines, true, &url)) return status;
  if (int status = CheckCallerMayWriteUrl(url)) return status;
  // The handler is told that this is a deletion, not a save.
  if (int status = CheckUrlWriteStep(trans, url, true)) return status;
  BmStr locker;
  if (FindUrlLockOwner(session, url, &locker)) return ReplyUrlLocked(trans);
  // Deleting is a Put without a stream. The action line below is written only after it has
  // succeeded.
  if (int status = url.Put(nullptr, DesktopFlag(lines, "StrictDelete") ? 1 : 0, 0)) return status;
  WriteClientActionLine(trans, "DELETE", url, BmStr(), true);
  return ReplyOk(trans);
}
