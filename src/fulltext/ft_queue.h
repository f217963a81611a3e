// The queue files between the savers of documents and the indexing thread:
// "<id>.xts" (the id in decimal, at least six digits) in the index's "queue"
// folder with the document's words, one a line ending in CR LF, or empty in
// its "del_queue" folder for a deletion. Writers and the thread take the
// task's lock around every file, so the thread never reads a half-written
// entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_str.h"
#include "util/bm_url.h"

class FtIndex;
class XmDoc;
struct FtTaskState;

// More words than this and the document is not queued (its earlier words
// stay in the index).
inline constexpr size_t kFtMaxDocWords = 6000;
// An update file larger than this, or with more lines than kFtMaxDocWords,
// cannot have come from a writer here: it is refused as damaged.
inline constexpr uint64_t kFtMaxQueueFileBytes = 4u << 20;

// The thread and the index of url's database with the document's id, or
// false when nothing is to be queued for it.
bool FindFtQueueTarget(const BmUrl& url, FtTaskState** task, FtIndex** index, uint64_t* id);

BmStr FtQueueFileName(uint64_t id);
BmStr FtQueueUpdatePath(const FtIndex& index, uint64_t id);
BmStr FtQueueDeletePath(const FtIndex& index, uint64_t id);

// The id of a queue entry's file name: digits only before ".xts" (exact
// case), at most 19 of them. False for every other name.
bool ParseFtQueueFileName(const BmStr& name, uint64_t* id);

// The first entry of the folder in listing order: 0 with its path and id,
// 4 when there is none, the listing's failure when the folder cannot be
// read. Entries named in skip are passed over.
[[nodiscard]] int FindNextFtQueueEntry(const BmStr& folder, const std::vector<std::string>& skip,
                                       BmStr* path, uint64_t* id);
// Up to max entries of the folder in listing order, as above: 0 with at
// least one, 4 when there is none.
struct FtQueueEntry {
  BmStr path;
  uint64_t id = 0;
};
[[nodiscard]] int FindFtQueueEntries(const BmStr& folder, const std::vector<std::string>& skip,
                                     size_t max, std::vector<FtQueueEntry>* entries);

// The text of an update entry: the words, one a line ending in CR LF.
BmStr FtQueueText(const std::vector<std::string>& words);

// The lines of an update entry up to the end or the first empty line.
// 8 (with a message) for a file that breaks the bounds above.
[[nodiscard]] int ReadFtQueueFile(const BmStr& path, std::vector<std::string>* lines);

// The save's and the catalog update's entry: the document's words into its
// update entry. 0 without a task, an object id or an own index.
[[nodiscard]] int QueueDocFtUpdate(XmDoc* doc);
// The deletion's entry: an empty deletion entry, and the document's
// pending update entry removed, so that the thread cannot index it again.
[[nodiscard]] int QueueDocFtDelete(const BmUrl& url);
