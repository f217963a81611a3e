// What the application's script API asks of the XQuery engine and of the
// remote data client, neither of which is in this folder: the query
// routines and the client calls, one entry each. The engines set their
// entries once at start-up; tests install recording fakes and restore the
// table. Read without a lock. An unset entry answers as an absent service:
// "XQuery engine is not available" or "Remote data service is not
// available" (8).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/date_time.h"
#include "storage/xq_query_options.h"
#include "util/bm_url.h"

class BmObject;
struct RestrictedZone;
class NameValueList;
class TFile;
class XmElem;

struct AppQueryHooks {
  // ExecXQuery of this process (a hooked default database answers first).
  int (*exec_xquery)(const BmStr& query, const XqQueryOptions& options, BmVariant* out) = nullptr;
  // QueryLdsServer: the remote data server, through its result cache when
  // use_cache is set.
  int (*query_lds_server)(const BmStr& query, const XqQueryOptions& options, bool use_cache,
                          BmVariant* out) = nullptr;
  // LdsLegacyEval: a script text evaluated on the remote data server.
  int (*lds_legacy_eval)(const BmStr& text, BmVariant* out) = nullptr;
  // LdsLoadUrl: the data at url on the remote data server (no lock).
  int (*lds_load_url)(const BmUrl& url, TFile** out) = nullptr;
  // LoadLdsRecordsFromArray over an enumerator.
  int (*load_lds_records)(BmObject* enumerator) = nullptr;
  // LdsGetModObjects (deleted false) and LdsGetModDeletedObjects (true):
  // the root element of the reply's document, one reference.
  int (*lds_get_mod_objects)(bool deleted, bool has_date, const DateTime& date,
                             XmElem** out) = nullptr;
  // XmLdsStorageProvider::DeleteDoc of the process-wide remote provider.
  int (*lds_delete_doc)(const BmUrl& url, bool strict) = nullptr;
  // A restricted caller's query (a Safe script, a restricted field
  // expression): the catalogs and libraries it names must all be in zone's
  // list, and it is evaluated here as the caller's own text, so that the
  // catalogs its built-ins name at run time answer to the zone too; the
  // data service's rule for a zone's clients.
  int (*exec_zone_xquery)(const BmStr& query, const XqQueryOptions& options,
                          const RestrictedZone& zone, BmVariant* out) = nullptr;
  // SendLdsLegacyRequest: the reply's name/value lines.
  int (*send_lds_legacy_request)(const BmStr& body, NameValueList* reply) = nullptr;
};

AppQueryHooks& GetAppQueryHooks();

// Every remote data request carries "Compress" while this is on; set only
// by the option "compress" of LdsGetModObjects.
extern std::atomic<bool> LdsCompressRequests;
// "ALLOW-SERVER-EVAL": ServerEval works only while this is on.
extern std::atomic<bool> AllowServerEval;

// ExecXQueryOnServer: a named server becomes the remote data server
// address; the query then goes there (through the cache) in LDS client mode
// or when a server was named, else to ExecXQuery.
[[nodiscard]] int ExecXQueryOnServer(const BmStr& query, const XqQueryOptions& options,
                                     BmVariant* out);
// ExecXQuery: the text goes to the log "xquery" (when registered), then to
// the default database's store hook (CallStoreHookXQuery) when it has one,
// else to the table's engine.
[[nodiscard]] int ExecXQuery(const BmStr& query, const XqQueryOptions& options, BmVariant* out);
