// Registration of explicit catalogs in their database.
#include <string_view>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "documents/document_hooks.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "storage/catalog_kinds.h"
#include "storage/store_hook_call.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

namespace {

// The block file of a catalog: the given URL with ".xml" turned into
// ".xdb", or x-local://<db>/catalogs/<name> with ".xml" for single-xml
// storage (which the block file refuses) and ".xdb" otherwise.
BmUrl BlockFileUrl(const XmDb& db, const XmForm& form, const BmUrl& given) {
  BmUrl url;
  if (!given.scheme.IsEmpty()) {
    url = given;
    // "/data/list.xml" becomes "/data/list.xdb"; a path with another ending is taken as given.
    if (url.path.EndsWith(".xml")) url.path = url.path.ReplaceSuffix(".xml", ".xdb");
    return url;
  }
  url.scheme.AssignText("x-local");
  url.host = db.name;
  const char* extension = form.storageType == kStorageSingleXml ? ".xml" : ".xdb";
  url.path = StrConcat(StrConcatText("/catalogs/", MemberNameTable().GetName(form.topElem->name)),
                       BmStr::FromText(extension));
  return url;
}

// The hook's "RegisterCatalog" answers whether the new catalog needs a
// rebuild: exactly 1 says so.
int AskHookForRebuild(const XmDbSpec& spec, XmCatalog* catalog) {
  const HookArg arg{HookObject(catalog)};
  BmVariant answer;
  if (int status =
          CallStoreHookFunction(spec, kHookRegisterCatalog, &arg, 1, kHookRunValue, &answer)) {
    return status;
  }
  int64_t value = 0;
  const int status = answer.ToInt64(&value);
  // Released before the status is looked at, so an answer that is an object and not a number is
  // not leaked.
  ReleaseValueObject(answer);
  if (status != 0) return status;
  catalog->needsRebuild = value == 1;
  return 0;
}

}  // namespace

// Compares name atoms and takes no lock itself. RegisterCatalog calls it with registerLock held.
XmCatalog* XmDb::FindCatalog(uint64_t name_atom) const {
  const uint64_t n = catalogs.Count();
  for (uint64_t i = 0; i < n; ++i) {
    XmCatalog* catalog = catalogs.At(i);
    if (catalog->name == name_atom) return catalog;
  }
  return nullptr;
}

// On failure the caller still holds its reference to the catalog and must release it.
int XmDb::ListCatalog(XmCatalog* catalog) {
  std::unique_lock<std::shared_mutex> guard(catalogListLock);
  // This Append answers true for success, unlike the one of TArray, where 0 means success.
  if (catalogs.Append(catalog)) return 0;
  // The error text needs no list access, so other threads need not wait while it is built and
  // raised.
  guard.unlock();
  // An unlisted catalog would never see a save nor be committed at stop.
  return RaiseError(
      StrConcat(StrConcat(StrConcat(StrConcatText("Unable to register catalog ",
                                                  MemberNameTable().GetName(catalog->name)),
                                    StrConcatText(": the catalog list of database ", name)),
                          BmStr::FromText(" is full at ")),
                UIntToStr(catalogs.Capacity())));
}

int XmDb::RegisterCatalog(XmForm* form, const BmUrl& url, XmCatalog** out) {
  *out = nullptr;
  if (ObjectModel) return RaiseError("Explicit catalogs are not supported with object model");
  if (form == nullptr || form->topElem == nullptr) return RaiseError("Invalid catalog form");
  // Held from the lookup to the listing, so two threads that register the same form cannot both
  // open its catalog. The second one finds the first one's.
  std::lock_guard<std::mutex> registering(registerLock);
  // A catalog already listed under that name is returned as it is, and the url passed in is
  // ignored.
  if (XmCatalog* listed = FindCatalog(form->topElem->name)) {
    *out = listed;
    return 0;
  }
  XmCatalog* catalog = nullptr;
  int status = 0;
  // The order matters: in client mode a shared database goes to the remote service even when it
  // also has a hook. Only the block file uses a URL; the other two kinds get an empty one.
  if (LdsClientMode() && spec != nullptr && spec->shared) {
    status = OpenCatalogOfKind("lds", this, form, BmUrl(), nullptr, &catalog);
  } else if (spec != nullptr && spec->hookDoc != nullptr) {
    status = OpenCatalogOfKind("hook", this, form, BmUrl(), nullptr, &catalog);
    // The catalog is open but not yet listed, so if the hook's question fails, its creation
    // reference is dropped here and the shared check below returns the status.
    if (status == 0 && (status = AskHookForRebuild(*spec, catalog)) != 0) catalog->Release();
  } else {
    status =
        OpenCatalogOfKind("xdb", this, form, BlockFileUrl(*this, *form, url), nullptr, &catalog);
  }
  if (status != 0) return status;
  if ((status = ListCatalog(catalog)) != 0) {
    // Nobody else knows the unlisted catalog, so it is released and *out stays null.
    catalog->Release();
    return status;
  }
  *out = catalog;
  return 0;
}
