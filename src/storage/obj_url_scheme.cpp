// The "x-db-obj" scheme: object documents as XML text.
#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "documents/doc_load_options.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "forms/xm_form.h"
#include "storage/db_url_schemes.h"
#include "storage/storage_provider_lookup.h"
#include "util/xml_writer.h"

// Lets the provider load a temporary document and writes that document out as XML, so the text is
// produced anew on each load.
int LoadObjSchemeUrl(const BmUrl& url, const UrlLoadOptions& /*options*/, TFile** out,
                     UrlResourceInfo* info) {
  XmStorageProvider* provider = GetUrlStorageProvider(url);
  if (provider == nullptr) return kStatusNotSupported;
  XmDoc* doc = XmDoc::New();
  if (doc == nullptr) return kStatusOutOfMemory;
  // Set before LoadDoc, which gets no separate URL and can learn the address only from the
  // document.
  doc->Url = url;
  BmBlock block;
  int status = provider->LoadDoc(doc, DocLoadOptions());
  if (status == 0) {
    XmlWriteOptions write;
    if (doc->Form != nullptr) write.FormUrl = doc->Form->url;
    // The hook is optional; without it the XML is written without indentation.
    auto* tabs = GetSaveHooks().xml_export_tabs;
    write.Indent = tabs != nullptr && tabs();
    status = doc->WriteXml(&block, write);
  }
  // Released on success and failure alike, before the status is looked at. The block already holds
  // the finished text.
  doc->Release();
  if (status != 0) return status;
  *out = StreamOverBlock(&block);
  SetLoadResult(url, info);
  return 0;
}

// Refuses saves and deletions alike, since a null stream is not looked at.
int PutObjSchemeUrl(const BmUrl& url, TFile* /*stream*/, uint8_t /*strict_delete*/,
                    uint8_t /*write_async*/) {
  BmStr message = StrConcatText("Direct modification of '", url.scheme);
  return RaiseError(StrConcat(message, BmStr::FromText("' url is not supported.")));
}
