// A database's own full-text index from its first use to the stop:
// opened (or made anew, or restored) when the database object is created,
// flushed and closed once the indexing thread has ended.
#pragma once

class FtIndex;
class XmDb;

// The index of db in its storage folder's "ft" folder ("data.xft", with
// the queue folders "queue" and "del_queue" made when missing), attached
// as db->ownFtIndex. A damaged file is restored, or replaced by a new
// empty index flagged for rebuild; a file that another opener holds gives
// 10 and 5 stays 5, each leaving db without an index.
[[nodiscard]] int OpenFtIndex(XmDb* db);

// The stop's flush of db's index (directory while changed, header with
// the open flag 0, file closed) and its end: db has no index afterwards.
// The close's failure only: a flush that failed leaves a file the next
// open restores.
[[nodiscard]] int FlushFtIndex(XmDb* db);

// The word variant groups, made once per process in the process code page
// (the first open makes them; idempotent, and safe from any thread).
void InitFtWordVariants();

// The index that db->ownFtIndex names, or null.
FtIndex* OwnFtIndex(XmDb* db);
