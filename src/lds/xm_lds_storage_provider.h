// XmLdsStorageProvider: in client mode the provider of the URLs the remote
// data server serves. Each document and large-field operation is one call
// of the data service; the URL routines, the remote document creation and
// the replication pulls are single calls too. With the legacy protocol on,
// the document operations refuse ("New object model requires LDS v2
// protocol") before any request and the URL routines use the legacy text
// requests.
//
// Stateless: one process-wide instance, called on any thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/date_time.h"
#include "storage/xm_storage_provider.h"
#include "util/bm_url.h"

class TFile;
class XmElem;
struct UrlLoadOptions;
struct UrlResourceInfo;

class XmLdsStorageProvider : public XmStorageProvider {
 public:
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
};

XmLdsStorageProvider& LdsStorageProvider();

[[nodiscard]] int LdsLoadRemoteUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                   UrlResourceInfo* info);
[[nodiscard]] int LdsPutRemoteUrl(const BmUrl& url, TFile* stream);
// 3 at once under the legacy protocol (its own delete is used then).
[[nodiscard]] int LdsDeleteRemoteUrl(const BmUrl& url);
void LdsUnlockRemoteUrl(const BmUrl& url);
// A new object document made by the server, read into doc (a fresh
// document, as the document list hands to providers). Not called yet:
// OpenNewObjectDoc of a remote database still numbers its documents here.
[[nodiscard]] int RunCreateDoc(const BmStr& object_type, bool assign_id, XmDoc* doc);
// The objects changed (deleted: deleted) since date: the root of a
// "/qa_replica_objects.xmd" document, one reference.
[[nodiscard]] int LdsGetModObjects(bool deleted, bool has_date, const DateTime& date, XmElem** out);
