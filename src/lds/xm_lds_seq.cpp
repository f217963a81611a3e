/*
 * Reads a remote query's result page by page and presents it as a sequence of records. Open stores
 * the query settings and fetches page 0; after that Ensure fetches a page whenever a requested
 * position is not held. FetchLocked sends the request, ReadRecords files the records into pages_,
 * and ReadTail learns the total and the server cursor for the next request. The pages, the totals,
 * the cursor and held_ are shared state under lock_, which public calls take once before using the
 * unlocked helpers.
 */
#include "lds/xm_lds_seq.h"

#include <cstring>
#include <string_view>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/data_service_call.h"
#include "documents/doc_load_options.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_exchange_text.h"
#include "elements/elem_fields.h"
#include "elements/elem_xml.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_client_call.h"
#include "lds/lds_service.h"
#include "storage/xq_node.h"
#include "xquery/xq_parser.h"

namespace {

XmCatalog* FindAppCatalog(uint64_t name) {
  XmApplication* app = GetCurrentApplication();
  return app != nullptr ? app->FindCatalog(name) : nullptr;
}

// The fields a catalog query selects; none (all fields) when the text
// does not parse or names no catalog.
void BindFields(const BmStr& query, TArray<uint64_t>* fields) {
  XqNodePtr tree;
  if (ParseXQuery(query, &tree) != 0) {
    // A text the local parser rejects is still sent to the server, so its error must not linger on
    // the thread.
    ClearThreadError();
    return;
  }
  XmCatalog* catalog = nullptr;
  if (!tree || !tree->BindForCatalog(&FindAppCatalog, &catalog)) return;
  for (uint64_t name : tree->fieldNames) {
    if (fields->Append(name) != 0) return;
  }
}

// Forms of records come from the application's own design URLs only.
bool IsFormSource(const BmUrl& url) {
  return std::strcmp(url.scheme.Text(), "x-app") == 0 ||
         std::strcmp(url.scheme.Text(), "x-local") == 0;
}

// With a form, the record is built with the selected fields and read against it. Without one, it
// becomes a dynamic element named after its tag. Previous carries the form from one record to the
// next within an answer.
int ReadRecord(XmTagReader* reader, const TArray<uint64_t>& fields, Ref<XmFormElem>* previous,
               Ref<XmElem>* out) {
  Ref<XmFormElem> form_elem;
  if (int status = FindEntryFormElem(reader, &IsFormSource, previous, &form_elem)) return status;
  if (form_elem) {
    XmElem* elem = nullptr;
    if (int status = CreateFieldsElem(form_elem.get(), fields, &elem)) return status;
    *out = Ref<XmElem>::Adopt(elem);
    return ReadElemXml(elem, reader, DocLoadOptions());
  }
  // A record without a form breaks the run, so the next one does not start from an earlier
  // record's form.
  previous->Reset();
  uint64_t atom = 0;
  if (int status = InternDataElemName(reader->TagName, std::strlen(reader->TagName), &atom)) {
    return status;
  }
  *out = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, atom, kFormElemString));
  if (!*out) return 5;
  return (*out)->ReadDynamicXml(reader, true, false);
}

// Accepts only an integer that is not negative; anything else, a missing property included, gives
// false and leaves out untouched. The thread error is cleared because these values are optional.
bool ReadUInt(XmMethodParamObject* result, const char* name, uint64_t* out) {
  BmVariant value;
  int64_t number = 0;
  const bool read = result->GetProperty(MemberNameTable().InternText(name), &value) == 0 &&
                    value.kind == kKindInteger && value.GetInt64(&number) == 0 && number >= 0;
  ReleaseValueObject(value);
  ClearThreadError();
  if (read) *out = static_cast<uint64_t>(number);
  return read;
}

// A missing or null EOF means more may follow. A value that cannot be turned into a boolean fails
// the fetch.
int ReadEof(XmMethodParamObject* result, bool* eof) {
  BmVariant value;
  *eof = false;
  if (int status = result->GetProperty(MemberNameTable().InternText("EOF"), &value)) return status;
  if (value.kind == kKindUndefined || value.kind == kKindNull) return 0;
  const int status = value.ToBool(eof);
  ReleaseValueObject(value);
  return status;
}

bool FieldValue(XmElem* record, const char* name, BmVariant* out) {
  XmElem* field = record->FindChildByName(MemberNameTable().InternText(name));
  return field != nullptr && field->GetValue(out) == 0;
}

}  // namespace

// Position is one past the last record stored, so after a final page it equals the total.
struct XmLdsSeq::Answer {
  uint64_t position = 0;
  uint64_t count = 0;
};

XmLdsSeq::XmLdsSeq() = default;

XmLdsSeq::~XmLdsSeq() {
  pages_.clear();
  if (cursorId_ != 0) (void)ReleaseLdsCursor(cursorId_);  // the server expires it anyway
}

// A page size of 0 takes the default and a larger one is cut to the maximum. The members are set
// without the lock, so Open has to finish before other threads use the sequence. A query the
// server refuses already fails here, through page 0.
int XmLdsSeq::Open(const BmStr& query, bool preload, uint64_t page_size, bool expect_all) {
  query_ = query;
  preload_ = preload;
  BindFields(query, &fields_);
  pageSize_ = page_size == 0 ? kLdsSeqDefaultPage : std::min(page_size, kLdsSeqMaxPage);
  expectAll_ = expect_all;
  // Only such queries have their records searched for level and child fields in Hierarchy.
  hierarchical_ = query.length != 0 && std::strstr(query.Text(), "/Hier(") != nullptr;
  return FetchPage(0);
}

uint64_t XmLdsSeq::cursorId() {
  std::lock_guard<std::mutex> guard(lock_);
  return cursorId_;
}

// Lists a page once it holds at least one record; an entry whose slots are all empty is left out.
std::vector<uint64_t> XmLdsSeq::HeldPages() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<uint64_t> held;
  for (const auto& [page, slots] : pages_) {
    for (const Ref<XmElem>& slot : slots) {
      if (slot) {
        held.push_back(page);
        break;
      }
    }
  }
  return held;
}

int XmLdsSeq::FetchPage(uint64_t page) {
  std::lock_guard<std::mutex> guard(lock_);
  return FetchLocked(page);
}

// Drops at most one page per fetch, and only once more than kLdsSeqHeldMax records are held. Page
// 0 and the page about to be fetched are spared. A dropped page is fetched again when someone asks
// for it.
void XmLdsSeq::DropOnePage(uint64_t fetching) {
  if (held_ <= kLdsSeqHeldMax) return;
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (it->first == 0 || it->first == fetching) continue;
    uint64_t count = 0;
    for (const Ref<XmElem>& slot : it->second) count += slot ? 1 : 0;
    if (count == 0) continue;
    held_ -= count;
    pages_.erase(it);
    return;
  }
}

// Files a record by its absolute position. With a page size of 100, position 250 lands in page 2
// at offset 50, and that page's slots grow to 51 if they were fewer.
int XmLdsSeq::Store(uint64_t position, Ref<XmElem> record) {
  if (position >= kLdsSeqMaxPosition) return RaiseError("Remote query position out of range");
  std::vector<Ref<XmElem>>& slots = pages_[position / pageSize_];
  const uint64_t offset = position % pageSize_;
  if (slots.size() <= offset) slots.resize(offset + 1);
  // A refetched record replaces the old one, so the old one leaves the count before the new one is
  // added; held_ thus stays equal to the filled slots.
  if (slots[offset]) --held_;
  slots[offset] = std::move(record);
  ++held_;
  return 0;
}

int XmLdsSeq::ReadRecords(LdsCall* call, uint64_t page, Answer* answer) {
  XmMethodParamObject* result = call->result.get();
  const int found = result->GetXmlParam(BmStr::FromText("Data"));
  if (found == 4) return 0;  // an empty Data
  if (found != 0) return found;
  XmTagReader& reader = result->reader;
  // The server may send more than one page's worth. The surplus goes into the following pages
  // through Store, up to this bound, which keeps an endless answer from filling memory.
  const uint64_t most = std::max(pageSize_, kLdsSeqMaxAnswerRecords);
  Ref<XmFormElem> previous;
  answer->position = page * pageSize_;
  for (;;) {
    if (!reader.IsTag()) {
      if (int status = reader.NextToken()) return status;
      continue;
    }
    // A closing tag at this level has to be the Data parameter's own end; another name means the
    // answer is malformed and gives 13.
    if (reader.TagName[0] == '/') {
      if (std::strcmp(reader.TagName + 1, result->currentTag.Text()) != 0) return 13;
      break;
    }
    if (answer->count == most) return RaiseError("Too many records in the remote answer");
    Ref<XmElem> record;
    if (int status = ReadRecord(&reader, fields_, &previous, &record)) return status;
    // Must come before Store, which takes the record over and leaves this reference empty.
    if (preload_) CollectLdsForeignIds(this, record.get());
    if (int status = Store(answer->position, std::move(record))) return status;
    ++answer->count;
    ++answer->position;
  }
  if (int status = result->ReadNextParamFinish()) return status;
  return ReadLdsAnswerToEnd(call);
}

// Removes whatever lies at or past total_. With a page size of 100 and a total of 250, page 3
// starts at 300 and is erased, while page 2 starts at 200 and is cut to 50 slots.
void XmLdsSeq::CutAtTotal() {
  for (auto it = pages_.begin(); it != pages_.end();) {
    const uint64_t first = it->first * pageSize_;
    std::vector<Ref<XmElem>>& slots = it->second;
    for (uint64_t i = 0; i < slots.size(); ++i) {
      if (first + i >= total_ && slots[i]) {
        slots[i].Reset();
        --held_;
      }
    }
    if (first >= total_) {
      it = pages_.erase(it);
    } else {
      // The subtraction cannot wrap, because pages starting at or past the total were erased
      // above.
      if (slots.size() > total_ - first) slots.resize(total_ - first);
      ++it;
    }
  }
}

int XmLdsSeq::ReadTail(LdsCall* call, uint64_t page, const Answer& answer) {
  XmMethodParamObject* result = call->result.get();
  uint64_t value = 0;
  // Only asked until a total or an estimate is known; an exact count is preferred to an estimate.
  if (!totalKnown_ && !estimateKnown_) {
    if (ReadUInt(result, "TotalCount", &value)) {
      total_ = value;
      totalKnown_ = true;
    } else if (ReadUInt(result, "EstimatedTotalCount", &value)) {
      total_ = value;
      estimateKnown_ = true;
    }
  }
  // An answer without a cursor resets it to 0, so the next fetch sends none and the destructor has
  // none to release.
  cursorId_ = ReadUInt(result, "CursorID", &value) ? value : 0;
  bool eof = false;
  if (int status = ReadEof(result, &eof)) return status;
  // At the end of the data the last position read replaces a mere estimate.
  if (eof && !totalKnown_) {
    total_ = answer.position;
    totalKnown_ = true;
  }
  // An empty page puts the end at its start, even over a total known before: nothing on page 3
  // with a page size of 100 gives 300. It has to follow the EOF step, because an empty Data leaves
  // answer.position at 0.
  if (answer.count == 0) {
    total_ = page * pageSize_;
    totalKnown_ = true;
  }
  if (totalKnown_) CutAtTotal();
  return 0;
}

int XmLdsSeq::FetchLocked(uint64_t page) {
  // Bounds the page before it is multiplied, so page * pageSize_ below neither overflows nor turns
  // negative as a signed StartPos.
  if (page >= kLdsSeqMaxPosition / pageSize_)
    return RaiseError("Remote query position out of range");
  // Makes room before the request, so the limit can be exceeded by what a single answer brings.
  DropOnePage(page);
  // The foreign ids belong to one answer; those of an earlier page must not be preloaded again.
  groups.clear();
  LdsCall call;
  if (int status = StartLdsCall(&call, "XQuery")) return status;
  XmMethodParamObject* request = call.request.get();
  BmVariant value;
  value.SetString(query_);
  if (int status = SetLdsResult(request, "Query", value)) return status;
  value.SetBool(true);
  if (int status = SetLdsResult(request, "KeepCursor", value)) return status;
  // The first request carries no cursor, and later ones name the one from the latest answer so
  // that the server can continue it.
  if (cursorId_ != 0) {
    value.SetInteger(static_cast<int64_t>(cursorId_));
    if (int status = SetLdsResult(request, "CursorID", value)) return status;
  }
  value.SetInteger(static_cast<int64_t>(page * pageSize_));
  if (int status = SetLdsResult(request, "StartPos", value)) return status;
  value.SetInteger(static_cast<int64_t>(pageSize_));
  if (int status = SetLdsResult(request, "MaxCount", value)) return status;
  value.SetBool(expectAll_);
  if (int status = SetLdsResult(request, "ExpectToReadAll", value)) return status;
  if (int status = SendLdsCall(&call)) return status;
  Answer answer;
  if (int status = ReadRecords(&call, page, &answer)) return status;
  if (int status = ReadTail(&call, page, answer)) return status;
  if (preload_) PreloadGroups();
  return 0;
}

// Preloading only saves later round trips, so the first failure ends it without failing the fetch.
void XmLdsSeq::PreloadGroups() {
  for (const LdsForeignIdGroup& group : groups) {
    if (PreloadLdsForeignRecords(group, 0) != 0) {
      ClearThreadError();  // the page itself arrived
      return;
    }
  }
}

// Expects lock_ to be held, and returns a pointer without a reference: callers must AddRef before
// they unlock if the record is to outlive its page.
int XmLdsSeq::Ensure(uint64_t position, XmElem** out) {
  // Called again after the fetch rather than keeping an iterator, since FetchLocked can erase, add
  // and resize pages.
  auto held = [&]() -> XmElem* {
    auto it = pages_.find(position / pageSize_);
    if (it == pages_.end() || it->second.size() <= position % pageSize_) return nullptr;
    return it->second[position % pageSize_].get();
  };
  if ((*out = held()) != nullptr) return 0;
  // An estimate does not end the sequence here; only an exact total does.
  if (totalKnown_ && position >= total_) return 4;
  if (position >= kLdsSeqMaxPosition) return 4;
  // A successful fetch may still not reach the position, for instance on a short last page, and
  // that gives 4 like any other end.
  if (int status = FetchLocked(position / pageSize_)) return status;
  *out = held();
  return *out != nullptr ? 0 : 4;
}

// Refuses with 3 while there is only an estimate; GetOptSize is the call that accepts one.
int XmLdsSeq::GetSize(uint64_t* count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!totalKnown_) return 3;
  *count = total_;
  return 0;
}

int XmLdsSeq::GetOptSize(uint64_t* count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!totalKnown_ && !estimateKnown_) return 3;
  *count = total_;
  return 0;
}

// Index access depends on an exact total, so this can turn true after a later fetch.
bool XmLdsSeq::HasDirectAccess() {
  std::lock_guard<std::mutex> guard(lock_);
  return totalKnown_;
}

int XmLdsSeq::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  std::lock_guard<std::mutex> guard(lock_);
  XmElem* record = nullptr;
  if (int status = Ensure(position, &record)) return status;
  // Taken while the lock is still held, so another thread's fetch cannot drop the page and free
  // the record first.
  record->AddRef();
  out->SetObject(record);
  *next = position + 1;
  return 0;
}

// Level 0 and no children are the answer for a query without hierarchy and for a record whose
// level cannot be read. The field names and the type of the child flag depend on ObjectModel: a
// boolean there, otherwise a number where nonzero means children.
void XmLdsSeq::Hierarchy(XmElem* record, int32_t* level, bool* children) {
  *level = 0;
  *children = false;
  if (!hierarchical_) return;
  BmVariant value;
  int64_t number = 0;
  if (!FieldValue(record, ObjectModel ? "hlevel" : "__hlevel", &value) ||
      value.ToInt64(&number) != 0) {
    ReleaseValueObject(value);
    ClearThreadError();
    return;
  }
  ReleaseValueObject(value);
  *level = static_cast<int32_t>(number);
  BmVariant flag;
  if (ObjectModel) {
    bool has = false;
    if (FieldValue(record, "hce", &flag) && flag.ToBool(&has) == 0) *children = has;
  } else if (FieldValue(record, "__hcc", &flag) && flag.ToInt64(&number) == 0) {
    *children = number != 0;
  }
  ReleaseValueObject(flag);
  ClearThreadError();
}

// Works as GetNext does and also notes whether the record has children. That note is a single
// value for the whole sequence, so LastHasChildren speaks of the latest GetNextEx, whichever
// thread made it.
int XmLdsSeq::GetNextEx(uint64_t position, BmVariant* out, uint64_t* next, int32_t* level) {
  std::lock_guard<std::mutex> guard(lock_);
  XmElem* record = nullptr;
  if (int status = Ensure(position, &record)) return status;
  int32_t depth = 0;
  Hierarchy(record, &depth, &lastHasChildren_);
  if (level != nullptr) *level = depth;
  record->AddRef();
  out->SetObject(record);
  *next = position + 1;
  return 0;
}

bool XmLdsSeq::LastHasChildren() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastHasChildren_;
}

// Takes no reference, unlike GetNext: the record is held by its page, and a later fetch may drop
// that page.
int XmLdsSeq::GetElemByIndex(uint64_t index, BmVariant* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!totalKnown_) return 3;
  XmElem* record = nullptr;
  if (int status = Ensure(index, &record)) return status;
  out->SetObject(record);  // borrowed
  return 0;
}

// The answer is read to its end, so a failure the server reports there is returned too.
int ReleaseLdsCursor(uint64_t cursor_id) {
  LdsCall call;
  if (int status = StartLdsCall(&call, "ReleaseCursor")) return status;
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(cursor_id));
  if (int status = SetLdsResult(call.request.get(), "CursorID", value)) return status;
  if (int status = SendLdsCall(&call)) return status;
  return ReadLdsAnswerToEnd(&call);
}
