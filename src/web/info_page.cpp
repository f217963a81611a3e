// "/tarvo_info": the status page. Requests, other threads, data-service
// sessions, web sessions and the SQL pool of the default database, written
// into memory and sent in single mode.
//
// Unlike the page's first design it answers only the data service's
// administrator and the logins a setting lists, drops sessions only on a
// POST, and every cell is HTML-escaped: URLs, logins and thread
// descriptions come from outside.
#include "web/info_page.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/caller_access.h"
#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/ref.h"
#include "util/global_settings.h"
#include "util/html_text.h"
#include "util/url_scheme_table.h"
#include "web/connection_workers.h"
#include "web/kv_trans.h"
#include "web/private_query_paths.h"
#include "web/web_hooks.h"

namespace {

using Row = std::vector<std::string>;

// The encoded text is copied into the std::string before the temporary that owns it goes away.
std::string Escape(const BmStr& text) { return HtmlEncodeText(text).Text(); }

std::string Since(uint64_t now, uint64_t then) {
  // Only the low 32 bits of the difference count, so a wrap of them between the two ticks does no
  // harm: then 0xFFFFFC18 and now 2000 give 3000 ms, "0:00:03". An age starts again from zero
  // after 2^32 ms, about 49.7 days.
  return FormatLifeTime(static_cast<uint32_t>(now - then)).Text();
}

bool MultiTenant() {
  // A set hook decides alone; the global flag is read only without one.
  auto fn = GetWebAppHooks().multi_tenant_mode;
  return fn != nullptr ? fn() : MultiTenantMode.load();
}

// The tenant name of a thread's application (kept by BmThread::Start).
std::string TenantOf(void* application) {
  // The hook gets the pointer as it is, null included. Without a hook the pointer is taken to be
  // an XmApplication, and null gives an empty cell.
  if (auto fn = GetWebAppHooks().tenant_name) return Escape(fn(application));
  auto* app = static_cast<XmApplication*>(application);
  return app != nullptr ? Escape(app->tenantId) : "";
}

// Title, column names and cells go into the page as they are, so callers must escape whatever
// comes from outside. Nothing checks that a row has as many cells as there are columns.
void WriteTable(std::string* page, const char* title, const std::vector<const char*>& columns,
                const std::vector<Row>& rows) {
  *page += "<h1>";
  *page += title;
  *page += "</h1>\r\n<table>\r\n<tr class=\"TableHeader\">\r\n";
  for (const char* column : columns) *page += std::string("<td>") + column + "</td>\r\n";
  *page += "</tr>\r\n";
  for (const Row& row : rows) {
    *page += "<tr>\r\n";
    for (const std::string& cell : row) *page += "<td>" + cell + "</td>\r\n";
    *page += "</tr>\r\n";
  }
  *page += "<tr class=\"TableFooter\">\r\n<td colspan=\"0\">Total: " + std::to_string(rows.size()) +
           "</td>\r\n</tr>\r\n</table>\r\n";
}

// Works in three passes: collect references under the list lock, copy the start ticks under each
// transaction's own lock, then sort and format. The list lock is released before the first
// transaction lock is taken, so a busy transaction does not hold up the whole list.
void WriteRequestsTable(std::string* page, uint64_t now) {
  std::vector<Ref<KvTrans>> transactions;
  {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    for (uint64_t i = 0; i < ThreadList().count; ++i) {
      BmThread* thread = ThreadList()[i];
      if (strcmp(thread->GetClassName().Text(), "KvTrans") == 0) {
        // The class name checked above is what makes this cast valid. The reference is taken while
        // the list is locked, and keeps the transaction alive once the lock is gone.
        transactions.push_back(Ref<KvTrans>::Share(static_cast<KvTrans*>(thread)));
      }
    }
  }
  // startTicks is read under each transaction's lock for the sort too.
  std::vector<std::pair<uint64_t, KvTrans*>> ordered;
  // The pointers put into the sorted list are borrowed from transactions, which must outlive it.
  for (const auto& trans : transactions) {
    std::lock_guard<std::recursive_mutex> guard(trans->lock());
    if (strcmp(trans->GetActivityName().Text(), kAwaitingConnectionActivity) == 0) continue;
    ordered.emplace_back(trans->startTicks, trans.get());
  }
  // Sorting works on the copied ticks, so the order stays consistent even if a transaction changes
  // its startTicks meanwhile. The oldest comes first, and equal ticks keep their list order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return CompareTransStartTicks(a.first, b.first) < 0;
  });
  const bool tenants = MultiTenant();
  std::vector<Row> rows;
  for (const auto& [ticks, trans] : ordered) {
    // The lock was released after the first pass, so it is taken again for the fields read here.
    // The life time uses the current startTicks, which may be newer than the one sorted by.
    std::lock_guard<std::recursive_mutex> guard(trans->lock());
    Row row = {Since(now, trans->startTicks),          Escape(trans->method),
               Escape(LoggedUrlText(trans->url)),      Escape(trans->GetDesc()),
               Escape(trans->GetActivityName()),       Escape(trans->authLogin),
               std::to_string(trans->thread_id.load())};
    if (tenants) row.push_back(TenantOf(trans->application));
    rows.push_back(std::move(row));
  }
  std::vector<const char*> columns = {"Life Time",        "Method", "Url",      "Description",
                                      "Current Activity", "User",   "Thread ID"};
  // The same flag adds the tenant cell to each row above; the two must change together to keep the
  // columns aligned.
  if (tenants) columns.push_back("Tenant");
  WriteTable(page, "HTTP requests:", columns, rows);
}

// Unlike the requests table, this one holds the list lock for the whole walk and takes each
// thread's lock inside it. The order is therefore list first, then thread: code that waits for the
// list lock while holding a thread's lock could deadlock with it.
void WriteThreadsTable(std::string* page, uint64_t now) {
  const bool tenants = MultiTenant();
  std::vector<Row> rows;
  {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    for (uint64_t i = 0; i < ThreadList().count; ++i) {
      BmThread* thread = ThreadList()[i];
      BmStr type = thread->GetClassName();
      // Transactions have their own table; daemon threads appear in neither.
      if (strcmp(type.Text(), "KvTrans") == 0 || strcmp(type.Text(), "BmDaemonThread") == 0) {
        continue;
      }
      std::lock_guard<std::recursive_mutex> own(thread->lock());
      Row row = {Since(now, thread->start_tick.load()), Escape(type), Escape(thread->GetDesc()),
                 Escape(thread->GetActivityName()), std::to_string(thread->thread_id.load())};
      if (tenants) row.push_back(TenantOf(thread->application));
      rows.push_back(std::move(row));
    }
  }
  std::vector<const char*> columns = {"Life Time", "Type", "Description", "CurrentActivity",
                                      "Thread ID"};
  if (tenants) columns.push_back("Tenant");
  WriteTable(page, "Other threads:", columns, rows);
}

void WriteLdsSessionsTable(std::string* page) {
  std::vector<LdsSessionInfo> sessions;
  // Without the hook the list stays empty, and the table is still written with a total of 0.
  if (auto list = GetWebAppHooks().list_lds_sessions) list(&sessions);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::vector<Row> rows;
  for (const LdsSessionInfo& s : sessions) {
    // These times are wall-clock seconds, not ticks, so they are scaled to milliseconds: a session
    // created 90 seconds ago gives 90000, "0:01:30".
    rows.push_back({FormatLifeTime(static_cast<uint64_t>(now - s.created) * 1000).Text(),
                    std::string("0x") + FormatHex64(s.id).Text(),
                    FormatLifeTime(static_cast<uint64_t>(now - s.lastUsed) * 1000).Text(),
                    std::to_string(s.cursors), Escape(s.login)});
  }
  WriteTable(page, "LDS sessions:", {"Life Time", "ID", "Idle Time", "Cursors", "Login"}, rows);
}

void WriteSqlConnectionsTables(std::string* page) {
  auto pool = GetWebAppHooks().sql_pool;
  const char* name = GlobalSettings.GetValue("DEFAULT-DATABASE");
  SqlPoolSnapshot snapshot;
  // With no pool hook, or when it returns false, both SQL tables are left out. An unset default
  // database is passed as an empty name.
  if (pool == nullptr || !pool(BmStr::FromText(name != nullptr ? name : ""), &snapshot)) return;
  std::vector<Row> rows;
  for (const SqlPoolConnection& c : snapshot.active) {
    // Ages are measured against the snapshot's own tick rather than the page's. The "Life Time"
    // shown is the time since the connection was last used.
    rows.push_back({Since(snapshot.nowTick, c.lastUsedTick), std::to_string(c.ownerThreadId)});
  }
  WriteTable(page, "Active SQL connections:", {"Life Time", "Thread ID"}, rows);
  // The vector is reused, so without this the active connections would be listed and counted among
  // the cached ones.
  rows.clear();
  for (const SqlPoolConnection& c : snapshot.idle) {
    rows.push_back({Since(snapshot.nowTick, c.lastUsedTick)});
  }
  WriteTable(page, "Cached SQL connections:", {"Life Time"}, rows);
}

// A style sheet that cannot be loaded or read gives an empty string, and the page is sent without
// styles instead of failing.
std::string StyleSheet() {
  BmUrl url;
  url.scheme = BmStr::FromText("x-app");
  url.host = BmStr::FromText("app");
  url.path = BmStr::FromText("/qa_style_default.css");
  TFile* stream = nullptr;
  if (url.Load(UrlLoadOptions(), &stream) != 0) return "";
  Ref<BmBlock> css = Ref<BmBlock>::Adopt(new BmBlock);
  int status = stream->ReadAllTo(css.get());
  (void)stream->Close();  // read-only
  // Checked only after the close, so the stream is closed when reading failed too.
  if (status != 0) return "";
  return "<style>\r\n<!--\r\n" + std::string(reinterpret_cast<const char*>(css->data), css->size) +
         "-->\r\n</style>\r\n";
}

}  // namespace

// Hours are neither padded nor wrapped into days, and a part of a second is dropped: 3723999 still
// gives "1:02:03".
BmStr FormatLifeTime(uint64_t ms) {
  char text[64];
  snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(ms / 3600000),
           static_cast<unsigned long long>(ms / 60000 % 60),
           static_cast<unsigned long long>(ms / 1000 % 60));
  return BmStr::FromText(text);
}

int CompareTransStartTicks(uint64_t a, uint64_t b) {
  // With a = 5 and b = 0xFFFFFFFB the low 32 bits of the difference are 10, so a counts as the
  // later one. The order holds only for ticks less than 2^31 ms apart, about 24.8 days.
  auto difference = static_cast<int32_t>(static_cast<uint32_t>(a - b));
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Takes one tick for both thread tables, so that their life times share a reference point. The
// tables are gathered one after another, not under a common lock, so they may show slightly
// different moments.
BmStr BuildInfoPage() {
  const uint64_t now = KvTrans::tickCount();
  std::string page = "<html>\r\n" + StyleSheet() + "<body>\r\n";
  page += "<h1>Tarvo server (QARSO)</h1>\r\n<br/>\r\n";
  std::string watched;
  for (uint64_t i = 0; i < GlobalSettings.pairs.count; ++i) {
    const NameValuePair* pair = GlobalSettings.pairs[i];
    // The setting may occur more than once, so all pairs are walked and each match gets its own
    // paragraph.
    if (strcmp(pair->name.Text(), "LOG-THREAD-ACTIVITY") == 0) {
      watched += "<p>" + Escape(pair->value) + "</p>";
    }
  }
  if (!watched.empty()) page += "<h1>Thread activity logs:</h1>" + watched;
  WriteRequestsTable(&page, now);
  const ConnectionWorkerCounts workers = GetConnectionWorkerCounts();
  page += "<p> Connection threads: " + std::to_string(workers.live) + ", waiting " +
          std::to_string(workers.idle) + "; connections waiting without a thread: " +
          std::to_string(workers.parked) + "; connections refused: " +
          std::to_string(workers.refused) + "; full TLS handshakes: " +
          std::to_string(workers.longSteps) + "</p>\r\n";
  WriteThreadsTable(&page, now);
  WriteLdsSessionsTable(&page);
  page += "<br/>\r\n";
  auto count = GetWebAppHooks().web_session_count;
  page += "<p> Total sessions: " + std::to_string(count != nullptr ? count() : 0) + "</p>\r\n";
  WriteSqlConnectionsTables(&page);
  page += "</body>\r\n</html>\r\n";
  return BmStr::FromText(page.c_str());
}

namespace {

// The page shows every user's login and URLs, and can drop every session:
// only the server administrator (the rule of the settings that hold
// secrets) or a login that "STATUS-PAGE-LOGINS" lists (separated by commas, semicolons or blanks; ASCII case ignored)
// may see it.
bool MaySeeStatusPage(const KvTrans& trans) {
  if (CallerMaySeeSecretSettings(nullptr, true)) return true;
  if (trans.authLogin.IsEmpty()) return false;
  const char* listed = GlobalSettings.GetValue("STATUS-PAGE-LOGINS");
  if (listed == nullptr) return false;
  std::string list = listed;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find_first_of(",; \t", start);
    if (end == std::string::npos) end = list.size();
    // The length must match as well as the text, so "bob" in the list does not admit "bobby". For
    // "ann; bob" the loop tries "ann", skips the empty piece between the semicolon and the blank,
    // then tries "bob".
    if (end > start && end - start == trans.authLogin.length &&
        strncasecmp(list.c_str() + start, trans.authLogin.Text(), end - start) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Dropping every session changes state: only a POST does it, so that a
// link or an image in another site cannot.
bool AsksToDropSessions(KvTrans* trans) {
  if (!trans->method.EqualsNoCase(BmStr::FromText("POST"))) return false;
  // The query is looked at first; the body is read only when the query does not ask.
  if (strstr(trans->url.query.Text(), "drop_sessions=1") != nullptr) return true;
  // A body that cannot be read, or an empty one, counts as not asking, and the page is still
  // shown.
  if (trans->BufferRequestBody() != 0 || trans->bodyBuffer->size == 0) return false;
  // Copied by size, so that the search stays within the body without relying on a terminator.
  std::string body(reinterpret_cast<const char*>(trans->bodyBuffer->data), trans->bodyBuffer->size);
  return body.find("drop_sessions=1") != std::string::npos;
}

}  // namespace

// The order matters: the application's hook may answer first, then the method is checked, then the
// login and the right to see the page. Only after these are sessions dropped and the page built,
// so a refused caller's POST changes nothing.
int KvTrans::HandleInfoPage() {
  int status = CallOnWebRequestForFixedPath();
  // The hook has answered the request itself, so nothing more is written.
  if (status == 2) return 0;
  if (status != 0) return status;
  if (!method.EqualsNoCase(BmStr::FromText("GET")) &&
      !method.EqualsNoCase(BmStr::FromText("POST"))) {
    return 3;
  }
  // A transaction served without reading a request (a test driving the
  // handler) is its own caller for the rule.
  const FallbackCaller own(restrictedZone);
  // The login challenge and the refusal are answers like any other's: the
  // connection stays.
  if ((status = CheckAuth()) == 0) {
    NoteCallerLogin(authUserId, isLdsAdminAuth);
    if (!MaySeeStatusPage(*this)) status = SendForbidden();
  }
  // A challenge from CheckAuth and a refusal from SendForbidden both arrive here as a status. For
  // 2, the result is 0 once the headers are out; otherwise 2 is handed on to the caller.
  if (status == 2) return headersSent ? 0 : 2;
  if (status != 0) return status;
  if (AsksToDropSessions(this)) {
    // Done before the page is built, so its session total is counted after the drop.
    if (auto drop = GetWebAppHooks().drop_web_sessions) drop();
  }
  if ((status = SetRespWriteMode(2)) != 0) return status;
  respStatus = 200;
  respStatusText = BmStr::FromText("OK");
  respContentType = BmStr::FromText("text/html");
  if ((status = WriteRespHeaders(false)) != 0) return status;
  BmStr page = BuildInfoPage();
  return WriteResp(page.Text(), page.length);
}
