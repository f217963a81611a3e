// XmLdsSeq: the records of a query run on the remote data server, fetched
// page by page through the data service's XQuery and continuing the
// server's cursor from page to page. Script-visible as an array.
//
// Records are held by page; once more than kLdsSeqHeldMax records are
// held, each further fetch drops one page (never page 0, never the page
// being fetched). The total is learned from TotalCount, from EOF or from
// an empty page; an estimate alone (EstimatedTotalCount) answers
// GetOptSize but not GetSize.
//
// The remote server's answer is hostile input: an answer holding more
// records than a page can (kLdsSeqMaxAnswerRecords or the page size,
// whichever is larger), a position past kLdsSeqMaxPosition, or a record
// naming a form outside the application's "x-app" and "x-local" URLs is
// refused.
//
// Thread safety: a sequence handed out by the query cache is paged by
// several threads; one mutex per sequence guards page fetches and record
// reads. The records' foreign ids are collected during a fetch and their
// catalogs' records preloaded after it, outside no other lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "elements/xm_elem.h"
#include "storage/xm_catalog.h"

class XmCatalog;
struct LdsCall;

inline constexpr uint64_t kLdsSeqHeldMax = 1023;
inline constexpr uint64_t kLdsSeqMaxAnswerRecords = 300;
inline constexpr uint64_t kLdsSeqMaxPosition = uint64_t{1} << 40;
inline constexpr uint64_t kLdsSeqDefaultPage = 400;
inline constexpr uint64_t kLdsSeqMaxPage = 100000;

// The ids of one foreign catalog that the fetched records point to.
struct LdsForeignIdGroup {
  Ref<XmCatalog> catalog;
  std::vector<uint64_t> ids;
};

class XmLdsSeq : public BmObject {
 public:
  XmLdsSeq();

  // Sets the query up (field list from the parsed text) and fetches page 0.
  [[nodiscard]] int Open(const BmStr& query, bool preload, uint64_t page_size, bool expect_all);

  BmStr GetClassName() const override { return BmStr::FromText("XmLdsSeq"); }
  bool IsArray() override { return true; }
  bool IsHierarchical() override { return hierarchical_; }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetOptSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  [[nodiscard]] int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                              int32_t* level) override;
  bool HasDirectAccess() override;
  [[nodiscard]] int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // Whether the record GetNextEx handed out last has children.
  bool LastHasChildren();

  // Fetches page p (test and the sequence's own use); the caller holds no
  // lock of the sequence.
  [[nodiscard]] int FetchPage(uint64_t page);
  // Which pages hold records now, in order (tests).
  std::vector<uint64_t> HeldPages();
  uint64_t cursorId();

  // The foreign-id groups (filled while records arrive when preloading).
  std::vector<LdsForeignIdGroup> groups;

 protected:
  ~XmLdsSeq() override;

 private:
  struct Answer;
  [[nodiscard]] int FetchLocked(uint64_t page);
  [[nodiscard]] int Ensure(uint64_t position, XmElem** out);
  [[nodiscard]] int ReadRecords(LdsCall* call, uint64_t page, Answer* answer);
  [[nodiscard]] int ReadTail(LdsCall* call, uint64_t page, const Answer& answer);
  [[nodiscard]] int Store(uint64_t position, Ref<XmElem> record);
  void DropOnePage(uint64_t fetching);
  void CutAtTotal();
  void PreloadGroups();
  void Hierarchy(XmElem* record, int32_t* level, bool* children);

  std::mutex lock_;
  BmStr query_;
  bool preload_ = false;
  uint64_t cursorId_ = 0;
  TArray<uint64_t> fields_;
  bool totalKnown_ = false;
  bool estimateKnown_ = false;
  uint64_t total_ = 0;
  std::map<uint64_t, std::vector<Ref<XmElem>>> pages_;  // page -> slots (null: none)
  uint64_t held_ = 0;
  uint64_t pageSize_ = kLdsSeqDefaultPage;
  bool expectAll_ = false;
  bool hierarchical_ = false;
  bool lastHasChildren_ = false;
};

// Sends ReleaseCursor for id and reads the answer.
[[nodiscard]] int ReleaseLdsCursor(uint64_t cursor_id);

// The foreign-key ids of record that the remote catalogs' caches lack, into
// seq's groups.
void CollectLdsForeignIds(XmLdsSeq* seq, XmElem* record);
// One query per group of two or more ids; their records go into the
// catalog's record cache, parents of hierarchical catalogs down to level 5.
[[nodiscard]] int PreloadLdsForeignRecords(const LdsForeignIdGroup& group, int level);
// The foreign records of every record an enumerator yields.
[[nodiscard]] int LoadLdsRecordsFromArray(BmObject* enumerator);
