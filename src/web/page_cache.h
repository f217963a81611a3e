// The page cache: for every page file asked for, its text or its compiled
// script, its last-write time and, for large text files, a deflated copy.
//
// An entry hands out immutable snapshots taken under the cache lock: a
// reload replaces the entry's snapshot, while requests still sending the
// old text or running the old tree keep theirs alive; a dropped tree dies
// with its last run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "util/bm_url.h"

class JsSyntaxNode;
class KvTrans;

struct PageSnapshot {
  BmUrl url;
  std::shared_ptr<JsSyntaxNode> code;  // null for a page without script
  BmStr text;                          // empty once compiled
  BmBlock zbody;                       // deflated text, when compressed
  bool compressed = false;
  DateTime fileTime;
};
using PageRef = std::shared_ptr<const PageSnapshot>;

class PageCache {
 public:
  // How long an entry is used without looking at its file again.
  static constexpr uint64_t kRecheckMs = 300;

  // The entry of url, validated against its file and (re)loaded when the
  // file's time differs. forcePage compiles whatever the suffix and answers
  // a missing file with 20 alone; without it the 404 goes out too. A failed
  // load removes the entry.
  [[nodiscard]] int Load(KvTrans* trans, const BmUrl& url, bool force_page, PageRef* out);

  // Tests: the millisecond clock and the number of file loads.
  uint64_t (*tick)() = nullptr;
  uint64_t LoadCount() const { return loads_; }
  void Clear();

 private:
  struct Entry {
    PageRef page;
    uint64_t checkedAt = 0;
  };
  uint64_t Now() const;
  [[nodiscard]] int Fill(const BmUrl& url, const DateTime& time, bool force_page, PageRef* out);

  std::mutex lock_;
  std::map<std::string, Entry> entries_;
  uint64_t loads_ = 0;
};

// The cache of the process's pages.
PageCache& GetPageCache();

// The standard content type of a URL path (BmUrl::GetStdContentType),
// remembered per thread by the path's suffix: the suffix table is scanned
// once per suffix instead of twice on every request for a file.
BmStr ContentTypeOfPath(const BmStr& path);
// Whether a mapped file goes through the page cache: text types, "+xml"
// types and anything under "/qarso_web".
bool IsActiveContent(KvTrans* trans, const BmStr& content_type, const BmUrl& file_url);
// ".txt", ".htm", ".html", ".xhtml", ".xml", ".xaml", ".asp", ".css".
bool IsPageSuffix(const BmUrl& url);
