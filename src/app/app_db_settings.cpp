// The database keys of an application's settings.
#include <cstring>

#include "app/app_setting_values.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "platform/program_path.h"
#include "script/js_object.h"
#include "storage/db_store_hook.h"
#include "storage/xm_db_spec.h"
#include "util/file_path.h"
#include "util/global_settings.h"
#include "util/url_mapping.h"

namespace {

// Turns an application's name and value pairs into database records, cache limits and access
// switches. ReadDbSettings publishes all pairs as one script object, reads the single-valued keys,
// then hands every pair in list order to ReadPerDbSetting, which changes the record of the
// database named in the value. Several lines may touch one record, so their order matters. dataDir
// must be final beforehand, since DB-DIR folders are built below it.
bool Named(const NameValuePair* pair, const char* name) {
  return std::strcmp(pair->name.Text(), name) == 0;
}

BmStr SlashesOf(const BmStr& text) {
  BmStr out = text;
  for (uint64_t i = 0; i < out.length; ++i) {
    if (out.data[i] == '\\') out.data[i] = '/';
  }
  return out;
}

// The storage folder of "DB-DIR": the data folder itself without a
// directory part; an absolute path ('/') unchanged; anything else below
// the data folder, a leading '\' of a path written on Windows dropped.
BmStr DbDirStorage(const BmStr& data_dir, const BmStr& dir) {
  // Comes first, so without a data folder even an absolute directory yields an empty result.
  if (data_dir.IsEmpty()) return BmStr();
  if (dir.IsEmpty()) return data_dir;
  // Tested before the slashes are converted; otherwise "\crm" would become "/crm" and count as
  // absolute.
  if (dir.Text()[0] == '/') return SlashesOf(dir);
  const char* relative = dir.Text();
  // Only one backslash is dropped: with the data folder "/srv/data", "\crm\db" becomes "crm\db",
  // then "crm/db" below "/srv/data".
  if (*relative == '\\') ++relative;
  return JoinPathWithSeparator(data_dir, SlashesOf(BmStr::FromText(relative)));
}

// One text member per setting (AppConfig).
int MakeAppConfigObject(const NameValueList& settings, BmObject** out) {
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  for (NameValuePair* pair : settings.pairs) {
    BmVariant value;
    value.SetString(pair->value);
    const uint64_t atom = MemberNameTable().InternText(pair->name.Text());
    if (int status = object->SetProperty(atom, value)) {
      object->Release();
      return status;
    }
  }
  *out = object;
  return 0;
}

}  // namespace

// Sets only the package flag; ReadPerDbSetting marks the same databases as design too.
// "data_local" becomes a data database even without any PACKAGE-DB line.
int XmApplication::ApplyPackageDbSettings() {
  for (NameValuePair* pair : settings.pairs) {
    if (!Named(pair, "PACKAGE-DB")) continue;
    XmDbSpec* spec = ObtainDbSpec(pair->value);
    if (spec == nullptr) return 5;
    spec->package = true;
  }
  return SetUpLocalDataDb(BmStr::FromText("data_local"));
}

// Keys it does not know return 0, since it is called for every setting.
int XmApplication::ReadPerDbSetting(const NameValuePair* pair) {
  BmStr db_name;
  BmStr rest;
  SplitAtFirstBlank(pair->value, &db_name, &rest);
  struct Flag {
    const char* key;
    bool XmDbSpec::*flag;
    bool XmDbSpec::*second;
  };
  static constexpr Flag kFlags[] = {
      {"DESIGN-DB", &XmDbSpec::design, nullptr},
      {"DATA-DB", &XmDbSpec::data, nullptr},
      {"SHARED-DB", &XmDbSpec::data, &XmDbSpec::shared},
      {"SHARED-DATABASE", &XmDbSpec::data, &XmDbSpec::shared},
      {"FTI", &XmDbSpec::fullText, nullptr},
      {"PACKAGE-DB", &XmDbSpec::design, &XmDbSpec::package},
  };
  for (const Flag& row : kFlags) {
    if (!Named(pair, row.key)) continue;
    // Flag keys take the whole value as the database name; the three keys further down use only
    // the part before the first blank, so "crm archive/crm" under DB-DIR means database "crm" and
    // folder "archive/crm".
    XmDbSpec* spec = ObtainDbSpec(pair->value);
    if (spec == nullptr) return 5;
    spec->*row.flag = true;
    if (row.second != nullptr) spec->*row.second = true;
    return 0;
  }
  const bool db_dir = Named(pair, "DB-DIR");
  const bool use_trash = Named(pair, "USE-TRASH");
  const bool store_hook = Named(pair, "DB-STORE-HOOK");
  if (!db_dir && !use_trash && !store_hook) return 0;
  XmDbSpec* spec = ObtainDbSpec(db_name);
  if (spec == nullptr) return 5;
  if (db_dir) {
    spec->storageDir = DbDirStorage(dataDir, rest);
    // Undoes the flags of earlier lines only: SHARED-DB before DB-DIR ends unshared, SHARED-DB
    // after it ends shared.
    spec->package = false;
    spec->shared = false;
    if (int status = AllowOwnFolder(spec->storageDir)) return status;
  } else if (use_trash) {
    spec->useTrash = true;
    spec->trashText = rest;
  } else {
    // Looked up in the whole list, so the debug line may stand before or after the hook line.
    spec->hookDebug = IsSettingOn(settings, "DB-STORE-HOOK-DEBUG");
    if (rest.IsEmpty()) {
      // A hook line without a URL only declares the hook; nothing is parsed or bound.
      spec->hookDeclared = true;
    } else {
      BmUrl url;
      if (int status = url.Parse(rest.Text(), BmUrl::Empty())) return status;
      if (int status = BindDbStoreHook(spec, url)) return status;
    }
    spec->fullText = false;
  }
  return 0;
}

int XmApplication::ReadDbSettings() {
  BmObject* config = nullptr;
  if (int status = MakeAppConfigObject(settings, &config)) return status;
  // The new object is complete before the old one is released, so a failure keeps the previous
  // one.
  if (appConfigObject != nullptr) appConfigObject->Release();
  appConfigObject = config;

  int64_t value = 0;
  // A non-zero status from GetInt leaves the limit at its present value; the same holds for the
  // two below.
  if (settings.GetInt("DB-CACHE-SIZE", &value) == 0)
    databases.maxDbs = static_cast<uint64_t>(value);
  if (settings.GetInt("MAX-SHARED-DOCS-SIZE", &value) == 0) {
    databases.maxSharedDocs = static_cast<uint64_t>(value);
  }
  if (settings.GetInt("MAX-CATALOGS-SIZE", &value) == 0) {
    databases.maxCatalogs = static_cast<uint64_t>(value);
  }

  const char* default_db = settings.GetValue("DEFAULT-DATABASE");
  defaultDbName.Set(BmStr::FromText(default_db != nullptr ? default_db : ""));
  if (default_db != nullptr && std::strcmp(default_db, "zq_data") == 0) {
    StandardDataDbMode = true;
    // Marked ahead of the per-database pass, so a DB-DIR line for either name can still take the
    // shared flag away.
    for (const char* name : {"zq_data", "trash"}) {
      XmDbSpec* spec = ObtainDbSpec(BmStr::FromText(name));
      if (spec == nullptr) return 5;
      spec->data = true;
      spec->shared = true;
    }
  }

  for (NameValuePair* pair : settings.pairs) {
    if (int status = ReadPerDbSetting(pair)) return status;
  }

  if (const char* load_doc = settings.GetValue("LOAD-DOC")) {
    if (int status = appDocUrl.Parse(load_doc, ProgramFolderUrl())) return status;
  }
  // A web folder that is already set wins over WEB-DIR. Otherwise the value is joined to the
  // program directory and, under restricted file access, added to the allowed folders.
  if (const char* web_dir = settings.GetValue("WEB-DIR");
      web_dir != nullptr && listenerConfig.webDir.IsEmpty()) {
    listenerConfig.webDir = JoinPath(BmStr::FromText(platform::GetProgramDirectory().c_str()),
                                     SlashesOf(BmStr::FromText(web_dir)));
    if (int status = AllowOwnFolder(listenerConfig.webDir)) return status;
  }

  noAuth = IsSettingOn(settings, "NO-AUTH");
  allowAnonymous = IsSettingOn(settings, "ALLOW-ANONYMOUS-ACCESS");
  ldsNtlmAuth = IsSettingOn(settings, "LDS-NTLM-AUTH");
  // Needs ldsNtlmAuth read first, because its opposite is handed over as the fallback for basic
  // authentication.
  ldsBasicAuth = IsSettingOn(settings, "LDS-BASIC-AUTH", !ldsNtlmAuth);
  if (IsSettingOn(settings, "DISABLE-SERVER")) listenerConfig.mainPort = 0;

  // The global application's "MAP-URL" lines were added with the process
  // settings (ReadGlobalSettings); adding them again would double them.
  if (!isMain) {
    const BmUrl base = ProgramFolderUrl();
    for (NameValuePair* pair : settings.pairs) {
      if (!Named(pair, "MAP-URL")) continue;
      if (int status = AddUrlMappingSetting(pair->value.Text(), base)) return status;
    }
  }
  // Taken from the process settings, not from this application's own list.
  useDotNetMiddleware = IsGlobalSettingOn("DOTNETCORE-TARVO");
  return 0;
}
