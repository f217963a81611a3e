// get_app_info: one JSON object that describes the application to a client
// at start-up. Written without white space, members in a fixed order; texts
// stay in the process code page except the application's name (UTF-8).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "app/app_module.h"
#include "app/client_settings_filter.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "clientapi/json_api_actions.h"
#include "clientapi/json_api_design_hooks.h"
#include "documents/xm_doc.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/json_writer.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

namespace {

// Builds the whole reply in a memory block and sends it with one body write. The Write helpers run
// one after another on the same JsonOut, and each appends one or two named arrays to the root
// object that the handler holds open. Helpers that read lists guarded by a lock hold that lock
// only while they walk the list. The request's zone narrows modules, databases and settings, but
// leaves the arrays themselves in place. The helpers return nothing: JsonOut remembers a failed
// write, and the handler asks for it once before sending.
constexpr uint64_t kUtf8CodePage = 65001;
// An undeclared catalog this small is worth a full copy on the client.
constexpr uint32_t kFullCachingMaxRecords = 500;

// The reply under construction: members and elements separated by single
// commas, nothing else between the tokens.
class JsonOut {
 public:
  // Keeps a bare pointer: the block must outlive this object.
  explicit JsonOut(BmBlock* block) : block_(block) {}

  // Writes the text unescaped and leaves the comma state alone, so it suits only tokens and
  // literals; values go through Text.
  void Raw(const char* text) { Bytes(text, strlen(text)); }
  void Open(char bracket) {
    Comma();
    Put(bracket);
    // The first member inside the new bracket gets no comma.
    first_ = true;
  }
  void Close(char bracket) {
    Put(bracket);
    // The closed object or array is now an element of its parent, so whatever follows needs a
    // comma. That is why one flag is enough and no stack of levels is kept: two Open/Close pairs
    // in an array give [{},{}].
    first_ = false;
  }
  // "name": and then a value, an object or an array opened by the caller.
  void Name(const char* name) {
    // The name is written without escaping, so it must be a plain literal.
    Comma();
    Put('"');
    Raw(name);
    Raw("\":");
    first_ = true;  // the value follows without a comma
  }
  void Text(const char* name, const BmStr& text) {
    Name(name);
    // This writes to the block directly, past Bytes, so a failure here never reaches status_;
    // status() falls back on the block's own status for it.
    WriteJsonString(text, block_);
    // Name left the flag set for the value; without this reset the next member would lack its
    // comma.
    first_ = false;
  }
  void AtomText(const char* name, uint64_t atom) { Text(name, MemberNameTable().GetName(atom)); }
  void Bool(const char* name, bool value) {
    Name(name);
    Raw(value ? "true" : "false");
    first_ = false;
  }
  void ObjectMember(const char* name) {
    Name(name);
    Put('{');
    first_ = true;
  }
  // Must be paired with Close(']'). With nothing in between, the result is an empty array such as
  // "modules":[].
  void ArrayMember(const char* name) {
    Name(name);
    Put('[');
    first_ = true;
  }

 private:
  void Put(char c) { Bytes(&c, 1); }
  void Bytes(const void* bytes, uint64_t n) {
    uint64_t count = 0;
    const int result = block_->Write(bytes, n, &count);
    // Later writes still run after a failure, but only the first error is kept.
    if (status_ == 0) status_ = result;
  }
  void Comma() {
    if (!first_) Put(',');
    first_ = false;
  }

  BmBlock* block_;
  // True at the start, so the root object is not preceded by a comma.
  bool first_ = true;
  int status_ = 0;

 public:
  // The first failed write (memory ran out), else the block's own status.
  int status() const { return status_ != 0 ? status_ : block_->status; }
};

// A missing form yields an empty text, so the member is still written.
BmStr FormUrlText(const XmForm* form) { return form != nullptr ? form->url.ToText() : BmStr(); }

// 0 stands for no form or no top element.
uint64_t FormTopName(const XmForm* form) {
  return form != nullptr && form->topElem != nullptr ? form->topElem->name : 0;
}

void WriteModules(XmApplication* app, bool in_zone, JsonOut* out) {
  out->ArrayMember("modules");
  for (const AppModule* module : app->modules) {
    out->Open('{');
    out->Text("id", module->name);
    // The skip flag counts only inside a zone. A skipped module is still listed with its id; only
    // its client_start object is left out.
    if (!module->clientStartLib.IsEmpty() && !(in_zone && module->skipForRestrictedZones)) {
      out->ObjectMember("client_start");
      out->Text("lib_name", module->clientStartLib);
      out->Text("method_name", module->clientStartMethod);
      out->Close('}');
    }
    out->Close('}');
  }
  out->Close(']');
}

void WriteObjectTypes(XmDb* db, JsonOut* out) {
  out->ArrayMember("object_types");
  for (const ObjectTypeEntry* type : db->objectTypes) {
    out->Open('{');
    out->AtomText("id", FormTopName(type->form));
    out->Text("form_url", FormUrlText(type->form));
    out->Bool("has_derived_object_types", type->hasDerivedTypes);
    if (type->form != nullptr && type->form->baseObject != 0) {
      out->AtomText("base_object_type_id", type->form->baseObject);
    }
    out->Close('}');
  }
  out->Close(']');
}

// Compares name atoms, not texts. A zone with an empty list admits no catalog.
bool ZoneListsCatalog(const RestrictedZone* zone, uint64_t name) {
  for (uint64_t atom : zone->catalogs) {
    if (atom == name) return true;
  }
  return false;
}

// A catalog its form marks for full caching, or an undeclared one whose
// statistics know it holds at most 500 records. The statistics are
// searched from a cursor that moves on while the catalogs come in the
// statistics' own order.
bool UsesFullCaching(XmDb* db, const XmForm* form, uint64_t name, uint64_t* cursor) {
  // A form that declares its caching settles the matter: only kind 2 gives true, and the record
  // count is not consulted, however small the catalog.
  if (form != nullptr && form->ldsCaching) return form->ldsCachingKind == 2;
  for (uint64_t j = *cursor; j < db->catalogStats.count; ++j) {
    const CatalogStatEntry* entry = db->catalogStats[j];
    if (entry->name != name) continue;
    // The cursor moves only past a match right at it, so skipped entries remain findable. With
    // statistics A, B, C and catalogs A, C, B: A moves it to 1, C is found at 2 and leaves it at
    // 1, then B is found at 1 and moves it to 2.
    if (j == *cursor) ++*cursor;
    // The limit is inclusive: 500 records qualify, 501 do not, and an unknown count never does.
    return entry->countKnown && entry->count <= kFullCachingMaxRecords;
  }
  return false;
}

void WriteCatalogs(XmDb* db, const RestrictedZone* zone, JsonOut* out) {
  (void)db->RefreshCatalogStats();  // always 0
  out->ArrayMember("catalogs");
  std::shared_lock<std::shared_mutex> guard(db->catalogListLock);
  // Starts afresh for each database. Catalogs the zone filters out do not advance it, so later
  // searches may scan further but still find their entries.
  uint64_t cursor = 0;
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    XmCatalog* catalog = db->catalogs.At(i);
    if (catalog == nullptr) continue;
    const uint64_t name = FormTopName(catalog->form);
    // Tested before the object is opened, so an unlisted catalog leaves no trace in the array.
    if (zone != nullptr && !ZoneListsCatalog(zone, name)) continue;
    out->Open('{');
    out->AtomText("id", name);
    out->Text("form_url", FormUrlText(catalog->form));
    out->AtomText("object_type", catalog->objectType);
    // Written only when true; a client must read its absence as false.
    if (UsesFullCaching(db, catalog->form, name, &cursor)) out->Bool("use_full_caching", true);
    out->Close('}');
  }
  out->Close(']');
}

void WriteDatabases(XmApplication* app, const RestrictedZone* zone, JsonOut* out) {
  out->ArrayMember("databases");
  for (uint64_t i = 0; i < app->databases.DbCount(); ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (db == nullptr || db->spec == nullptr || !db->spec->IsDataDb() || !db->spec->shared) {
      continue;
    }
    out->Open('{');
    out->Text("id", db->name);
    if (zone == nullptr) {
      WriteObjectTypes(db, out);
    } else {
      // Inside a zone the object types are withheld, but the empty array keeps the shape of the
      // database object the same.
      out->ArrayMember("object_types");
      out->Close(']');
    }
    WriteCatalogs(db, zone, out);
    out->Close('}');
  }
  out->Close(']');
}

void WriteSharedDocs(XmApplication* app, JsonOut* out) {
  out->ArrayMember("shared_docs");
  // Walks the databases without the data and shared tests of WriteDatabases, so documents may come
  // from a database that is not listed there.
  for (uint64_t i = 0; i < app->databases.DbCount(); ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (db == nullptr) continue;
    std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
    for (uint64_t j = 0; j < db->sharedDocs.Count(); ++j) {
      XmDoc* doc = db->sharedDocs.At(j);
      if (doc == nullptr || doc->ServerOnly) continue;
      out->Open('{');
      out->AtomText("id", doc->TopElemName);
      out->Text("url", doc->Url.ToText());
      out->Close('}');
    }
  }
  out->Close(']');
}

void WriteAutoDocs(XmApplication* app, JsonOut* out) {
  out->ArrayMember("auto_docs");
  std::lock_guard<std::recursive_mutex> guard(app->forms.autoDocsLock);
  for (const AutoDocEntry* entry : app->forms.autoDocs) {
    if (entry->hidden) continue;  // a short storage's own document
    out->Open('{');
    out->Text("url", entry->docUrl.ToText());
    out->Text("form_url", FormUrlText(entry->form));
    out->Close('}');
  }
  out->Close(']');
}

void WriteCodeLibraries(XmApplication* app, JsonOut* out) {
  out->ArrayMember("code_libraries");
  for (const JsCodeLibrary* library : app->codeLibraries->libraries) {
    if (library->serverOnly) continue;
    // Only a library with neither a namespace nor files is dropped. One with a namespace and no
    // files, or with nothing but "file" URLs, is still listed with an empty source_files.
    if (library->namespaceAtom == 0 && library->sourceFiles.count == 0) continue;
    out->Open('{');
    out->AtomText("name", library->namespaceAtom);
    out->ArrayMember("source_files");
    for (const JsCodeLibraryFile* file : library->sourceFiles) {
      // A library file of the program's own folder (the client UI's core)
      // is the client's own: its path stays on the server.
      if (strcmp(file->url.scheme.Text(), "file") == 0) continue;
      out->Open('{');
      out->Text("url", file->url.ToText());
      out->Close('}');
    }
    out->Close(']');
    out->Close('}');
  }
  out->Close(']');
}

void WriteSampleForms(XmApplication* app, JsonOut* out) {
  out->ArrayMember("shared_sample_forms");
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  for (const XmForm* form : app->forms.sharedSampleForms) {
    out->Open('{');
    out->Text("url", form->url.ToText());
    out->ArrayMember("samples");
    for (const XmFormElem* child : form->children) {
      // Looks at the form's direct children only; a form without samples still appears, with an
      // empty array.
      if (!child->sample) continue;
      out->Open('{');
      out->AtomText("name", child->name);
      out->Close('}');
    }
    out->Close(']');
    out->Close('}');
  }
  out->Close(']');
}

void WriteDesignLists(XmApplication* app, JsonOut* out) {
  const JsonApiDesignHooks& hooks = GetJsonApiDesignHooks();
  std::vector<JsonApiSampleScreenForm> screens;
  // An unset hook leaves the vector empty, and the array is then written empty.
  if (hooks.list_sample_screen_forms != nullptr) hooks.list_sample_screen_forms(app, &screens);
  out->ArrayMember("shared_sample_screen_forms");
  for (const JsonApiSampleScreenForm& screen : screens) {
    out->Open('{');
    out->Text("url", screen.url.ToText());
    out->ArrayMember("samples");
    for (const BmStr& sample : screen.samples) {
      out->Open('{');
      out->Text("name", sample);
      out->Close('}');
    }
    out->Close(']');
    out->Close('}');
  }
  out->Close(']');
  std::vector<JsonApiUiTemplate> templates;
  if (hooks.list_ui_templates != nullptr) hooks.list_ui_templates(app, &templates);
  out->ArrayMember("ui_templates");
  for (const JsonApiUiTemplate& ui_template : templates) {
    out->Open('{');
    out->Text("id", ui_template.name);
    if (!ui_template.baseUrl.scheme.IsEmpty()) out->Text("base_url", ui_template.baseUrl.ToText());
    out->Close('}');
  }
  out->Close(']');
}

void WriteConfigEntries(XmApplication* app, bool in_zone, JsonOut* out) {
  out->ArrayMember("config_entries");
  // A zone's request gets an empty array, whatever the settings hold.
  if (!in_zone) {
    for (const NameValuePair* pair : app->settings.pairs) {
      if (!SettingForClients(pair)) continue;
      out->Open('{');
      out->Text("name", pair->name);
      out->Text("value", pair->value);
      out->Close('}');
    }
  }
  out->Close(']');
}

BmStr BuildDateText(const XmApplication* app) {
  // No build date: an empty text rather than a date of year zero.
  return app->hasBuildDate ? FormatXmlDateTime(app->buildDate, 0, 0) : BmStr();
}

}  // namespace

int JsonApiGetAppInfo(KvTrans* trans) {
  // Runs before useJsonFault is set, so a wrong method or an already sent head is not turned into
  // a JSON error by this action.
  if (int status = JsonApiBeginReply(trans)) return status;
  trans->useJsonFault = true;
  const RestrictedZone* zone = JsonApiRequestZone();
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText("application/json");
  // Status and content type have to be set before this call, which writes the head; the body is
  // built only afterwards.
  if (int status = trans->WriteRespHeaders(false)) return status;
  XmApplication* app = GetCurrentApplication();
  BmUrl start_url;
  BmStr ui_style;
  bool use_mdi = false;
  if (int status = app->GetClientStartSettings(&start_url, &ui_style, &use_mdi)) return status;

  BmBlock body;
  // Declared after body, whose address it keeps.
  JsonOut out(&body);
  out.Open('{');
  out.Text("id", app->appId);
  BmStr utf8_name;
  EncodeCharsetStr(&utf8_name, kUtf8CodePage, app->appName);
  out.Text("name", utf8_name);
  out.Text("version", app->appVersion);
  out.Text("build_date", BuildDateText(app));
  out.Text("ui_lang_id", GetCurrentApplication()->uiLanguage.Get());
  out.Text("default_db_name", app->defaultDbName.Get());
  WriteModules(app, zone != nullptr, &out);
  WriteDatabases(app, zone, &out);
  WriteSharedDocs(app, &out);
  WriteAutoDocs(app, &out);
  WriteCodeLibraries(app, &out);
  WriteSampleForms(app, &out);
  WriteDesignLists(app, &out);
  WriteConfigEntries(app, zone != nullptr, &out);
  const BmStr module_name = app->moduleName.Get();
  // Empty texts and false flags from here on are mostly left out; use_mdi and start_url are
  // written in any case.
  if (!module_name.IsEmpty()) out.Text("application_module", module_name);
  if (!ui_style.IsEmpty()) out.Text("ui_style", ui_style);
  out.Bool("use_mdi", use_mdi);
  out.Text("start_url", start_url.ToText());
  if (ReadBoolSetting("LDS-PROHIBIT-SAVE-PASSWORD", false)) {
    out.Bool("prohibit_save_password", true);
  }
  if (!trans->authObjectUrl.scheme.IsEmpty()) {
    out.Text("auth_object_url", trans->authObjectUrl.ToText());
  }
  if (trans->isLdsAdminAuth) out.Bool("is_server_admin", true);
  out.Close('}');
  // The one check for the writes above: a reply cut short by a failed write is not sent.
  if (int status = out.status()) return status;
  return trans->WriteResp(body.data, body.size);
}
