#include "lds/lds_service.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "app/app_query_hooks.h"
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "clientapi/access_gate.h"
#include "app/client_settings_filter.h"
#include "clientapi/lds_session.h"
#include "clientapi/web_service.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "documents/xm_doc_script.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_client_call.h"
#include "lds/lds_code_ops.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_feed_ops.h"
#include "lds/lds_large_field_ops.h"
#include "lds/lds_legacy_requests.h"
#include "lds/lds_query_cache.h"
#include "lds/lds_query_ops.h"
#include "lds/lds_query_zone.h"
#include "lds/lds_session_list.h"
#include "lds/lds_url_ops.h"
#include "lds/xm_lds_catalog.h"
#include "lds/xm_lds_seq.h"
#include "lds/xm_lds_storage_provider.h"
#include "net/http_client_settings.h"
#include "storage/catalog_kinds.h"
#include "storage/lds_client_hooks.h"
#include "storage/storage_provider_lookup.h"
#include "util/file_access.h"
#include "util/global_settings.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"
#include "web/server_services.h"

namespace {

Ref<XmDoc> service_doc;  // the loaded library, for the life of the process
WebServiceLibrary service;

int GetMember(XmMethodParamObject* object, const char* name, BmVariant* out) {
  return object->GetProperty(MemberNameTable().InternText(name), out);
}

// Every setting for the server administrator (CallerMaySeeSecretSettings);
// others get what the JSON API's config
// entries give a client (no secrets, no server folders).
BmStr ServerConfigText() {
  const bool admin = CallerMaySeeSecretSettings(nullptr, true);
  std::string text;
  for (const NameValuePair* pair : GlobalSettings.pairs) {
    if (!admin && !SettingForClients(pair)) continue;
    text.append(pair->name.Text(), pair->name.length).append(": ");
    text.append(pair->value.Text(), pair->value.length).append("\r\n");
  }
  text.append("\r\n");
  return BmStr::FromText(text.c_str());
}

int OpenSession(KvTrans* trans, XmMethodParamObject* request, XmMethodParamObject* result) {
  BmStr installation_id;
  if (int status = ReadLdsStr(request, "InstallationID", &installation_id)) return status;
  // The same installation starting again: what its earlier process held
  // (it may have been killed) is freed now, not at the idle logout.
  EndLdsInstallationSessions(trans->authLogin, installation_id);
  KvLdsSession* created = nullptr;
  if (int status = CreateLdsSession(trans, 0, &created)) return status;
  Ref<KvLdsSession> session = Ref<KvLdsSession>::Adopt(created);
  {
    std::lock_guard<std::mutex> guard(session->lock);
    session->installationId = installation_id;
  }
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(session->id));
  if (int status = SetLdsResult(result, "SessionID", value)) return status;
  value.SetBool(true);
  if (LdsProhibitSavePassword.load()) {
    if (int status = SetLdsResult(result, "ProhibitSavePassword", value)) return status;
  }
  if (trans->isLdsAdminAuth) {
    if (int status = SetLdsResult(result, "IsServerAdmin", value)) return status;
  }
  if (!trans->authObjectUrl.scheme.IsEmpty()) {
    value.SetString(trans->authObjectUrl.ToText());
    if (int status = SetLdsResult(result, "UserObjectUrl", value)) return status;
  }
  XmApplication* app = GetCurrentApplication();
  value.SetString(app->appId);
  if (int status = SetLdsResult(result, "ServerAppID", value)) return status;
  value.SetString(AnsweredLdsAppVersion(app->appId, app->appVersion));
  if (int status = SetLdsResult(result, "ServerAppVersion", value)) return status;
  value.SetString(ServerConfigText());
  if (int status = SetLdsResult(result, "ServerConfig", value)) return status;
  if (app->hasBuildDate) {
    value.SetDate(app->buildDate);
    if (int status = SetLdsResult(result, "ServerBuildDate", value)) return status;
  }
  return result->WriteParams();
}

// Only the session's own login (or the server administrator) closes it; a
// refused caller neither closes nor renews it.
int CloseSession(KvTrans* trans, XmMethodParamObject* result, uint64_t id) {
  if (id == 0) return 3;
  Ref<KvLdsSession> session;
  const int found = FindOwnLdsSession(trans, id, &session);
  if (found == 4) return 3;
  if (found != 0) return found;
  if (int status = CloseLdsSession(session.get())) return status;
  return result->WriteParams();
}

using LdsHandler = int (*)(const LdsOpCall& call);

// Every operation names its access class (the gate decides it before the
// handler: the zone rule, the login, the administrator); a row without one
// does not build. In a restricted zone the service offers what the zone
// may read: queries (checked against its catalogs, and in a zone open to
// anyone without a login), documents and files it lists, and the METHODs
// allowed there (checked by the method guards). A session is its own
// login's (FindOwnLdsSession, ObtainLdsSession); a large field is bound to
// its document by its handler.
struct LdsOperation {
  constexpr LdsOperation(const char* op_name, AccessClass op_access, LdsHandler op_handler)
      : name(op_name), access(op_access), handler(op_handler) {}
  const char* name;
  AccessClass access;
  LdsHandler handler;  // null: answered before sessions (OpenSession, CloseSession)
};

int Idle(const LdsOpCall& call) { return call.result->WriteParams(); }

// In the order clients expect the names to be matched.
constexpr LdsOperation kOperations[] = {
    {"OpenSession", AccessClass::kLogin, nullptr},
    {"CloseSession", AccessClass::kLogin, nullptr},
    {"GetCatalogsStat", AccessClass::kLogin, &LdsGetCatalogsStat},
    {"GetModObjects", AccessClass::kLogin, &LdsGetModObjects},
    {"GetModDeletedObjects", AccessClass::kLogin, &LdsGetModDeletedObjects},
    {"LoadUrl", AccessClass::kZoneLogin, &LdsLoadUrl},
    {"PutUrl", AccessClass::kLogin, &LdsPutUrl},
    {"DeleteUrl", AccessClass::kLogin, &LdsDeleteUrl},
    {"UnlockUrl", AccessClass::kLogin, &LdsUnlockUrl},
    {"CreateDoc", AccessClass::kLogin, &LdsCreateDoc},
    {"LoadDoc", AccessClass::kZoneLogin, &LdsLoadDoc},
    {"PutDoc", AccessClass::kLogin, &LdsPutDoc},
    {"DeleteDoc", AccessClass::kLogin, &LdsDeleteDoc},
    {"LoadLargeField", AccessClass::kLogin, &LdsLoadLargeField},
    {"PutLargeField", AccessClass::kLogin, &LdsPutLargeField},
    {"DeleteLargeField", AccessClass::kLogin, &LdsDeleteLargeField},
    {"GetNewObjectID", AccessClass::kLogin, &LdsGetNewObjectId},
    {"XQuery", AccessClass::kZoneOpen, &LdsXQuery},
    {"ReleaseCursor", AccessClass::kLogin, &LdsReleaseCursor},
    {"RunMethod", AccessClass::kZoneLogin, &LdsRunMethod},
    {"Eval", AccessClass::kAdministrator, &LdsEval},
    {"Idle", AccessClass::kLogin, &Idle},
};

const LdsOperation* FindOperation(const BmStr& operation) {
  for (const LdsOperation& entry : kOperations) {
    if (strcmp(entry.name, operation.Text()) == 0) return &entry;
  }
  return nullptr;
}

// A request that was not authenticated (a restricted zone's anonymous
// query) runs without a session: a session is a login's, and creating one
// per unknown id would let anyone fill the list.
int RunOperation(KvTrans* trans, const LdsOperation* row, XmMethodParamObject* request,
                 XmMethodParamObject* result, bool authenticated) {
  int64_t id = 0;
  bool compress = false;
  BmVariant value;
  if (GetMember(request, "SessionID", &value) != 0 || value.GetInt64(&id) != 0) id = 0;
  if (!authenticated) id = 0;
  if (GetMember(request, "Compress", &value) != 0 || value.ToBool(&compress) != 0) {
    compress = false;
  }
  if (row == nullptr) return 3;
  if (strcmp(row->name, "CloseSession") == 0) {
    return CloseSession(trans, result, static_cast<uint64_t>(id));
  }
  Ref<KvLdsSession> session;
  if (id != 0) {
    if (int status = ObtainLdsSession(trans, static_cast<uint64_t>(id), &session)) return status;
  }
  if ((compress || LdsForceCompress) && !trans->headersSent) {
    if (int status = trans->EnableDeflate()) return status;
  }
  if (row->handler == nullptr) return 3;
  return row->handler(LdsOpCall{trans, session.get(), request, result});
}

}  // namespace

BmStr AnsweredLdsAppVersion(const BmStr& app_id, const BmStr& version) {
  if (strcmp(app_id.Text(), "Olvane_Server") != 0) return version;
  unsigned char head[4] = {0, 0, 0, 0};
  memcpy(head, version.Text(), std::min<size_t>(4, version.length + 1));
  return memcmp(head, "4.3", 4) >= 0 ? BmStr::FromText("4.2") : version;
}

int ReadLdsStr(XmMethodParamObject* request, const char* name, BmStr* out) {
  BmVariant value;
  if (int status = GetMember(request, name, &value)) return status;
  *out = value.kind == kKindUndefined || value.kind == kKindNull ? BmStr() : value.ToStr();
  return 0;
}

int ReadLdsBool(XmMethodParamObject* request, const char* name, bool* out) {
  BmVariant value;
  if (int status = GetMember(request, name, &value)) return status;
  *out = false;
  if (value.kind == kKindUndefined || value.kind == kKindNull) return 0;
  return value.ToBool(out);
}

int ReadLdsUrl(XmMethodParamObject* request, const char* name, BmUrl* url) {
  BmStr text;
  if (int status = ReadLdsStr(request, name, &text)) return status;
  return url->Parse(text.Text(), BmUrl::Empty());
}

int ReadLdsToEnd(XmMethodParamObject* request) {
  for (;;) {
    const int status = request->ReadNextParam();
    if (status == 4) return 0;
    if (status != 0) return status;
    if (int read = request->ReadParamValue()) return read;
    if (int finish = request->ReadNextParamFinish()) return finish;
  }
}

int BeginLdsResultElement(XmMethodParamObject* result, const char* name) {
  result->directWriting = 1;
  (void)result->BeginWriting();  // a failed start shows at the first write
  return result->BeginParamElement(BmStr::FromText(name));
}

int WriteLdsResultBlock(XmMethodParamObject* result, const BmBlock& block) {
  if (block.status != 0) return block.status;
  if (!result->output) return 0;
  uint64_t count = 0;
  return result->output->Write(block.data, block.size, &count);
}

int SetLdsResult(XmMethodParamObject* result, const char* name, const BmVariant& value) {
  return result->SetProperty(MemberNameTable().InternText(name), value);
}

namespace {

int LoadLibrary() {
  BmUrl url;
  if (int status = url.Parse("x-local://app/qa_lib_lds_service.xml", BmUrl::Empty())) {
    return status;
  }
  // The library ships beside the program; a missing one is said in one
  // line that names the file.
  BmStr path;
  if (url.ToFilePath(&path) != 0) {
    ClearThreadError();
  } else if (!PathExists(path.Text())) {
    return RaiseError(StrConcatText("its library is missing: ", path));
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &doc)) return status;
  if (doc->Form == nullptr || doc->Form->topElem == nullptr) {
    doc->Release();
    return RaiseError("The data service's library has no form");
  }
  service_doc = Ref<XmDoc>::Adopt(doc);
  service.interface = doc->Form;
  service.library = doc->TopElem();
  SetLdsServiceLibrary(&service);
  return 0;
}

}  // namespace

int LoadLdsServiceLibrary() {
  static std::mutex loading;
  std::lock_guard<std::mutex> guard(loading);
  if (GetLdsServiceLibrary().interface != nullptr) return 0;
  const int status = LoadLibrary();
  if (status != 0) {
    const BmStr line = StrConcatText("Data service not available: ", GetFailureText(status));
    WriteLogLine("tarvo", line.Text(), 0);
  }
  return status;
}

namespace {

int EvalLdsOperation(KvTrans* trans, const BmStr& operation, XmMethodParamObject* request,
                     XmMethodParamObject* result) {
  const bool open = strcmp(operation.Text(), "OpenSession") == 0;
  if (open) trans->isFromDesktopClient = true;
  // An unknown name is answered 3 after the gate of a login's operation.
  const LdsOperation* row = FindOperation(operation);
  bool authenticated = false;
  const int gate =
      PassAccessGate(trans, row != nullptr ? row->access : AccessClass::kLogin, &authenticated);
  if (gate == 2) return trans->headersSent ? 0 : 2;
  if (gate != 0) return gate;
  if (trans->headersSent) {
    (void)RaiseError("Response headers already sent.");  // recorded; the call goes on
  } else if (int status = trans->SetRespWriteMode(2)) {
    return status;
  }
  if (open) return OpenSession(trans, request, result);
  return RunOperation(trans, row, request, result, authenticated);
}

}  // namespace

int EvalLdsRequest(KvTrans* trans, const BmStr& operation, XmMethodParamObject* request,
                   XmMethodParamObject* result) {
  if (result == nullptr) return 3;
  // A failure goes back through the web service's own fault answer (a
  // bare Fault element, as the service's clients read it).
  return EvalLdsOperation(trans, operation, request, result);
}

namespace {

int LoadRemoteUrlData(const BmUrl& url, TFile** out) {
  UrlResourceInfo info;
  return LdsLoadRemoteUrl(url, UrlLoadOptions(), out, &info);
}

int DeleteRemoteDoc(const BmUrl& url, bool strict) {
  return LdsStorageProvider().DeleteDoc(url, nullptr, strict ? 1 : 0);
}

// The remote provider, the URL schemes' and documents' remote roads and
// the script API's remote entries.
void InstallLdsRemoteStorage() {
  GetStorageProviderInstances().remote = &LdsStorageProvider();
  GetDocScriptHooks().lds_provider = [] {
    return static_cast<XmStorageProvider*>(&LdsStorageProvider());
  };
  GetLdsHooks().unlock_url = &LdsUnlockRemoteUrl;
  LdsClientHooks& client = GetLdsClientHooks();
  client.load_url = &LdsLoadRemoteUrl;
  client.put_url = &LdsPutRemoteUrl;
  client.delete_url = &LdsDeleteRemoteUrl;
  client.legacy_delete_url = &LdsLegacyDeleteUrl;
  client.legacy_protocol = [] { return LdsLegacyProtocol; };
  client.send_legacy_request = &SendLdsLegacyText;
  client.run_create_doc = &RunCreateDoc;
  AppQueryHooks& query = GetAppQueryHooks();
  query.lds_legacy_eval = &LdsLegacyEval;
  query.lds_load_url = &LoadRemoteUrlData;
  query.lds_get_mod_objects = &LdsGetModObjects;
  query.lds_delete_doc = &DeleteRemoteDoc;
  query.send_lds_legacy_request = &SendLdsLegacyText;
}

}  // namespace

namespace {

void WalkLdsOperations(AccessRowVisitor visit, void* context) {
  for (const LdsOperation& entry : kOperations) {
    visit({"data service", entry.name, entry.access}, context);
  }
}

}  // namespace

void InstallLds() {
  (void)RegisterAccessTable(&WalkLdsOperations);  // the list has room for every table
  GetServerServiceHooks().load_lds_service_library = &LoadLdsServiceLibrary;
  InstallLdsClient();
  AppQueryHooks& query = GetAppQueryHooks();
  query.query_lds_server = &QueryLdsServer;
  query.load_lds_records = &LoadLdsRecordsFromArray;
  query.exec_zone_xquery = &ExecZoneXQuery;
  SaveHooks& save = GetSaveHooks();
  save.invalidate_lds_query_cache = &InvalidateLdsQueryCache;
  save.notify_lds_object_changed = &NotifyLdsObjectChanged;
  (void)RegisterCatalogKind("lds", &OpenLdsCatalog);  // the table has room for every kind
  InstallLdsRemoteStorage();
  GetLdsServiceHooks().eval = &EvalLdsRequest;
  SetLdsSessionStore(&GetAppLdsSessionStore());
}
