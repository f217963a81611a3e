/*
 * Finds, removes and releases entries of the open-document list by scanning it from the front. The
 * free functions take the list's lock themselves, while the Locked methods count on the caller to
 * hold it. Removal hands the entry's reference to the caller, which must release it once the lock
 * is gone.
 */
#include "documents/doc_list.h"

#include "documents/document_hooks.h"
#include "documents/xm_doc.h"

DocList::~DocList() { Clear(); }

int64_t DocList::FindLocked(const BmUrl& url) const {
  for (uint64_t i = 0; i < docs.count; ++i) {
    if (docs.data[i]->Url.Equals(url)) return static_cast<int64_t>(i);
  }
  return -1;
}

bool DocList::RemoveLocked(XmDoc* doc) {
  for (uint64_t i = 0; i < docs.count; ++i) {
    if (docs.data[i] == doc) {
      docs.Erase(i);
      doc->Listed = 0;
      return true;
    }
  }
  return false;
}

void DocList::Clear() {
  std::unique_lock<std::recursive_mutex> guard(lock);
  // The entries move to a local array, so the releases below walk an array that no other code can
  // reach.
  TArray<XmDoc*> taken(std::move(docs));
  for (XmDoc* doc : taken) doc->Listed = 0;
  guard.unlock();
  // Released outside the lock: a dying document may run code that opens
  // documents.
  for (XmDoc* doc : taken) doc->Release();
}

XmDoc* FindCachedDoc(const BmUrl& url) {
  DocList& list = CurrentDocList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  const int64_t position = list.FindLocked(url);
  if (position < 0) return nullptr;
  XmDoc* doc = list.docs.data[position];
  // The pointer is borrowed: a caller that keeps it must add its own reference.
  return doc->Loading ? nullptr : doc;
}

void DropCachedDoc(const BmUrl& url) {
  DocList& list = CurrentDocList();
  XmDoc* doc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    const int64_t position = list.FindLocked(url);
    if (position < 0 || list.docs.data[position]->Loading) return;
    doc = list.docs.data[position];
    (void)list.RemoveLocked(doc);  // found above: it is listed
  }
  // Released outside the lock, as Clear does.
  doc->Release();
}
