// URL and identifier conversions of the application script object: old
// style object URLs, object-document URLs, module URLs and catalog names.
// None of them reads or writes a document.
#include <cstring>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "forms/form_settings.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"

namespace {

// Takes a document id and, optionally, a database name, and builds the old-style URL from them. It
// is refused under the object model before the arguments are looked at.
int UrlFromDocId(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) {
  if (ObjectModel) return RaiseError("Old-style object urls are not supported");
  if (args->count < 1) return 16;
  int64_t id = 0;
  if ((*args)[0]->GetInt64(&id) != 0) return 3;
  BmStr db_name;
  if (args->count >= 2) {
    db_name = (*args)[1]->ToStr();
  } else {
    // The default database is used only when the second argument is left out. A name that is
    // passed goes on as given, and the test for an empty name applies to the default alone.
    db_name = GetCurrentApplication()->defaultDbName.Get();
    if (db_name.IsEmpty()) return RaiseError("Default database has not been set.");
  }
  BmUrl url;
  MakeOldStyleObjectUrl(&url, db_name, id);
  return SetTextResult(result, url.ToText());
}

int ObjectDocUrl(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) {
  if (args->count < 3) return 16;
  BmUrl url;
  // The id is passed as a primitive value and not turned into text, unlike the two names before
  // it, so a number and a string stay distinct.
  MakeObjectDocUrl(&url, (*args)[0]->ToStr(), (*args)[1]->ToStr(), (*args)[2]->GetPrimitive());
  return SetTextResult(result, url.ToText());
}

// The type name and id of an object-document URL argument; 3 for another
// scheme or path.
int SplitObjectDocUrl(JsArgList* args, const JsSourcePos& position, BmStr* type, BmVariant* id) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  // Tested before parsing, because ParseObjectDocPath gets only the path and could not tell one
  // scheme from another.
  if (!SchemeIs(url, kObjectDocScheme)) return 3;
  return ParseObjectDocPath(url.path, type, id);
}

// Shares its parsing with ObjectIdFromUrl: both split the whole URL and return one half, so a URL
// with a bad id part fails here as well if the parser rejects it.
int ObjectNameFromUrl(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                      BmVariant* result) {
  BmStr type;
  BmVariant id;
  if (int status = SplitObjectDocUrl(args, position, &type, &id)) return status;
  return SetTextResult(result, type);
}

int ObjectIdFromUrl(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant* result) {
  BmStr type;
  BmVariant id;
  if (int status = SplitObjectDocUrl(args, position, &type, &id)) return status;
  *result = std::move(id);
  return 0;
}

// The way back from UrlFromDocId: it reads the id out of an old-style URL. There is no object
// model test here, so such URLs can still be read where they can no longer be made.
int DocIdFromUrl(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                 BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  int64_t id = 0;
  if (int status = ReadOldStyleObjectDocId(url, &id)) return status;
  result->SetInteger(id);
  return 0;
}

// The module name is the part of an x-app path between the leading slash and the first underscore:
// /crm_view.xml gives crm.
int ModuleNameFromUrl(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  if (!SchemeIs(url, "x-app")) return RaiseError("Invalid url schema");
  const BmStr& path = url.path;
  // At least one character must follow the slash. The length test comes first, so the first
  // character exists when it is read and length - 1 below is at least 1.
  if (path.length < 2 || path.Text()[0] != '/') return 3;
  // The whole rest of the path is searched: a '/' before the '_' stays in
  // the name.
  const char* rest = path.Text() + 1;
  // The search is bounded by the length without the slash. For /crm_view.xml that is 12 of 13
  // bytes, and the underscore lies 3 bytes into rest, so 3 bytes are copied. For /_x the
  // difference is 0, and no test here refuses an empty name.
  const void* underscore = std::memchr(rest, '_', path.length - 1);
  if (underscore == nullptr) return 3;
  BmStr name;
  if (int status = name.AssignBytes(rest, static_cast<const char*>(underscore) - rest)) {
    return status;
  }
  return SetTextResult(result, name);
}

int CatalogNameToObjectName(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
  if (args->count < 1) return 16;
  return SetTextResult(result, SingularizeName((*args)[0]->ToStr()));
}

using namespace doc_def_access;
// The script names write ID in capitals where the functions have Id, so the two columns are not
// interchangeable. Every row is kSafe, as these methods only convert values.
constexpr DocDefMethodRow kUrlsMethods[] = {
    {"UrlFromDocID", UrlFromDocId, kSafe},
    {"ObjectDocUrl", ObjectDocUrl, kSafe},
    {"ObjectNameFromUrl", ObjectNameFromUrl, kSafe},
    {"ObjectIDFromUrl", ObjectIdFromUrl, kSafe},
    {"DocIDFromUrl", DocIdFromUrl, kSafe},
    {"ModuleNameFromUrl", ModuleNameFromUrl, kSafe},
    {"CatalogNameToObjectName", CatalogNameToObjectName, kSafe},
};

}  // namespace

void RegisterDocDefUrlMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kUrlsMethods); }
