// Query and remote-data methods of the application script object: XQuery
// here or on the remote data server, catalog queries by keys, remote
// records preloaded, remote URL data, changed and deleted remote objects,
// and script texts evaluated here or remotely.
#include <cstring>

#include "app/app_query_hooks.h"
#include "app/app_setting_values.h"
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/lds_client_state.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "documents/document_hooks.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/xm_hook_seq.h"
#include "util/name_value_list.h"

// Written by GetModObjects and shared by the whole process, hence atomic. It keeps its last value
// between calls.
std::atomic<bool> LdsCompressRequests{false};
// While this is false, ServerEval raises its "Obsolete method" error before it looks at its
// arguments.
std::atomic<bool> AllowServerEval{false};

// One set of hooks for the process, made on first use. A hook may be null, so each caller here
// tests it and raises an error, where needed, in its place.
AppQueryHooks& GetAppQueryHooks() {
  static AppQueryHooks hooks;
  return hooks;
}

namespace {

// The status from RaiseError is returned as the query's own, so a missing engine reaches the
// script as an error with text.
int NoXQuery() { return RaiseError("XQuery engine is not available"); }
int NoRemoteData() { return RaiseError("Remote data service is not available"); }

int QueryRemote(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
  auto hook = GetAppQueryHooks().query_lds_server;
  return hook != nullptr ? hook(query, options, true, out) : NoRemoteData();
}

}  // namespace

int ExecXQuery(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
  // Logged before an engine is chosen, so a query that fails later is in the log too.
  WriteLogLine("xquery", QueryTextAsLogLine(query).Text(), 255);
  // A default database with a store hook answers every query itself.
  if (DefaultDbHasStoreHook()) return CallStoreHookXQuery(query, options, out);
  auto hook = GetAppQueryHooks().exec_xquery;
  return hook != nullptr ? hook(query, options, out) : NoXQuery();
}

// Chooses between remote and local. A named server is enough to send the query away even outside
// client mode, and its address is set first because QueryRemote depends on it. The address stays
// set for later queries.
int ExecXQueryOnServer(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
  if (!options.server.IsEmpty()) SetLdsServerAddress(options.server);
  if (LdsClientMode() || !options.server.IsEmpty()) return QueryRemote(query, options, out);
  return ExecXQuery(query, options, out);
}

namespace {

// The option text of args[1], when given, parsed into options; "Invalid
// options" when it does not parse. A named server becomes the remote data
// server's address.
int ReadOptions(JsArgList* args, NameValueList* options, BmStr* server) {
  // A missing second argument is fine and leaves the list empty; only text that is given and does
  // not parse is an error.
  if (args->count >= 2 && ParseOptionText((*args)[1]->ToStr(), options) != 0) {
    return RaiseError("Invalid options");
  }
  // Without this option server stays empty, which callers take to mean that no server was named.
  if (const char* value = options->GetValue("lds-server")) *server = BmStr::FromText(value);
  if (!server->IsEmpty()) SetLdsServerAddress(*server);
  return 0;
}

// In client mode the text is handed to the remote hook unparsed. Otherwise it is parsed here and
// run in the caller's own environment, so it sees the caller's variables.
int ServerEval(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
               BmVariant* result) {
  if (!AllowServerEval) return RaiseError("Obsolete method: ServerEval");
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  if (LdsClientMode()) {
    auto hook = GetAppQueryHooks().lds_legacy_eval;
    return hook != nullptr ? hook(text, result) : NoRemoteData();
  }
  JsSourcePos source;
  // Only the source is taken over from the caller's position, so the evaluated text is tied to the
  // script that called it.
  source.source = BmUrl::FromAtom(position.source).ToAtom();
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(text, source, &tree)) return status;
  // The status is kept so that the tree is deleted whether the run succeeds or fails.
  const int status = tree->Run(env, result);
  JsSyntaxNode::Delete(tree);
  return status;
}

int LoadLdsUrlData(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                   BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  NameValueList options;
  BmStr server;
  // Options are read before the hook is called, because a server named there has to be the current
  // address when the request goes out.
  if (int status = ReadOptions(args, &options, &server)) return status;
  auto hook = GetAppQueryHooks().lds_load_url;
  if (hook == nullptr) return NoRemoteData();
  TFile* stream = nullptr;
  if (int status = hook(url, &stream)) return status;
  BmStr text;
  // The status is held back until the stream is released, so a failed read does not leave it open.
  const int status = stream->ReadAllToStr(&text, false);
  stream->Release();
  if (status != 0) return status;
  result->SetString(std::move(text));
  return 0;
}

// A query of restricted code (CallerCodeRestricted) sees only the catalogs
// its caller's zone lists, evaluated here: none outside a zone.
int RunZoneQuery(const BmStr& query, BmVariant* result) {
  const RestrictedZone* zone = CallerZone();
  if (zone == nullptr) return kStatusRestricted;
  auto hook = GetAppQueryHooks().exec_zone_xquery;
  // Default options are passed, so nothing the restricted caller wrote besides the query text
  // reaches the engine.
  return hook != nullptr ? hook(query, XqQueryOptions(), *zone, result) : NoXQuery();
}

// XQuery and XQueryLocal for restricted code: the zone's query, and no
// options (a server named there would become the process's).
int RunRestrictedQuery(JsArgList* args, BmVariant* result) {
  // Counts on the caller having checked that there is at least one argument, as XQuery and
  // XQueryLocal both do. Options are refused outright and not ignored.
  if (args->count >= 2) return kStatusRestricted;
  return RunZoneQuery((*args)[0]->ToStr(), result);
}

int XQuery(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (args->count < 1) return 16;
  // Must come before ReadOptions, which changes the remote server's address for the whole process
  // as soon as an option names one.
  if (CallerCodeRestricted(env)) return RunRestrictedQuery(args, result);
  NameValueList options;
  XqQueryOptions query_options;
  if (int status = ReadOptions(args, &options, &query_options.server)) return status;
  query_options.preloadForeignData = IsSettingOn(options, "preload-foreign-data");
  int64_t page_size = 0;
  // The count changes only when the option is there and is a number: a PageSize of 20 gives 20,
  // otherwise the default stays.
  if (options.GetInt("PageSize", &page_size) == 0) query_options.count = page_size;
  const BmStr query = (*args)[0]->ToStr();
  // QueryRemote is called directly, since ReadOptions has already set the address of a named
  // server.
  if (LdsClientMode() || !query_options.server.IsEmpty()) {
    return QueryRemote(query, query_options, result);
  }
  return ExecXQuery(query, query_options, result);
}

// A catalog name, and a field path of '/'-separated names: the texts go
// into the query as written, so nothing else may pass.
bool IsQueryName(const char* text, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and fail
    // the test for 0x80 and above.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Setting bit 0x20 folds ASCII capitals, so 'A' (0x41) is tested as 'a' (0x61). Bytes from
    // 0x80 up pass, which lets names in UTF-8 through.
    const bool start = c >= 0x80 || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    // Digits, '-' and '.' are accepted after the first character only: "doc-2" passes, "2doc"
    // fails at its first character and "a b" at the space.
    if (!start && !(i > 0 && more)) return false;
  }
  return true;
}

bool IsFieldPath(const BmStr& path) {
  const char* text = path.Text();
  size_t start = 0;
  // Runs one step past the text so that the last name is checked as if a '/' followed it. For
  // "a/b" the checks come at 1 for "a" and at 3 for "b". Empty text, "a//b" and "a/" fail on a
  // name of length zero.
  for (size_t i = 0; i <= path.length; ++i) {
    if (i < path.length && text[i] != '/') continue;
    if (!IsQueryName(text + start, i - start)) return false;
    start = i + 1;
  }
  return true;
}

// Builds a query that selects the catalog's elements whose field matches one of the keys. Catalog
// "docs", field "id" and two keys with literals L1 and L2 give: for $elem_qc in docs where
// MatchSome( $elem_qc/id, (L1, L2 ) ) return $elem_qc.
int QueryCatalogByKeys(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                       BmVariant* result) {
  if (args->count < 3) return 16;
  const BmStr catalog = (*args)[0]->ToStr();
  const BmStr field = (*args)[1]->ToStr();
  BmObject* keys = nullptr;
  if (int status = (*args)[2]->ToObject(&keys)) return status;
  // Both names are checked before any of the query is put together, as they go in unquoted. Keys
  // need no such check, because ValueToXQueryLiteral writes them as literals.
  if (!IsQueryName(catalog.Text(), catalog.length) || !IsFieldPath(field)) return 3;
  BmStr query = StrConcat(StrConcatText("for $elem_qc in ", catalog),
                          StrConcatText(" where MatchSome( $elem_qc/", field));
  query = StrConcat(query, BmStr::FromText(", ("));
  uint64_t position = 0;
  uint64_t next = 0;
  BmVariant key;
  // GetNext gives the entry at position and where to go on from, and a nonzero status ends the
  // walk. No keys at all leaves "( )", the empty sequence of XQuery.
  for (bool first = true; keys->GetNext(position, &key, &next) == 0; first = false) {
    const BmVariant value = key.GetPrimitive();
    if (!first) query = StrConcat(query, BmStr::FromText(", "));
    if (value.kind != kKindUndefined) query = StrConcat(query, ValueToXQueryLiteral(value, 1000));
    position = next;
  }
  query = StrConcat(query, BmStr::FromText(" ) ) return $elem_qc"));
  // Restricted code gets the same query text but through its zone, so the catalog it names is
  // still subject to the zone's list.
  if (CallerCodeRestricted(env)) return RunZoneQuery(query, result);
  return ExecXQueryOnServer(query, XqQueryOptions(), result);
}

// Unlike XQuery, this does not ask for client mode and reads no options, so the query goes to
// ExecXQuery in either mode. Restricted code is held to the same rules as in XQuery.
int XQueryLocal(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                BmVariant* result) {
  if (args->count < 1) return 16;
  if (CallerCodeRestricted(env)) return RunRestrictedQuery(args, result);
  return ExecXQuery((*args)[0]->ToStr(), XqQueryOptions(), result);
}

int PreloadXQueryResultForeignRecords(BmObject*, JsArgList* args, JsEnvironment*,
                                      const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  // Checked before the mode, so an argument that is not an object raises the same error in and out
  // of client mode.
  if ((*args)[0]->ToObject(&object) != 0) return RaiseInvalidArgument(1);
  // Outside client mode there are no remote records to fetch ahead, so the call succeeds without
  // walking the result.
  if (!LdsClientMode()) return 0;
  BmObject* enumerator = nullptr;
  if (object->GetEnumerator(&enumerator) != 0) return RaiseInvalidArgument(1);
  auto hook = GetAppQueryHooks().load_lds_records;
  const int status = hook != nullptr ? hook(enumerator) : NoRemoteData();
  enumerator->Release();
  return status;
}

// Shared by LdsGetModObjects and LdsGetModDeletedObjects. The first argument must be a date or
// null: null reaches the hook as a false flag with an empty date, and any other kind gives 3.
int GetModObjects(JsArgList* args, bool deleted, BmVariant* result) {
  if (args->count < 1) return 16;
  const BmVariant since = (*args)[0]->GetPrimitive();
  if (since.kind != kKindNull && since.kind != kKindDate) return 3;
  NameValueList options;
  BmStr server;
  if (int status = ReadOptions(args, &options, &server)) return status;
  // Set only when changed objects are asked of a named server. Leaving out the option then turns
  // compression off, while other calls keep the earlier value.
  if (!deleted && !server.IsEmpty()) LdsCompressRequests = IsSettingOn(options, "compress");
  auto hook = GetAppQueryHooks().lds_get_mod_objects;
  if (hook == nullptr) return NoRemoteData();
  XmElem* root = nullptr;
  const DateTime date = since.kind == kKindDate ? since.date : DateTime{};
  if (int status = hook(deleted, since.kind == kKindDate, date, &root)) return status;
  result->SetObject(root);
  return 0;
}

int LdsGetModObjects(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  return GetModObjects(args, false, result);
}

int LdsGetModDeletedObjects(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
  return GetModObjects(args, true, result);
}

using namespace doc_def_access;
// XQuery, QueryCatalogByKeys and XQueryLocal are in class kApplication and test
// CallerCodeRestricted themselves. The other functions have no such test and rely on their class,
// so think of that before changing a row.
constexpr DocDefMethodRow kQueryMethods[] = {
    {"ServerEval", ServerEval, kUnrestricted},
    {"LoadLdsUrlData", LoadLdsUrlData, kUnrestricted},
    {"XQuery", XQuery, kApplication},
    {"QueryCatalogByKeys", QueryCatalogByKeys, kApplication},
    {"XQueryLocal", XQueryLocal, kApplication},
    {"PreloadXQueryResultForeignRecords", PreloadXQueryResultForeignRecords, kUnrestricted},
    {"LdsGetModObjects", LdsGetModObjects, kUnrestricted},
    {"LdsGetModDeletedObjects", LdsGetModDeletedObjects, kUnrestricted},
};

}  // namespace

void RegisterDocDefQueryMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kQueryMethods); }
