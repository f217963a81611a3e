/*
 * Answers one page of a client's query and keeps or releases the cursor behind it. LdsXQuery
 * checks the query text before anything runs, then Answer either continues a cursor of the session
 * or runs the query anew, finds the page's start, writes the records and ends with the counts. The
 * same Page travels through these steps, each filling in what it learns. A cursor entry may be
 * touched only under the session's cursor lock, which QueryRun holds from finding or adding the
 * entry until the answer is written.
 */
#include "lds/lds_query_ops.h"

#include <cstring>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "clientapi/catalog_key_query.h"
#include "clientapi/lds_session.h"
#include "clientapi/xm_method_param_object.h"
#include "host/bm_thread.h"
#include "lds/lds_cursor_list.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_query_zone.h"
#include "lds/lds_service.h"
#include "storage/xm_db.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"
#include "xquery/xq_entry.h"

namespace {

// Results this small without an order are sent whole.
constexpr uint64_t kWholeResultBelow = 300;
// Larger unlimited answers are streamed.
constexpr uint64_t kStreamAnswerAbove = 999;

// The client's wishes as sent. Numbers that are missing, unreadable or not positive become 0,
// which for start is the first record and for maxCount no limit.
struct QueryRequest {
  BmStr query;
  bool expectAll = false;
  bool keep = false;
  bool hasCursorId = false;
  uint64_t cursorId = 0;
  uint64_t start = 0;
  uint64_t maxCount = 0;
};

// An integer or a truncated real; false for anything else.
bool ReadCount(XmMethodParamObject* request, const char* name, int64_t* out) {
  BmVariant value;
  if (request->GetProperty(MemberNameTable().InternText(name), &value) != 0) {
    ClearThreadError();
    return false;
  }
  double real = 0;
  bool read = false;
  // The bounds lie just inside the 64-bit range, about 9.22e18, because casting a real outside it
  // is undefined; NaN fails both comparisons. So 2.9 reads as 2, while 1e19 is refused.
  if (value.kind == kKindInteger) {
    read = value.GetInt64(out) == 0;
  } else if (value.kind == kKindReal && value.GetReal(&real) == 0 && real > -9.2e18 &&
             real < 9.2e18) {
    *out = static_cast<int64_t>(real);
    read = true;
  }
  ReleaseValueObject(value);
  return read;
}

uint64_t ReadPositive(XmMethodParamObject* request, const char* name) {
  int64_t value = 0;
  return ReadCount(request, name, &value) && value > 0 ? static_cast<uint64_t>(value) : 0;
}

// An unreadable ExpectToReadAll counts as false, but an unreadable KeepCursor fails the request. A
// cursor id is looked for only when there is a session to own the cursor.
int ReadRequest(const LdsOpCall& call, QueryRequest* out) {
  if (ReadLdsBool(call.request, "ExpectToReadAll", &out->expectAll) != 0) {
    ClearThreadError();
    out->expectAll = false;
  }
  if (int status = ReadLdsBool(call.request, "KeepCursor", &out->keep)) return status;
  int64_t id = 0;
  out->hasCursorId = call.session != nullptr && ReadCount(call.request, "CursorID", &id);
  out->cursorId = static_cast<uint64_t>(id);
  out->start = ReadPositive(call.request, "StartPos");
  out->maxCount = ReadPositive(call.request, "MaxCount");
  return 0;
}

// A plain substring search, so spacing counts: " order by " is not found where a line break stands
// in place of a space.
bool Contains(const BmStr& text, const char* part) {
  return text.length != 0 && std::strstr(text.Text(), part) != nullptr;
}

}  // namespace

int64_t LdsCursorLifetime(BmObject* sequence) {
  const BmStr name = sequence->GetClassName();
  if (std::strcmp(name.Text(), "XmSqlSeq") == 0) return 4;
  if (std::strcmp(name.Text(), "SqlSeq") == 0) return 35;
  return GetServerSettings().ldsCursorKeepTimeout;
}

namespace {

// One answer in the making: the sequence and what is known of it.
struct Page {
  // total means something only while totalKnown is set. position is the sequence's own mark,
  // handed back to it to go on, and need not equal a record number.
  Ref<BmObject> sequence;
  bool totalKnown = false;
  uint64_t total = 0;
  uint64_t position = 0;
  bool end = false;
};

// Runs the query and leaves its enumerator in page. keep and max_count come in as the client's
// wishes and may be changed for a small result.
int RunNew(const QueryRequest& request, bool sql_storage, bool* keep, uint64_t* max_count,
           Page* page) {
  XqQueryOptions options;
  options.start = static_cast<int64_t>(request.start);
  options.keepCursor = *keep ? 1 : 0;
  options.byIdLookup = Contains(request.query, " where $elem/id = ") ? 1 : 0;
  // A sequence that is to serve later pages as well must not be cut to the first one: with both
  // flags set and MaxCount 50, the count passed is 0, not 50.
  options.count = request.expectAll && *keep ? 0 : static_cast<int64_t>(*max_count);
  BmObject* found = nullptr;
  XqCallerQueryScope callers_text;  // the client's query answers to its zone
  if (int status = ExecXQueryForObject(request.query, options, &found)) return status;
  Ref<BmObject> result = Ref<BmObject>::Adopt(found);
  BmObject* enumerator = nullptr;
  if (int status = result->GetEnumerator(&enumerator)) return status;
  page->sequence = Ref<BmObject>::Adopt(enumerator);
  // For SQL storage the size is not asked before the page is written; Answer may ask for it
  // afterwards.
  if (sql_storage) return 0;
  uint64_t size = 0;
  // A sequence that cannot tell its size is no failure: the total just stays unknown and is left
  // out of the answer.
  if (page->sequence->GetSize(&size) != 0) {
    ClearThreadError();
    return 0;
  }
  page->totalKnown = true;
  page->total = size;
  // A small unordered result needs no second request: for a size of 120 with StartPos 0 and
  // MaxCount 50, all 120 records go out and no cursor is kept. With StartPos 50 the limit of 50
  // stands.
  if (size < kWholeResultBelow && !Contains(request.query, " order by ")) {
    *keep = false;
    if (request.start == 0) *max_count = 0;
  }
  return 0;
}

int WritePage(const LdsOpCall& call, uint64_t max_count, Page* page) {
  // The write mode is chosen before the first element is begun. An unlimited answer of 1000
  // records is streamed, one of 999 is not.
  if (max_count == 0 && page->totalKnown && page->total > kStreamAnswerAbove) {
    if (int status = call.trans->SetRespWriteMode(1)) return status;
  }
  if (int status = BeginLdsResultElement(call.result, "Data")) return status;
  BmBlock block;
  // position goes in as the page's start and comes back as the place where the next page begins;
  // end tells whether the sequence ran out.
  if (int status = WriteQueryResultElem(call.trans, page->sequence.get(), &block, page->position,
                                        max_count, &page->position, &page->end)) {
    return status;
  }
  if (int status = WriteLdsResultBlock(call.result, block)) return status;
  return call.result->EndParamElement();
}

// Written after the records, since only then is it known whether the end was reached. Each value
// is left out when it does not apply, so an answer without EOF means the end was not seen.
int WriteTail(const LdsOpCall& call, const Page& page, const LdsCursorEntry* cursor) {
  BmVariant value;
  if (page.totalKnown) {
    value.SetInteger(static_cast<int64_t>(page.total));
    if (int status = SetLdsResult(call.result, "TotalCount", value)) return status;
  }
  if (cursor != nullptr) {
    value.SetInteger(static_cast<int64_t>(cursor->id));
    if (int status = SetLdsResult(call.result, "CursorID", value)) return status;
  }
  if (page.end) {
    value.SetBool(true);
    if (int status = SetLdsResult(call.result, "EOF", value)) return status;
  }
  return call.result->FinishWriting();
}

// Where the page starts: a direct-access sequence at StartPos, a cursor
// continued at its saved position when the client asks for the next page,
// anything else skipped from the beginning.
int Position(const QueryRequest& request, const LdsCursorEntry* found, Page* page) {
  if (page->sequence->HasDirectAccess()) {
    page->position = request.start;
    return 0;
  }
  // After a page with StartPos 0 and MaxCount 50, nextStart is 50: a request for 50 goes on at the
  // saved position, while one for 100 skips 100 records from the beginning.
  if (found != nullptr && !found->end && found->nextStart == request.start) {
    page->position = found->position;
    return 0;
  }
  page->position = 0;
  if (request.start == 0) return 0;
  return page->sequence->Skip(0, request.start, &page->position);
}

// cursor points into cursors and may be used only while held owns the lock. cursors is declared
// before held, so on destruction the mutex is unlocked before the object containing it can go.
struct QueryRun {
  explicit QueryRun(const LdsOpCall& op) : call(op) {}
  const LdsOpCall& call;
  QueryRequest request;
  bool sqlStorage = false;
  std::shared_ptr<LdsSessionCursors> cursors;
  std::unique_lock<std::mutex> held;  // the session's cursors, while one is used
  LdsCursorEntry* cursor = nullptr;
  bool created = false;
};

// A found cursor of the same query text continues; any other runs new.
LdsCursorEntry* FindCursor(QueryRun* run) {
  if (!run->request.hasCursorId) return nullptr;
  run->cursors = FindLdsCursors(run->call.session);
  if (!run->cursors) return nullptr;
  // The lock moves into run only for a match. Otherwise it is released on return, so a new query
  // does not run while holding up the session's other cursors.
  std::unique_lock<std::mutex> guard(run->cursors->lock);
  LdsCursorEntry* found = FindLdsCursor(run->cursors.get(), run->request.cursorId);
  if (found == nullptr || found->query.length != run->request.query.length ||
      std::memcmp(found->query.Text(), run->request.query.Text(), found->query.length) != 0) {
    return nullptr;
  }
  run->held = std::move(guard);
  return found;
}

// Adds an entry for a newly run query, taking the lock if run does not hold it yet. Answer fills
// in nextStart, position and end afterwards under the same lock.
void KeepCursor(QueryRun* run, const Page& page) {
  if (!run->held) {
    run->cursors = ObtainLdsCursors(run->call.session);
    run->held = std::unique_lock<std::mutex>(run->cursors->lock);
  }
  LdsCursorEntry* entry = AddLdsCursor(run->cursors.get());
  entry->query = run->request.query;
  entry->sequence = page.sequence;
  entry->totalKnown = page.totalKnown;
  entry->total = page.total;
  entry->lifetime = LdsCursorLifetime(page.sequence.get());
  run->cursor = entry;
  run->created = true;
}

int Answer(QueryRun* run) {
  const QueryRequest& request = run->request;
  // Keeping needs three things: the client's wish, a session to own the cursor and a keep timeout
  // other than 0.
  bool keep =
      request.keep && run->call.session != nullptr && GetServerSettings().ldsCursorKeepTimeout != 0;
  // Over SQL storage a cursor is kept only for a client that expects to read everything.
  if (run->sqlStorage && !request.expectAll) keep = false;
  // A copy, because RunNew may set the limit to 0 to send a small result whole.
  uint64_t max_count = request.maxCount;
  Page page;
  LdsCursorEntry* found = FindCursor(run);
  if (found != nullptr) {
    page.sequence = found->sequence;
    page.totalKnown = found->totalKnown;
    page.total = found->total;
  } else if (int status = RunNew(request, run->sqlStorage, &keep, &max_count, &page)) {
    return status;
  }
  if (int status = Position(request, found, &page)) return status;
  if (int status = WritePage(run->call, max_count, &page)) return status;
  // The total is asked late, with the page already written, and only for the first page of a new
  // query that has more to come. If the size cannot be had, the answer goes out without it.
  if (found == nullptr && !page.totalKnown && !page.end && !request.expectAll &&
      request.start == 0) {
    uint64_t size = 0;
    if (page.sequence->GetSize(&size) == 0) {
      page.totalKnown = true;
      page.total = size;
    } else {
      ClearThreadError();
    }
  }
  run->cursor = found;
  if (found == nullptr && !page.end && keep) KeepCursor(run, page);
  // Records where the next page begins, for a continued cursor as well as a new one: StartPos 50
  // with MaxCount 50 gives nextStart 100.
  if (run->cursor != nullptr) {
    run->cursor->nextStart = request.start + max_count;
    run->cursor->position = page.position;
    run->cursor->end = page.end;
  }
  return WriteTail(run->call, page, run->cursor);
}

// The "sql:" test looks at the bare text, so the letters refuse a query even inside a string
// literal. Without a restricted zone no further check is made.
int CheckQuery(const LdsOpCall& call, const BmStr& query) {
  if (!GetServerSettings().allowSqlRemoteQueries && Contains(query, "sql:")) {
    return RaiseError("Sql Injection prohibited in remote queries.");
  }
  if (call.trans->restrictedZone == nullptr) return 0;
  return CheckLdsQueryZone(query, *call.trans->restrictedZone);
}

// A cursor made while the session was being closed would outlive it.
void DropCursorsOfClosedSession(KvLdsSession* session) {
  // The lookup returns a reference that must be released. Comparing pointers and not just ids also
  // catches another session now listed under the same id.
  KvLdsSession* listed = FindLdsSession(session->id);
  if (listed != session) DropLdsCursors(session);
  if (listed != nullptr) listed->Release();
}

}  // namespace

int LdsXQuery(const LdsOpCall& call) {
  XmApplication* app = GetCurrentApplication();
  XmDb* db = nullptr;
  if (int status = app->ObtainDb(app->defaultDbName.Get(), &db)) return status;
  QueryRun run(call);
  if (int status = ReadLdsStr(call.request, "Query", &run.request.query)) return status;
  // Must come before Answer, as a continued cursor sends records without running the query again;
  // FindCursor's comparison ties those records to the text checked here.
  if (int status = CheckQuery(call, run.request.query)) return status;
  if (int status = ReadRequest(call, &run.request)) return status;
  run.sqlStorage = db->ownStorage != nullptr;
  if (BmThread* thread = GetCurrentBmThread()) {
    const std::string desc = std::string("Client XQuery: ") + run.request.query.Text();
    thread->SetDesc(desc.c_str());
  }
  // The status is kept, not returned at once: a cursor may have been added even though writing the
  // tail failed, and the closed-session check must still run.
  const int status = Answer(&run);
  const bool created = run.created;
  // Unlocked first, so that no cursor lock is held while the session is looked up and its cursors
  // are perhaps dropped.
  if (run.held) run.held.unlock();
  if (created) DropCursorsOfClosedSession(call.session);
  return status;
}

int LdsReleaseCursor(const LdsOpCall& call) {
  if (call.session == nullptr) return 3;
  int64_t id = 0;
  // ReadCount reports a missing property and one of the wrong kind alike. Reading it again
  // separates them: a failed read returns its own status, a value that is there gets the message
  // below.
  if (!ReadCount(call.request, "CursorID", &id)) {
    BmVariant value;
    if (int status = call.request->GetProperty(MemberNameTable().InternText("CursorID"), &value)) {
      return status;
    }
    return RaiseError("Value is not integer");
  }
  bool removed = false;
  if (std::shared_ptr<LdsSessionCursors> cursors = FindLdsCursors(call.session)) {
    std::lock_guard<std::mutex> guard(cursors->lock);
    removed = RemoveLdsCursor(cursors.get(), static_cast<uint64_t>(id));
  }
  // A session without cursors and an id it does not hold end in the same error, so releasing a
  // cursor twice fails the second time.
  if (!removed) return RaiseError("Cursor not found");
  return call.result->WriteParams();
}
