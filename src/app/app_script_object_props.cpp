// The properties of the application script object: the current
// application's identity and settings, the request of the calling thread,
// the remote data client's texts, the default database and the shared
// registries.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "app/app_request_view.h"
#include "app/caller_access.h"
#include "app/client_settings_filter.h"
#include "app/restricted_zone.h"
#include "app/app_script_hooks.h"
#include "app/current_application.h"
#include "app/lds_client_state.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/char_tables.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "doc_def_member_rows.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/date_text.h"
#include "util/global_settings.h"

// The hooks are made on the first call and shared by the whole process. Callers get a reference,
// so a hook assigned through it is seen by the getters below, which test for null before calling.
AppScriptHooks& GetAppScriptHooks() {
  static AppScriptHooks hooks;
  return hooks;
}

namespace {

XmApplication* App() { return GetCurrentApplication(); }

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

int SetBoolResult(BmVariant* out, bool value) {
  out->SetBool(value);
  return 0;
}

// A new object or array handed over with its one reference.
int SetNewResult(BmVariant* out, BmObject* made) {
  if (made == nullptr) return 5;
  out->SetObject(made);
  return 0;
}

// Turns a missing element into status 3, so that GetAppSpec can treat an application without a
// specification document and a document without a root alike.
int SetElemOrNotSupported(BmVariant* out, XmElem* element) {
  if (element == nullptr) return 3;
  return SetObjectResult(out, element);
}

// --- The application and the request.

int GetApplication(BmObject*, BmVariant* out) { return SetObjectResult(out, App()); }

// Undefined covers two cases: the thread serves no request, or its request has no transaction
// object.
int GetCurRequest(BmObject*, BmVariant* out) {
  AppRequestView request;
  if (!GetCurrentRequestView(&request) || request.transaction == nullptr) {
    out->SetUndefined();
    return 0;
  }
  return SetObjectResult(out, request.transaction);
}

// User id 0 counts as no user and reads as null, the same as having no request at all.
int GetLdsCurUserId(BmObject*, BmVariant* out) {
  AppRequestView request;
  if (!GetCurrentRequestView(&request) || request.userId == 0) {
    out->SetNull();
  } else {
    out->SetInteger(request.userId);
  }
  return 0;
}

// The user can be set once. The id becomes an object URL in the default database, so DefaultDbName
// has to be set before this property.
int SetLdsCurUserId(BmObject*, const BmVariant* value) {
  int64_t id = 0;
  // A value that does not convert to an integer gives 3, whatever status the conversion itself
  // returned.
  if (value->GetInt64(&id) != 0) return 3;
  // A scheme that is not empty shows that a user URL is already there. The setter at the end can
  // still refuse, and its refusal gives 3 as well.
  if (!GetLdsUserObjectUrl().scheme.IsEmpty()) return 3;
  BmUrl url;
  MakeOldStyleObjectUrl(&url, App()->defaultDbName.Get(), id);
  return SetLdsUserObjectUrlOnce(url) ? 0 : 3;
}

// Reading this property gives status 3 in every mode, and the result is left untouched.
int GetLdsCurAuthObjectUrl(BmObject*, BmVariant*) { return 3; }

// In client mode the user belongs to the process, so the URL stored through LdsCurUserID is
// returned. Otherwise it comes from the calling thread's request. Without a request the result is
// empty text and not undefined, so scripts can treat it as a string in both modes.
int GetCurAuthObjectUrl(BmObject*, BmVariant* out) {
  if (LdsClientMode()) return SetTextResult(out, GetLdsUserObjectUrl().ToText());
  AppRequestView request;
  if (!GetCurrentRequestView(&request)) return SetTextResult(out, BmStr());
  return SetTextResult(out, request.authObjectUrl.ToText());
}

// Unlike CurAuthObjectUrl, which gives empty text when there is no user, this gives undefined when
// there is no object.
int GetCurAuthObject(BmObject*, BmVariant* out) {
  BmObject* object = GetCurrentAuthObject();
  if (object == nullptr) {
    out->SetUndefined();
    return 0;
  }
  return SetObjectResult(out, object);
}

// Client mode is tested first, so a request's zone is not looked at there. No request, or a
// request without a zone, also reads as undefined.
int GetCurRestrictedZoneId(BmObject*, BmVariant* out) {
  AppRequestView request;
  if (LdsClientMode() || !GetCurrentRequestView(&request) || request.zone == nullptr) {
    out->SetUndefined();
    return 0;
  }
  return SetTextResult(out, request.zone->name);
}

// --- The remote data client.

int GetUseLds(BmObject*, BmVariant* out) { return SetBoolResult(out, LdsClientMode()); }

// The value is converted before the mode is touched, so a failed conversion leaves the mode as it
// was. Many getters here read the mode on each call, so a switch changes their answers at once.
int SetUseLds(BmObject*, const BmVariant* value) {
  bool on = false;
  if (int status = value->ToBool(&on)) return status;
  SetLdsClientMode(on);
  return 0;
}

int GetLdsLoginProp(BmObject*, BmVariant* out) { return SetTextResult(out, GetLdsLogin()); }
int SetLdsLoginProp(BmObject*, const BmVariant* value) {
  SetLdsLogin(value->ToStr());
  return 0;
}

// A caller that may not see secrets gets empty text and no error, so a script cannot tell a hidden
// password from one that was not set.
int GetLdsPasswordProp(BmObject*, BmVariant* out) {
  return SetTextResult(out, CallerMaySeeSecretSettings(nullptr, false) ? GetLdsPassword() : BmStr());
}
int SetLdsPasswordProp(BmObject*, const BmVariant* value) {
  SetLdsPassword(value->ToStr());
  return 0;
}

// Constant false, also in client mode; that mode is read through UseLds.
int GetLdsIsClient(BmObject*, BmVariant* out) { return SetBoolResult(out, false); }
int GetLdsIsServer(BmObject*, BmVariant* out) { return SetBoolResult(out, LdsServerMode.load()); }
// Outside client mode this reads as empty text even when an address has been set.
int GetLdsServerAddressProp(BmObject*, BmVariant* out) {
  return SetTextResult(out, LdsClientMode() ? GetLdsServerAddress() : BmStr());
}
// Serves both LdsServerAppID and LdsServerAppVersion, so a change here alters the two properties
// together.
int GetEmptyText(BmObject*, BmVariant* out) { return SetTextResult(out, BmStr()); }
int GetNull(BmObject*, BmVariant* out) {
  out->SetNull();
  return 0;
}

// --- Switches and names of the application.

int GetWriteDocInfo(BmObject*, BmVariant* out) { return SetBoolResult(out, App()->writeDocInfo); }
int SetWriteDocInfo(BmObject*, const BmVariant* value) {
  bool on = false;
  if (int status = value->ToBool(&on)) return status;
  App()->writeDocInfo = on;
  return 0;
}

int GetDefaultDbName(BmObject*, BmVariant* out) {
  return SetTextResult(out, App()->defaultDbName.Get());
}
// The name is stored without looking for the database. A wrong one shows only later, when
// DefaultDb tries to obtain it.
int SetDefaultDbName(BmObject*, const BmVariant* value) {
  App()->defaultDbName.Set(value->ToStr());
  return 0;
}

int GetDefaultDb(BmObject*, BmVariant* out) {
  XmApplication* app = App();
  // The name is read once into a local, so the test for empty and the lookup work on the same
  // value even if another thread sets a new one in between.
  const BmStr name = app->defaultDbName.Get();
  if (name.IsEmpty()) return RaiseError("Default database has not been specified.");
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(name, &db)) return status;
  return SetObjectResult(out, db);
}

int GetAppInstanceId(BmObject*, BmVariant* out) {
  return SetTextResult(out, App()->instanceId.Get());
}
int SetAppInstanceId(BmObject*, const BmVariant* value) {
  App()->instanceId.Set(value->ToStr());
  return 0;
}

// Only two answers are possible: any process language other than English reads as "russian".
int GetAppLanguage(BmObject*, BmVariant* out) {
  const bool english = ProcessLanguage == Language::kEnglish;
  return SetTextResult(out, BmStr::FromText(english ? "english" : "russian"));
}

bool LanguageWordIs(const BmStr& text, const char* word) {
  // The words are ASCII: their case folds without the wide mapping, which
  // the UTF-8 comparison needs loaded.
  if (strcasecmp(text.Text(), word) == 0) return true;
  // Reached only when the ASCII comparison found no match. Utf8Mode picks the comparison that
  // suits the encoding of the text.
  if (Utf8Mode) return Utf8EqualNoCase(text.Text(), word);
  return StrCompareNoCase(text.Text(), word) == 0;
}

// Takes the short code or the full word in any case, such as "EN" or "Russian". Other text gives 3
// and leaves the character tables as they were.
int SetAppLanguage(BmObject*, const BmVariant* value) {
  const BmStr text = value->ToStr();
  if (LanguageWordIs(text, "en") || LanguageWordIs(text, "english")) {
    SelectCharacterTables(true);
  } else if (LanguageWordIs(text, "ru") || LanguageWordIs(text, "russian")) {
    SelectCharacterTables(false);
  } else {
    return 3;
  }
  return 0;
}

int GetAppUiLangId(BmObject*, BmVariant* out) {
  return SetTextResult(out, App()->uiLanguage.Get());
}
// Only the length is tested: "en" is stored, while "eng" and empty text give 3 and leave the old
// value.
int SetAppUiLangId(BmObject*, const BmVariant* value) {
  BmStr text = value->ToStr();
  if (text.length != 2) return 3;
  App()->uiLanguage.Set(std::move(text));
  return 0;
}

// The global application's settings are the process's: code that may not
// see their secrets (CallerMaySeeSecretSettings) gets the settings a
// client may see, in an object of its own. A tenant's settings are its
// own files': its code reads them whole (its logins check against them),
// restricted code never.
int GetAppConfig(BmObject*, BmVariant* out) {
  XmApplication* app = App();
  BmObject* config = app->appConfigObject;
  // Checked before the caller's rights, so without a config object a caller entitled only to the
  // filtered settings gets 3 too.
  if (config == nullptr) return 3;
  // For a tenant's code that is not restricted, app differs from GlobalApplication() and
  // CallerCodeRestricted gives false, so whole is true. In the global application the answer is
  // that of CallerMaySeeSecretSettings.
  const bool whole = app != GlobalApplication() ? !CallerCodeRestricted(nullptr)
                                                : CallerMaySeeSecretSettings(nullptr, false);
  // The whole case hands out the application's own object, so what a script changes in it is seen
  // by others. The filtered case below builds a new object on each read, and changes to that stay
  // with the script.
  if (whole) return SetObjectResult(out, config);
  JsObject* shown = JsObject::New();
  if (shown == nullptr) return 5;
  for (NameValuePair* pair : app->settings.pairs) {
    if (!SettingForClients(pair)) continue;
    BmVariant value;
    value.SetString(pair->value);
    // A failure part way releases the half-filled object, so a script gets the complete filtered
    // set or an error.
    if (int status = shown->SetProperty(MemberNameTable().InternText(pair->name.Text()), value)) {
      shown->Release();
      return status;
    }
  }
  return SetNewResult(out, shown);
}

// The settings list holds passwords and keys of the whole process: its
// class keeps it from restricted code, tenants' code and an application
// under "RESTRICTED-SYS-ACCESS", the callers CallerMaySeeSecretSettings
// refuses.
int GetAppServerConfig(BmObject*, BmVariant* out) {
  JsObject* config = JsObject::New();
  if (config == nullptr) return 5;
  // In client mode the object stays empty and the property still succeeds, so scripts can look up
  // a setting there and simply not find it.
  if (!LdsClientMode()) {
    for (NameValuePair* pair : GlobalSettings.pairs) {
      BmVariant value;
      value.SetString(pair->value);
      config->AddProperty(MemberNameTable().Intern(pair->name), value);
    }
  }
  return SetNewResult(out, config);
}

int GetAppSpec(BmObject*, BmVariant* out) {
  XmDoc* spec = App()->specDoc;
  return SetElemOrNotSupported(out, spec != nullptr ? spec->TopElem() : nullptr);
}

int GetAppId(BmObject*, BmVariant* out) { return SetTextResult(out, App()->appId); }
int GetAppName(BmObject*, BmVariant* out) { return SetTextResult(out, App()->appName); }
int GetAppVersion(BmObject*, BmVariant* out) { return SetTextResult(out, App()->appVersion); }
int GetAppSubName(BmObject*, BmVariant* out) { return SetTextResult(out, App()->appSubName); }

// buildDate counts only when hasBuildDate is set; without the flag the property is null and not a
// zero date.
int GetAppBuildDate(BmObject*, BmVariant* out) {
  XmApplication* app = App();
  if (app->hasBuildDate) {
    out->SetDate(app->buildDate);
  } else {
    out->SetNull();
  }
  return 0;
}

int GetAppWebDirPath(BmObject*, BmVariant* out) {
  return SetTextResult(out, App()->listenerConfig.webDir);
}

// A new object is made on each read, so a script that changes it does not affect the next reader.
// Both values are constants.
int GetPlatform(BmObject*, BmVariant* out) {
  JsObject* platform = JsObject::New();
  if (platform == nullptr) return 5;
  BmVariant yes;
  yes.SetBool(true);
  BmVariant no;
  no.SetBool(false);
  platform->AddProperty(Atom("IsX64"), yes);
  platform->AddProperty(Atom("IsIsapi"), no);
  return SetNewResult(out, platform);
}

// The program's own build date, the date this file was compiled.
int GetPlatformBuildDate(BmObject*, BmVariant* out) {
  // The text is parsed once, on the first read. Initialization of a local static runs only once
  // even when several threads arrive together, so no lock is needed.
  static const DateTime built = [] {
    DateTime date{};
    (void)ParseFreeDateText(__DATE__, &date);  // a compiler's text; null date otherwise
    return date;
  }();
  out->SetDate(built);
  return 0;
}

int GetIsX64Platform(BmObject*, BmVariant* out) { return SetBoolResult(out, true); }

int GetUiText(BmObject*, BmVariant* out) {
  // No hook and a hook that finds no root end the same way, with status 3.
  XmElem* (*hook)(XmApplication*) = GetAppScriptHooks().ui_text_root;
  XmElem* root = hook != nullptr ? hook(App()) : nullptr;
  if (root == nullptr) return 3;
  out->SetObject(root);  // the hook's reference passes on
  return 0;
}

// Returns the very object the property was read on, so a script can pass the global object along
// as a value.
int GetGlobalEnv(BmObject* object, BmVariant* out) { return SetObjectResult(out, object); }

// --- Lists of the application, copied into new arrays and objects.

int GetSharedDocs(BmObject*, BmVariant* out) {
  // The documents of all databases go into one array in registry order. With two documents in the
  // first database and three in the second, the array has five entries and index 2 is the second
  // database's first.
  JsArray* docs = JsArray::New();
  if (docs == nullptr) return 5;
  XmDbRegistry& databases = App()->databases;
  for (uint64_t i = 0; i < databases.DbCount(); ++i) {
    XmDb* db = databases.DbAt(i);
    // Held while one database is copied, so the list of that database is consistent in itself. The
    // lock is taken anew for each database, so the whole array is not a picture of a single
    // moment.
    std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
    for (uint64_t j = 0; j < db->sharedDocs.Count(); ++j) {
      BmVariant entry;
      if (XmDoc* doc = db->sharedDocs.At(j)) {
        entry.SetObject(doc);
      } else {
        // An empty slot is kept as null and not skipped, so entries keep the order and spacing of
        // the shared list.
        entry.SetNull();
      }
      if (int status = docs->AppendCopy(entry)) {
        docs->Release();
        return status;
      }
    }
  }
  return SetNewResult(out, docs);
}

int GetAutoDocForms(BmObject*, BmVariant* out) {
  JsObject* forms = JsObject::New();
  if (forms == nullptr) return 5;
  FormRegistry& registry = App()->forms;
  // Stays held until the function returns, since the entries and their forms are used through
  // plain pointers during the loop.
  std::lock_guard<std::recursive_mutex> guard(registry.autoDocsLock);
  for (AutoDocEntry* entry : registry.autoDocs) {
    BmVariant form;
    form.SetObject(entry->form);
    // The document's URL text is the property name, so a script finds the form for a document by
    // that text.
    forms->AddProperty(MemberNameTable().Intern(entry->docUrl.ToText()), form);
  }
  return SetNewResult(out, forms);
}

// Without a hook the script gets an empty array and not an error. When the hook fails, the array
// is released with whatever was already put in it, and the hook's status is returned.
int ListByHook(int (*hook)(XmApplication*, JsArray*), BmVariant* out) {
  JsArray* list = JsArray::New();
  if (list == nullptr) return 5;
  if (hook != nullptr) {
    if (int status = hook(App(), list)) {
      list->Release();
      return status;
    }
  }
  return SetNewResult(out, list);
}

int GetCodeSourceFiles(BmObject*, BmVariant* out) {
  return ListByHook(GetAppScriptHooks().list_code_source_files, out);
}

int GetSharedSampleScreenForms(BmObject*, BmVariant* out) {
  return ListByHook(GetAppScriptHooks().list_sample_screen_forms, out);
}

// Builds one object for each form, with its Url and an array of names as SamplesDigest. These are
// copies, so the script can use them after the lock is gone.
int GetSharedSampleForms(BmObject*, BmVariant* out) {
  JsArray* list = JsArray::New();
  if (list == nullptr) return 5;
  XmApplication* app = App();
  // A shared lock lets several threads list at the same time while it keeps writers out. It covers
  // the whole loop, because the forms are reached through plain pointers.
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  for (XmForm* form : app->forms.sharedSampleForms) {
    JsObject* entry = JsObject::New();
    JsArray* digest = JsArray::New();
    // The two allocations are tested together, so either may be the one that failed; whichever was
    // made is released along with the list.
    if (entry == nullptr || digest == nullptr) {
      if (entry != nullptr) entry->Release();
      if (digest != nullptr) digest->Release();
      list->Release();
      return 5;
    }
    // The digest holds name atoms, which mean nothing to a script, so each is turned back into its
    // text.
    for (uint64_t name : form->samplesDigest) {
      BmVariant text;
      text.SetString(MemberNameTable().GetName(name));
      (void)digest->AppendCopy(text);  // a full array drops the name
    }
    BmVariant url;
    url.SetString(form->url.ToText());
    entry->AddProperty(Atom("Url"), url);
    BmVariant names;
    names.SetObject(digest);
    entry->AddProperty(Atom("SamplesDigest"), names);
    digest->Release();  // the entry holds it
    BmVariant value;
    value.SetObject(entry);
    const int status = list->AppendCopy(value);
    // The array holds its own reference after a successful append, so this one is dropped in
    // either case. The status is kept in a local so that the release can come before the test.
    entry->Release();
    if (status != 0) {
      list->Release();
      return status;
    }
  }
  return SetNewResult(out, list);
}

using namespace doc_def_access;
// The class in each row is checked apart from the function, and a getter may narrow the answer
// further, as LdsPassword does. A property with no row among the setters, such as AppName, has no
// setter from this file.
constexpr DocDefGetterRow kGetters[] = {
    {"Application", GetApplication, kUnrestricted},
    {"UseLds", GetUseLds, kSafe},
    {"LdsLogin", GetLdsLoginProp, kApplication},
    {"LdsPassword", GetLdsPasswordProp, kUnrestricted},
    {"CurRequest", GetCurRequest, kUnrestricted},
    {"LdsCurUserID", GetLdsCurUserId, kApplication},
    {"LdsCurAuthObjectUrl", GetLdsCurAuthObjectUrl, kApplication},
    {"CurAuthObjectUrl", GetCurAuthObjectUrl, kApplication},
    {"CurAuthObject", GetCurAuthObject, kApplication},
    {"CurRestrictedZoneID", GetCurRestrictedZoneId, kApplication},
    {"LdsIsClient", GetLdsIsClient, kSafe},
    {"LdsIsServer", GetLdsIsServer, kSafe},
    {"LdsServerAddress", GetLdsServerAddressProp, kUnrestricted},
    {"LdsServerAppID", GetEmptyText, kSafe},
    {"LdsServerAppVersion", GetEmptyText, kSafe},
    {"LdsServerBuildDate", GetNull, kSafe},
    {"WriteDocInfo", GetWriteDocInfo, kApplication},
    {"DefaultDbName", GetDefaultDbName, kApplication},
    {"DefaultDb", GetDefaultDb, kUnrestricted},
    {"SharedDocs", GetSharedDocs, kUnrestricted},
    {"AutoDocForms", GetAutoDocForms, kApplication},
    {"CodeSourceFiles", GetCodeSourceFiles, kUnrestricted},
    {"SharedSampleForms", GetSharedSampleForms, kApplication},
    {"SharedSampleScreenForms", GetSharedSampleScreenForms, kApplication},
    {"AppInstanceID", GetAppInstanceId, kSafe},
    {"AppLanguage", GetAppLanguage, kSafe},
    {"AppUiLangID", GetAppUiLangId, kSafe},
    {"AppConfig", GetAppConfig, kApplication},
    {"AppServerConfig", GetAppServerConfig, kSystem},
    {"AppSpec", GetAppSpec, kApplication},
    {"AppID", GetAppId, kSafe},
    {"AppName", GetAppName, kSafe},
    {"AppVersion", GetAppVersion, kSafe},
    {"AppSubName", GetAppSubName, kSafe},
    {"AppBuildDate", GetAppBuildDate, kSafe},
    {"AppWebDirPath", GetAppWebDirPath, kUnrestricted},
    {"Platform", GetPlatform, kSafe},
    {"PlatformBuildDate", GetPlatformBuildDate, kSafe},
    {"IsX64Platform", GetIsX64Platform, kSafe},
    {"UiText", GetUiText, kApplication},
    {"GlobalEnv", GetGlobalEnv, kApplication},
};

using namespace doc_def_access;

// Every setter changes application or process state.
constexpr DocDefSetterRow kSetters[] = {
    {"UseLds", SetUseLds, kUnrestricted},
    {"LdsLogin", SetLdsLoginProp, kUnrestricted},
    {"LdsPassword", SetLdsPasswordProp, kUnrestricted},
    {"LdsCurUserID", SetLdsCurUserId, kUnrestricted},
    {"WriteDocInfo", SetWriteDocInfo, kUnrestricted},
    {"DefaultDbName", SetDefaultDbName, kUnrestricted},
    {"AppInstanceID", SetAppInstanceId, kUnrestricted},
    {"AppLanguage", SetAppLanguage, kUnrestricted},
    {"AppUiLangID", SetAppUiLangId, kUnrestricted},
};

}  // namespace

// Reading and writing live in separate tables, so one property can have different classes for
// each: UseLds is kSafe to read and kUnrestricted to set.
void RegisterDocDefProperties(JsGetterTable* getters, JsSetterTable* setters) {
  InsertDocDefRows(getters, kGetters);
  InsertDocDefRows(setters, kSetters);
}
