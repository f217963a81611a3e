#include "storage/storage_hooks.h"

#include "elements/object_model_hooks.h"
#include "elements/storage_provider_face.h"
#include "forms/form_source_hooks.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "storage/url_checks.h"
#include "storage/xm_storage_provider.h"

namespace {

XmStorageProviderFace* ProviderFaceOfUrl(const BmUrl& url) { return GetUrlStorageProvider(url); }

int MakeObjectUrl(const BmStr& db_name, const BmStr& type_name, const BmVariant& id, BmUrl* out) {
  MakeObjectDocUrl(out, db_name, type_name, id);
  return 0;
}

int MakeOldStyleUrl(const BmStr& db_name, int64_t id, BmUrl* out) {
  MakeOldStyleObjectUrl(out, db_name, id);
  return 0;
}

}  // namespace

void InstallStorageHooks() {
  GetFormSourceHooks().check_design_db = &CheckUrlDesignDb;
  GetStorageProviderHooks().get_storage_provider = &ProviderFaceOfUrl;
  ObjectModelHooks& object_hooks = GetObjectModelHooks();
  object_hooks.make_object_doc_url = &MakeObjectUrl;
  object_hooks.make_old_style_object_url = &MakeOldStyleUrl;
}
