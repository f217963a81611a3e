#include "clientapi/client_doc_save.h"

#include <mutex>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "clientapi/desktop_protocol.h"
#include "documents/doc_list.h"
#include "documents/document_hooks.h"
#include "documents/large_field_binding.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "web/kv_trans.h"

namespace {

// One client save of a document that is not an object document at a time,
// whichever protocol it came by.
std::recursive_mutex& ClientSaveLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Puts doc in the place of the first open, loaded document of its URL
// unless that one is a catalog's or a document list's; true when the list
// took doc's reference.
bool ReplaceSharedCopy(XmDoc* doc) {
  DocList& list = CurrentDocList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  for (uint64_t i = 0; i < list.docs.count; ++i) {
    XmDoc* old = list.docs.data[i];
    if (old->Loading || !old->Url.Equals(doc->Url)) continue;
    if (old->Form != nullptr && old->Form->catalog) return false;
    list.docs.data[i] = doc;
    doc->Listed = 1;
    old->Listed = 0;
    if (XmApplication* app = GetCurrentApplication()) app->ReplaceDbDoc(old, doc);
    old->Release();
    return true;
  }
  return false;
}

int SaveUnderLock(XmDoc* doc, const BmUrl& url) {
  if (IsObjectDocUrl(url)) return SaveDoc(doc);
  std::lock_guard<std::recursive_mutex> guard(ClientSaveLock());
  return SaveDoc(doc);
}

}  // namespace

void WriteClientActionLine(KvTrans* trans, const char* action, const BmUrl& url,
                           const BmStr& form_url, bool with_address) {
  BmStr line = StrConcatText(action, BmStr::FromText("\t"));
  line = StrConcat(line, url.ToText());
  line = StrConcat(line, BmStr::FromText("\t"));
  line = StrConcat(line, form_url);
  line = StrConcat(line, BmStr::FromText("\t"));
  line = StrConcat(line, trans->authLogin);
  if (with_address) {
    line = StrConcat(line, BmStr::FromText("\t"));
    line = StrConcat(line, FormatIPv4(trans->remoteAddress));
  }
  WriteLogLine("actions", line.Text(), 0);
}

int SaveClientDoc(KvTrans* trans, XmDoc* doc, const BmUrl& url, bool with_address, bool* listed) {
  *listed = false;
  // A posted document may name only large fields of its own (or a lost one
  // its stored copy names): another document's, or an id no field has yet,
  // is refused as a store of that field would be.
  if (XmStorageProvider* provider = IsObjectDocUrl(url) ? GetDocStorageProvider(url) : nullptr) {
    const int status = CheckDocOwnsLargeFields(doc, provider, false, nullptr);
    if (status == 4) return trans->SendForbidden();
    if (status != 0) return status;
  }
  if (int status = SaveUnderLock(doc, url)) {
    BmStr line = StrConcatText("Unable to save document ", url.ToText());
    line = StrConcat(line, BmStr::FromText(". "));
    line = StrConcat(line, GetFailureText(status));
    WriteLogLine("tarvo", line.Text(), 0);
    return status;
  }
  if (!IsObjectDocUrl(url)) *listed = ReplaceSharedCopy(doc);
  if (doc->Form != nullptr) {
    WriteClientActionLine(trans, "SAVE", doc->Url, doc->Form->url.ToText(), with_address);
  }
  return 0;
}
