// DocList: the application's list of open documents (the documents cache).
//
// Searches go from the first entry to the last and take the first entry
// whose URL is equal; new documents are appended, the replacement made by
// a reload goes to the front. The list holds one reference on each entry
// (the entry's Listed flag is set). The lock guards the entries and the
// documents' loading flags; it is never held during a load, an event or a
// sleep. The application owns one list (XmApplication); without the
// application hook one process-wide list serves.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/t_array.h"

class BmUrl;
class XmDoc;

class DocList {
 public:
  std::recursive_mutex lock;
  TArray<XmDoc*> docs;  // one reference each

  DocList() = default;
  DocList(const DocList&) = delete;
  DocList& operator=(const DocList&) = delete;
  // Releases every entry.
  ~DocList();

  // With the lock held: the position of the first entry whose URL equals
  // url, or -1.
  int64_t FindLocked(const BmUrl& url) const;
  // With the lock held: removes the first entry that points to doc (its
  // reference passes to the caller); false when doc is not listed.
  bool RemoveLocked(XmDoc* doc);
  // Releases every entry (application shutdown, tests).
  void Clear();
};

// The first listed document whose URL equals url, or null when there is
// none or that entry is still loading (no wait, no further search). No
// reference is added.
XmDoc* FindCachedDoc(const BmUrl& url);

// Takes the first listed document of url out of the list, so that the next
// open reads what is stored (a large field changed or deleted under it);
// its other holders keep their references. An entry still loading is left.
void DropCachedDoc(const BmUrl& url);
