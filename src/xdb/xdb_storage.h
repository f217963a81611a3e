// XdbStorage: the catalog that keeps its records in a block file of its
// own (".xdb", layout in xdb_format.h), at once a catalog (XmCatalog) and
// the storage provider of its object type's documents.
//
// Records are instances of the catalog's record element (the one child of
// the catalog form's top element). The transaction log, the block journal
// and the agent come with the durability work: until then the journal
// calls answer 0 and nothing is logged.
//
// Threads: every operation of a catalog runs under its catalog lock, a
// re-entrant critical section. The virtual operations take it themselves;
// the member operations below expect the caller to hold it (or to own the
// storage alone, as the open does before the storage is published). The
// catalog's name table has its own reader-writer lock.
//
// Ownership: the storage owns its file stream, its lists and its name
// table. Failures pass the file's status up unchanged; 3 marks a
// structural fault found by a check, 13 a fault of the format proper.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "base/t_array.h"
#include "storage/xm_catalog.h"
#include "storage/store_lock.h"
#include "storage/xm_storage_provider.h"
#include "util/bm_url.h"
#include "util/sorted_pair_array.h"
#include "xdb/keyed_t_array.h"
#include "xdb/sorted_id_set.h"
#include "storage/wide_array.h"

class BmBlock;
class JsArray;
class TFile;
class XdbByteReader;
class XmDoc;
class XmElem;
struct DocLoadOptions;
struct ObjectTypeEntry;
struct XdbDataBlock;
struct XdbEntry;
struct XdbIndexChunk;
struct XdbIndexDef;
struct XdbRow;

// One entry per block of the file: the bytes in use of a data block or an
// index chunk block (0 otherwise) and the data block when it is cached.
// Header lines of a transaction log entry, name and value, in order.
using XdbLogLines = std::vector<std::pair<std::string, std::string>>;

struct XdbBlockEntry {
  uint64_t used;
  XdbDataBlock* cached;
};

// A run of free blocks.
struct XdbFreeRange {
  uint64_t first;
  uint64_t count;
};

// Data blocks with fewer free bytes are not worth a look for a new row: the
// free-space list leaves them out.
inline constexpr uint64_t kXdbMinFreeBytesListed = 16;

class XdbStorage : public XmCatalog, public XmStorageProvider {
 public:
  XdbStorage(XmDb* db, XmForm* catalog_form);

  // "XdbStorage": the agent tells block-file catalogs apart by it.
  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  // The record count, read under the catalog lock.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // The record count of an open file, for the database's statistics.
  bool KnownSize(uint64_t* count) override;

  std::recursive_mutex& CatalogLock() { return catalog_lock_; }

  // --- Block primitives (the caller holds the catalog lock) ---
  // Reads block k into a B-byte buffer; 3 unless k is a block of the file
  // other than 0 and the block opens with the marker and this type.
  [[nodiscard]] int ReadBlock(uint64_t k, uint8_t type, uint8_t* buffer);
  // Writes one whole block; 3 when k is not a block of the file, or is not 0
  // and the buffer lacks the marker. The status is kept in the file's status.
  [[nodiscard]] int WriteBlock(uint64_t k, const uint8_t* buffer);
  // n >= 1 contiguous blocks: the first free range large enough, else n
  // blocks appended to the file.
  [[nodiscard]] int AllocBlocks(uint64_t n, uint64_t* first);
  // Gives n >= 1 blocks back; neighbouring free ranges merge, and blocks at
  // the end of the file (with a free range right before them) are cut off.
  // (A run at the end of the file that cannot be cut now is listed as free
  // instead.)
  [[nodiscard]] int FreeBlocks(uint64_t first, uint64_t n);

  // --- Block-file layout ---
  // Block 0 from the in-memory state. 3 before anything is written when the
  // text would not lie within the first 2048 bytes (or the first block).
  [[nodiscard]] int WriteHeader();
  // Reads and checks block 0; the block table gets BLOCKS-NUM zeroed
  // entries. "Charset mismatch" (8) when the file's charset is UTF-8 and
  // the process's is not, or the other way round.
  [[nodiscard]] int ReadHeader();
  // The data of a chain into out (replacing its content): its stream
  // without a large field's owner record.
  [[nodiscard]] int ReadChain(uint64_t chain_id, BmBlock* out);
  // The whole stream (owner record included) and the length of its data.
  [[nodiscard]] int ReadChainStream(uint64_t chain_id, BmBlock* out, uint64_t* data_length);
  // The length of the whole stream, from which its blocks are counted.
  [[nodiscard]] int ReadChainLength(uint64_t chain_id, uint64_t* length);
  // Stores a stream, reusing the old chain's blocks where it can. On
  // success *new_id is the chain's id (0 for an empty stream) and *moved
  // tells that the chain starts elsewhere or disappeared: the caller then
  // marks the header dirty. On failure the outputs are not set; blocks
  // freed or taken before the failure stay so.
  [[nodiscard]] int WriteChain(uint64_t old_id, const BmBlock& stream, bool* moved,
                               uint64_t* new_id);
  // The same for a stream whose first data_length bytes are its data.
  [[nodiscard]] int WriteChainRun(uint64_t old_id, const BmBlock& stream, uint64_t data_length,
                                  bool* moved, uint64_t* new_id);
  [[nodiscard]] int WriteDataMap();
  [[nodiscard]] int ReadDataMap();
  [[nodiscard]] int WriteFreeList();
  [[nodiscard]] int ReadFreeList();
  // Writes the free-block image into every block of every free range.
  [[nodiscard]] int BlankFreeBlocks();
  // 3 for a table of more than 65535 entries or a name holding a zero byte.
  [[nodiscard]] int WriteNameTable(uint64_t old_id, const NameAtomTable& table, uint64_t* new_id);
  // Appends the stored names to a table that holds only the empty name.
  [[nodiscard]] int ReadNameTable(uint64_t chain_id, NameAtomTable* table);

  // --- Rows (xdb_row_codec.cpp; layout in xdb_row.h) ---
  // Appends the field of one element, or nothing when the element holds
  // nothing worth a field (*written tells). 3 for a 256th distinct name
  // (a name number is one byte) or a value that cannot be encoded.
  [[nodiscard]] int WriteRowField(TFile* stream, XmElem* element, bool* written);
  // The field list of element's children; with a row also its kept bytes
  // and "__aux_data_bid".
  [[nodiscard]] int WriteRowFields(TFile* stream, XmElem* element, const XdbRow* row);
  // The length WriteRowFields would produce.
  [[nodiscard]] int GetRowSize(XmElem* record, const XdbRow* row, uint64_t* size);
  // Decodes a field list into element. Fields the form does not know go
  // to kept (with a closing 0) when given, else are dropped. On failure
  // the element keeps what was decoded before.
  [[nodiscard]] int ReadRowFields(XdbByteReader* in, XmElem* element, BmBlock* kept,
                                  uint64_t* aux_chain_id);
  // Reads over one value and its child fields, appending the raw bytes to
  // sink when given.
  [[nodiscard]] int CopyUnknownField(XdbByteReader* in, BmBlock* sink);
  // The transaction log's form of an element: the names its fields use
  // (each a name number, the name's bytes and a 0; a 0 ends the list),
  // then the field list of its children as a row holds them. The bytes of
  // every value travel unchanged.
  [[nodiscard]] int WriteLoggedRow(XmElem* element, BmBlock* out);
  // Decodes that form into element, taking each name's number in this
  // catalog's name table (new names are added); 13 for malformed bytes.
  [[nodiscard]] int ReadLoggedRow(const uint8_t* bytes, uint64_t length, XmElem* element);

  // What a row's name number stands for, resolved once (a number keeps its
  // name for the life of the catalog): the member-name atom of the name (0
  // until one exists) and whether it is one of the storage's attribute
  // names or "id". A number without a name yet is not resolved.
  enum : uint8_t { kFieldPlain, kFieldId, kFieldAux, kFieldExtId, kFieldSize, kFieldForm };
  struct FieldName {
    uint64_t atom = 0;
    uint8_t resolved = 0;
    uint8_t kind = kFieldPlain;
  };
  // False when the number names nothing (yet).
  bool ResolveFieldName(uint8_t number, FieldName** out);

  // --- Data blocks (xdb_data_block.cpp) ---
  // The cached data block of first block k, loaded when needed (the cache
  // is trimmed first). A failed load caches nothing. The block counts as
  // exposed: its records may be taken and changed by the caller.
  [[nodiscard]] int LoadDataBlock(uint64_t k, XdbDataBlock** out);
  // The row of record id in the data block of first block k (null when the
  // block holds none). A block read now decodes only that row: the others
  // keep their stored bytes until a use of the whole block (any other
  // operation here) decodes them. The row's record may be taken and changed
  // by the caller, as with LoadDataBlock.
  [[nodiscard]] int LoadDataRow(uint64_t k, uint64_t id, XdbRow** out);
  // Writes cached data block k to its blocks (no journal: the caller
  // preserves them first) and sets its used size.
  [[nodiscard]] int FlushRow(uint64_t k);
  // Applies XDB-MAX-CACHED-DATA-BLOCKS: clean blocks go first, then the 33
  // lowest dirty ones are preserved, written and unloaded.
  [[nodiscard]] int TrimDataBlockCache();
  // Drops cached data block k (the caller removes k from cached_blocks).
  void UnloadDataBlock(uint64_t k);
  // Writes every dirty cached data block (blocks preserved first).
  [[nodiscard]] int FlushDataBlocks();
  // Unloads every cached data block, written or not.
  void DropDataBlockCache();

  // --- Row placement (xdb_row_placement.cpp) ---
  void InitBlockUsedSize(uint64_t k, uint64_t used);
  void SetBlockUsedSize(uint64_t k, uint64_t used);
  void RemoveFreeSpaceEntry(uint64_t k);
  // Stores a new row (the data block takes over its record reference and
  // kept bytes on success) and gives its reference.
  [[nodiscard]] int PlaceRow(XdbRow* row, IndexEntry* out);
  // Stores a new record; aux (may be null) are encoded fields that travel
  // with the row, kept bytes or, chained, a chain of their own.
  [[nodiscard]] int InsertRecordRow(XmElem* record, const BmBlock* aux, bool chained,
                                    IndexEntry* out);
  // Replaces the stored record of ref by record (the data block takes a
  // reference); in place when its block still fits it, else moved.
  [[nodiscard]] int UpdateRecordRow(const IndexEntry& ref, XmElem* record, const BmBlock* aux,
                                    bool chained, IndexEntry* out);
  // Takes record's row out of cached data block k; the row's reference on
  // the record passes to the caller. The last row frees the data block.
  // A failure leaves the row in its block, except when it was the last.
  [[nodiscard]] int RemoveRowFromBlock(uint64_t k, XdbDataBlock* block, XmElem* record);
  // Removes the row of record id from the stored image of block k.
  [[nodiscard]] int RemoveRow(uint64_t k, uint64_t id);

  // --- Index directory and chunks (xdb_index_directory.cpp; layout in
  // xdb_index_def.h) ---
  // Least schema: one index (needs rebuild) per INDEXED element of the
  // catalog form; the id index is the one on "id". Replaces the list.
  [[nodiscard]] int BuildIndexList();
  // The first index with exactly the one-step key path of atom, or null.
  XdbIndexDef* FindSingleFieldIndex(uint64_t atom);
  [[nodiscard]] int ReadIndexDirectory();
  [[nodiscard]] int ReadChunkDirectory(XdbIndexDef* def);
  [[nodiscard]] int WriteChunkDirectory(XdbIndexDef* def);
  [[nodiscard]] int WriteIndexDirectory();
  // The chunk's entries in memory (the chunk limit applied first); 3 for a
  // position past the last chunk.
  [[nodiscard]] int LoadIndexChunk(XdbIndexDef* def, uint64_t position);
  // Writes a loaded chunk (its block preserved by the caller); 3 when not
  // loaded.
  [[nodiscard]] int WriteIndexChunk(XdbIndexDef* def, uint64_t position);
  [[nodiscard]] int SerializeIndexChunk(BmBlock* out, const XdbIndexDef& def,
                                        const XdbIndexChunk& chunk);
  [[nodiscard]] int SerializeIndexEntry(BmBlock* out, const XdbIndexDef& def, const BmVariant& key,
                                        const IndexEntry& ref);
  [[nodiscard]] int UpdateChunkUsedSize(const XdbIndexDef& def, const XdbIndexChunk& chunk);
  // Applies XDB-MAX-CACHED-INDEX-BLOCKS to one index.
  [[nodiscard]] int TrimIndexChunkCache(XdbIndexDef* def);
  // 0, or 8 with "Index check failed: ..." raised.
  [[nodiscard]] int CheckIndex(XdbIndexDef* def);
  // Writes every loaded dirty chunk (blocks preserved first), the dirty
  // chunk directories and the index directory.
  [[nodiscard]] int FlushIndexes();
  void FreeIndexList();

  // --- Index maintenance and lookup (xdb_index.cpp) ---
  [[nodiscard]] int AddRecordToIndex(XdbIndexDef* index, XmElem* record, const IndexEntry& ref);
  [[nodiscard]] int RemoveRecordFromIndex(XdbIndexDef* index, XmElem* record,
                                          const IndexEntry& ref);
  [[nodiscard]] int UpdateRecordInIndex(XdbIndexDef* index, XmElem* old_record, XmElem* record,
                                        const IndexEntry& ref);
  // 3 for an entry of more than B-6 bytes.
  [[nodiscard]] int InsertIndexEntry(XdbIndexDef* def, const BmVariant& key,
                                     const IndexEntry& ref);
  // Removes every entry of exactly this key and reference; 0 also when
  // there is none.
  [[nodiscard]] int RemoveIndexEntry(XdbIndexDef* def, const BmVariant& key,
                                     const IndexEntry& ref, uint64_t start);
  [[nodiscard]] int FindIndexEntry(XdbIndexDef* def, const BmVariant& key, IndexEntry* out);
  // 4 for an index without chunks.
  [[nodiscard]] int LookupIndexKey(XdbIndexDef* def, const BmVariant& key, IndexEntryArray* out,
                                   uint64_t* chunk = nullptr);
  [[nodiscard]] int CollectLess(XdbIndexDef* def, const BmVariant& key, bool inclusive,
                                IndexEntryArray* out);
  // Later chunks first.
  [[nodiscard]] int CollectGreater(XdbIndexDef* def, const BmVariant& key, bool inclusive,
                                   IndexEntryArray* out);
  [[nodiscard]] int CollectRange(XdbIndexDef* def, const BmVariant& low, const BmVariant& high,
                                 bool low_inclusive, bool high_inclusive, IndexEntryArray* out);
  // Completes references with data block 0 from the id index; drops those
  // it cannot find. Takes the catalog lock for each lookup.
  [[nodiscard]] int ResolveBlockIds(IndexEntryArray* refs);
  // The chunk to start from; 4 without chunks.
  [[nodiscard]] int FindChunkForKey(const XdbIndexDef& def, const BmVariant& key,
                                    uint64_t* position);
  // A record's keys under def, in document order.
  void CollectRecordKeys(const XdbIndexDef& def, XmElem* record, std::vector<BmVariant>* keys);

  // An XdbTotalEnumerator over every record, in data-block order.
  [[nodiscard]] int GetEnumerator(BmObject** out) override;

  // --- Block journal (xdb_block_journal.cpp; format there) ---
  BmStr GetBlockJournalPath() const;
  // Creates the journal file anew (a leftover is deleted) unless open.
  [[nodiscard]] int OpenBlockJournal();
  // Opens a cycle (the Init entry, forced to disk) when the journal is on
  // and none is open.
  [[nodiscard]] int WriteJournalInit();
  // Appends block k's content as it was at the cycle's start, once per
  // cycle; blocks new in the cycle need nothing. Not forced to disk.
  [[nodiscard]] int PreserveBlock(uint64_t k);
  // Forces the journal to disk (3 when on without a file); off: 0.
  [[nodiscard]] int FlushBlockJournal();
  // Closes the cycle: the file emptied and forced, the preserved set
  // cleared.
  [[nodiscard]] int EmptyBlockJournal();
  // At open, before the header is read: puts back the blocks of an
  // interrupted flush and cuts the file to its old length; the journal is
  // deleted. 3 for an entry naming a block the file did not have.
  [[nodiscard]] int RestoreFromBlockJournal();
  // Closes both journals; with remove, deletes their files (the block
  // journal first).
  [[nodiscard]] int CloseJournals(bool remove);

  // --- Transaction log (xdb_transaction_log.cpp; format there) ---
  BmStr GetTransactionLogPath() const;
  [[nodiscard]] int OpenTransactionLog();
  // One entry of the current transaction: EntryType, TransactionID and
  // Date, then lines, then the content. 3 with nothing written when a
  // name or value holds CR or LF. A begin is held and written with the
  // next entry. A failed write is cut off again and raised with the
  // catalog named; while the cut fails, every entry first tries it again
  // and fails with it.
  [[nodiscard]] int WriteLogEntry(const char* type, const XdbLogLines& lines,
                                  const uint8_t* content, uint64_t length);
  // Appends the entry's text to log_held; 3 with nothing appended when a
  // name or value holds CR or LF.
  [[nodiscard]] int ComposeLogEntry(const char* type, const XdbLogLines& lines,
                                    const uint8_t* content, uint64_t length);
  // Cuts the log back to its last whole entry (log_size); log_torn tells
  // whether that failed.
  [[nodiscard]] int CutLogBack();
  // Logs and raises "Transaction log of catalog <url>: <what>" with
  // status as the inner error; 8.
  [[nodiscard]] int RaiseLogFailure(const char* what, int status);
  // 3 with a transaction open / without one. Begin first writes a
  // rollback still owed by an earlier transaction.
  [[nodiscard]] int LogTransactionBegin();
  // A failed commit rolls the transaction back (LogTransactionRollback).
  [[nodiscard]] int LogTransactionCommit();
  // Forces the log to disk. The transaction is closed even when the entry
  // fails: the rollback is then owed and written at the next begin.
  [[nodiscard]] int LogTransactionRollback();
  [[nodiscard]] int LogProcessRecord(XmElem* record);
  [[nodiscard]] int LogProcessDoc(XmDoc* doc);
  [[nodiscard]] int LogRemoveRecordsByKey(const BmVariant& key, uint64_t key_atom);
  // 3 for a URL other than an object document's.
  [[nodiscard]] int LogPutLargeField(const BmUrl& doc_url, uint64_t old_id, uint64_t new_id,
                                     const BmBlock& bytes);
  // Empties the log and forces it; 3 while a transaction is open.
  [[nodiscard]] int TruncateTransactionLog();

  // --- Replay at open (xdb_log_replay.cpp): idempotent appliers ---
  [[nodiscard]] int ReplayTransactionLog();
  // 3 for an entry type that is none of the four data types.
  [[nodiscard]] int ApplyLogEntry(const XdbEntry& entry);
  [[nodiscard]] int ReplayProcessRecord(const XdbEntry& entry);
  [[nodiscard]] int ReplayProcessDoc(const XdbEntry& entry);
  [[nodiscard]] int ReplayRemoveRecordsByKey(const XdbEntry& entry);
  [[nodiscard]] int ReplayPutLargeField(const XdbEntry& entry);

  // --- Catalog life (xdb_catalog_open.cpp) ---
  // The index list from the catalog form; "Primary key in a catalog must
  // be indexed." / "ID element in binary catalog must be integer." (8).
  // Resets the open state.
  [[nodiscard]] int CheckSchema();
  // "ID element in binary catalog must be integer." (8) unless recordElem
  // is a record with an integer "id" child.
  [[nodiscard]] int CheckRecordElem() const;
  // Maps catalog_url to file_path and loads the file, or starts a new one
  // (a damaged file is logged and copied to the program's "Logs" first;
  // unless it never got its header, the file is kept and the open fails
  // with that line raised, except for a document-list catalog, which the
  // rebuild fills again). A document-list catalog starts empty with
  // needsRebuild.
  [[nodiscard]] int OpenFile(bool object_store);
  // Fills every index still marked as needing a rebuild from all records.
  [[nodiscard]] int RebuildStaleIndexes();
  // Flushes; an active catalog then deletes its journals; closes the file.
  // A later operation that needs the file opens it again (EnsureFileOpen).
  [[nodiscard]] int Commit() override;
  // After the database's rebuild: flushes and makes the catalog active.
  [[nodiscard]] int BeginRebuild();
  [[nodiscard]] int EndRebuild() override;
  // Removes the record of entry, found in its block or, for an entry of
  // an index other than the id index, where the id index says; 3 when the
  // record is not there, 4 when the id index lacks it.
  [[nodiscard]] int RemoveRecordById(const IndexEntry& entry, const XdbIndexDef* from);

  // --- Catalog operations (xdb_catalog_ops.cpp); each takes the lock ---
  // Inserts record, or with is_new false replaces the stored record of its
  // id; "id" holds an integer (a real is truncated), else 3 before any
  // change. On 0 the caller's reference is the catalog's.
  [[nodiscard]] int ProcessRecord(XmElem* record, bool is_new) override;
  [[nodiscard]] int GetRecordById(const BmVariant& id, XmElem** out) override;
  // Without a field: the PRIMARY-KEY of the catalog form ("No primary key
  // defined", 8); 4 for a null key on the id index.
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;
  [[nodiscard]] int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) override;
  [[nodiscard]] int DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) override;
  // 0 with false for an id not stored; 3 for a chain of more than 64.
  [[nodiscard]] int IsHierAncestor(int64_t ancestor, int64_t id, bool* out) override;
  // The script method CheckIndex: the single-field index of the element
  // named by the atom, checked under the catalog lock.
  [[nodiscard]] int CheckNamedIndex(uint64_t index_atom) override;
  // The reset before a rebuild: a new empty file, inactive.
  [[nodiscard]] int Invalidate(bool for_rebuild) override;
  // Under the lock held by the caller. The row is a copy valid while the
  // lock is held and the block stays cached; no reference is added.
  [[nodiscard]] int FindRowByKey(XdbIndexDef* index, const BmVariant& key, XdbRow* row,
                                 IndexEntry* ref);
  [[nodiscard]] int FindByPrimaryKey(int64_t id, XdbRow* row, IndexEntry* ref);
  // Hierarchical catalogs: "__hcc" of record is 1 when the parent index
  // lists children of id, else cleared.
  [[nodiscard]] int UpdateHasChildrenFlag(XmElem* record, int64_t id);
  // Sets "__hcc" on every ancestor of record that lacks it (at most 64; 3
  // past that).
  [[nodiscard]] int MarkAncestorsHaveChildren(XmElem* record);
  // Appends every record under key, by data block, with a reference each.
  [[nodiscard]] int CollectRecordsByKey(XdbIndexDef* index, const BmVariant& key, JsArray* out);

  // --- Object documents (xdb_object_docs.cpp): each is the record of its
  // id; each takes the lock ---
  // Binds doc to the object type the catalog form names (3 when the
  // database has none) and fills it from the record and its DOC-ONLY
  // fields; 4 when the id is not stored.
  [[nodiscard]] int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override;
  // Stores doc as the record of its URL's id, its DOC-ONLY fields beside
  // the row. A never-saved document whose id is stored already replaces
  // that record, as any other save does: an id has one record.
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  // Deletes the record of the URL's id (0 when none is stored).
  [[nodiscard]] int DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t strict) override;
  // The field list of top's DOC-ONLY fields (not TEMP, EXIST-REQ holding),
  // closed by a 0 byte; nothing when none holds data.
  [[nodiscard]] int BuildAuxData(XmElem* top, BmBlock* out);
  // Under the lock: inserts or replaces the record of id with aux beside
  // it; on 0 the row holds its own reference on record.
  [[nodiscard]] int StoreDocRecord(XmDoc* doc, XmElem* record, int64_t id, const BmBlock& aux);

  // --- Large fields (xdb_large_fields.cpp): chains whose id is the
  // field's id; each takes the lock ---
  [[nodiscard]] int LoadLargeField(const BmUrl& doc_url, uint64_t id, const BmStr& content_type,
                                   uint64_t size, BmBlock* out) override;
  // A rewrite at the same block count, or grown into free blocks right
  // after the chain, keeps the id.
  [[nodiscard]] int PutLargeField(const BmUrl& doc_url, const BmStr& path, uint64_t id,
                                  TFile* stream, const BmStr& content_type,
                                  uint64_t* new_id) override;
  // Frees the chain (a chain at the file's end shortens the file).
  [[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, uint64_t id) override;
  // A field's owner is the object id of the document it was stored under,
  // kept in the owner record after its bytes (xdb_format.h). A load, a
  // store or a deletion through another document is refused; a claim
  // writes the record into a field that lacks one where its chain need
  // not move (its id stays), else leaves it without.
  [[nodiscard]] int GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id,
                                       LargeFieldOwner* out) override;
  [[nodiscard]] int ClaimLargeField(const BmUrl& doc_url, uint64_t id) override;
  // Under the lock: the owner record of chain id (*recorded false without
  // one); 3 or 13 for no readable chain.
  [[nodiscard]] int ReadFieldOwner(uint64_t id, bool* recorded, uint64_t* owner);
  // Under the lock: value with owner's record over old_id, as WriteChain.
  [[nodiscard]] int WriteFieldChain(uint64_t old_id, const BmBlock& value, uint64_t owner,
                                    bool* moved, uint64_t* new_id);

  // --- File life ---
  // Creates or truncates file_path (and its missing folders) as an empty
  // catalog and deletes its journals; nothing is written until FlushAll.
  // With a form, first CheckRecordElem (its failure is answered).
  [[nodiscard]] int CreateNewFile();
  // Opens file_path and reads the header, both name tables, the data map,
  // the free list and the index directory, builds the indexes the file
  // lacks and makes the catalog active. On failure the file is closed.
  [[nodiscard]] int Load();
  // Writes what is dirty: the name tables, the data map, the free list
  // (blanking its blocks until it stays clean), the header; then forces
  // the file to disk.
  [[nodiscard]] int FlushAll();
  // Closes the file stream when one is open; its status.
  [[nodiscard]] int CloseFile();
  // 0 with the file open. A file closed by Commit is opened again when its
  // length and block 0 are still those Commit left (everything in memory
  // then matches it); otherwise "Catalog file changed since it was
  // committed: <path>" is raised (8) and the file stays closed. 3 when no
  // file was opened.
  [[nodiscard]] int EnsureFileOpen();

  // --- Members, in this order after the two bases ---
  BmUrl catalog_url;
  void* object_type = nullptr;  // the object type whose documents are stored here
  uint8_t database_flag = 0;
  BmStr file_path;
  // Held from before the first read of the file until the storage goes:
  // a second process never reads, replays or deletes this file or its
  // journals.
  StoreLock file_lock;
  TFile* file = nullptr;
  uint64_t block_size = 0;
  uint64_t record_count = 0;
  uint8_t header_dirty = 0;
  WideArray<XdbBlockEntry> block_table;  // length BLOCKS-NUM
  TArray<uint64_t> data_blocks;         // ascending
  uint64_t data_map_id = 0;             // DM-BID
  uint8_t data_map_dirty = 0;
  SortedPairArray free_space;        // (free bytes, data block), by free bytes
  WideArray<XdbFreeRange> free_list;  // by first block, never adjacent
  uint64_t free_list_id = 0;         // FR-BID
  uint8_t free_list_dirty = 0;
  NameAtomTable names;         // entry 0 is the empty name
  uint64_t names_id = 0;       // NS-BID
  uint64_t names_copy_id = 0;  // NS2-BID
  uint8_t names_dirty = 0;
  // Member-name atoms already given a number, one place per atom % 64 (a
  // number of 0 marks a free place): the table only grows, so a number
  // once found stays right.
  static constexpr uint64_t kNameNumberPlaces = 64;
  uint64_t name_number_atoms[kNameNumberPlaces] = {};
  uint8_t name_numbers[kNameNumberPlaces] = {};
  FieldName field_names[256];
  TArray<uint64_t> cached_blocks;  // ascending
  uint8_t trimming_guard = 0;
  uint64_t index_directory_id = 0;  // IND-BID
  uint8_t index_directory_dirty = 0;
  TArray<XdbIndexDef*> indexes;
  XdbIndexDef* id_index = nullptr;
  XdbIndexDef* parent_index = nullptr;
  uint8_t active = 0;
  uint8_t transaction_open = 0;
  uint64_t transaction_id = 0;
  TFile* transaction_log = nullptr;
  uint64_t last_transaction_id = 0;
  int64_t last_commit_time = 0;
  uint64_t committed_transactions = 0;
  uint64_t log_size = 0;         // bytes of whole entries in the log
  uint8_t log_torn = 0;          // a failed entry could not be cut off yet
  uint8_t rollback_pending = 0;  // transaction_id's rollback entry is owed
  uint8_t transaction_written = 0;  // an entry of the open transaction is in the file
  std::string log_held;             // entries composed, not yet written (a begin)
  uint8_t block_journal_on = 0;
  uint8_t journal_started = 0;
  // Bytes went to the block journal (or it was made or cut) since it was
  // last forced to disk.
  uint8_t journal_unforced = 0;
  uint64_t journal_block_count = 0;
  SortedIdSet preserved_blocks;
  TFile* block_journal = nullptr;
  int64_t last_journal_truncation = 0;
  // During a replay: large fields written to another chain than logged.
  struct LargeFieldReplacement {
    uint64_t doc_id, logged, actual;
  };
  std::vector<LargeFieldReplacement> replacements;
  uint8_t replaying = 0;           // a replayed document's parent is not updated
  uint64_t index_chunk_reads = 0;  // chunk blocks read, for statistics
  uint64_t data_block_loads = 0;   // data blocks read and decoded, for statistics
  uint64_t blocks_written = 0;     // blocks written, for statistics
  // Set by Commit when it closed the file: block 0 as it left it.
  uint8_t closed_by_commit = 0;
  // Set by ReadHeader: the header's bytes were all zero, as a new file's
  // first flush leaves them when it is cut off before its last write.
  uint8_t header_never_written = 0;
  std::vector<uint8_t> committed_header;
  // A read-only shared mapping of the plain file's first file_map_bytes
  // (its length when mapped), through which block reads are copies
  // instead of system calls; gone with the file, and before the file is
  // cut. Only blocks the block table holds are read through it, so no
  // read reaches past the end of the file this catalog keeps.
  uint8_t* file_map = nullptr;
  uint64_t file_map_bytes = 0;
  uint8_t file_map_refused = 0;  // the system refused a mapping of this file

 protected:
  ~XdbStorage() override;

 private:
  [[nodiscard]] int SeekBlock(uint64_t k);
  // n bytes from block k's start. On a plain file this is a copy out of
  // the file's mapping, or else one positioned read; either leaves the
  // file position alone (every other access seeks first). Other streams
  // seek and read.
  [[nodiscard]] int ReadBlockBytes(uint64_t k, uint8_t* buffer, uint64_t n);
  // Whether bytes [offset, end) can be read through the mapping of the
  // plain file fd, mapping the file (again, when it grew enough) first.
  bool MappedFor(int fd, uint64_t offset, uint64_t end);
  void DropFileMap();
  // n consecutive blocks in one transfer, with the checks of ReadBlock
  // (except the type) and WriteBlock.
  [[nodiscard]] int ReadBlockRun(uint64_t first, uint64_t n, uint8_t* buffer);
  [[nodiscard]] int WriteBlockRun(uint64_t first, uint64_t n, const uint8_t* buffer);
  // Reads and checks a chain's first block into a B-byte buffer: the
  // length of its data and of its whole stream.
  [[nodiscard]] int ReadChainHead(uint64_t chain_id, uint8_t* buffer, uint64_t* length,
                                  uint64_t* extent);
  // Lists blocks first .. first+n-1 as free before range `at`, merged with
  // the ranges they touch.
  [[nodiscard]] int InsertFreeRange(uint64_t at, uint64_t first, uint64_t n);
  // Takes the first n blocks of free range `index` (n <= its count).
  void TakeFromRange(uint64_t index, uint64_t n);
  // Takes missing blocks from the free range that starts at block `at`.
  bool TakeFromRangeAt(uint64_t at, uint64_t missing);
  // Whether a free range starts at block `at` with at least missing blocks.
  bool FreeRangeAt(uint64_t at, uint64_t missing) const;
  [[nodiscard]] int WriteChainBlocks(uint64_t stamp, uint64_t first, const BmBlock& stream,
                                     uint64_t data_length);
  [[nodiscard]] int WriteMetadataChain(uint64_t* chain_id, const BmBlock& stream);
  // The row number of a name: the catalog's own number of the name text of
  // a global atom, interned here (the table then is dirty).
  [[nodiscard]] int RowNameNumber(uint64_t atom, const char* text, uint8_t* out);
  // Data block k as cached after placement of a row of s bytes.
  [[nodiscard]] int NewDataBlock(uint64_t n, uint64_t s, uint64_t* k, XdbDataBlock** out);
  // LoadDataBlock for placement, which hands no record out.
  [[nodiscard]] int FetchDataBlock(uint64_t k, XdbDataBlock** out);
  // The cached data block k, read when not cached; with one_row a block of
  // several rows is kept as read (LoadDataRow locates and decodes its rows
  // as far as it needs), else every row not yet decoded is decoded.
  [[nodiscard]] int ReadDataBlock(uint64_t k, bool one_row, XdbDataBlock** out);
  // Decodes a row's stored bytes into a new record of the row (set even on
  // failure, for the block to release), its kept bytes, chain and id hint.
  [[nodiscard]] int DecodeStoredRow(XdbByteReader* in, XdbRow* row);
  // Decodes one row kept as stored bytes; on failure the row stays so.
  [[nodiscard]] int DecodeKeptRow(XdbDataBlock* block, XdbRow* row);
  // Decodes every row of the block kept as stored bytes.
  [[nodiscard]] int DecodeKeptRows(XdbDataBlock* block);
  // Locates the block's next unlocated row (decoding it when its id is not
  // plainly in its bytes, or when they do not scan); on failure the row
  // stays unlocated.
  [[nodiscard]] int LocateNextRow(XdbDataBlock* block);
  // One row fewer kept as stored bytes; the last one frees the image.
  void CountRowDecoded(XdbDataBlock* block);
  // Reads over one stored row: its end and, when its bytes hold exactly
  // one integer "id" field, that id (*sure tells).
  [[nodiscard]] int ScanStoredRow(XdbByteReader* in, uint64_t* id, bool* sure);
  // The same through the full value reader, for rows the quick scan does
  // not take (child fields, attributes, codes it does not know).
  [[nodiscard]] int ScanStoredRowFully(XdbByteReader* in, uint64_t* id, bool* sure);
  bool IsIdFieldNumber(uint8_t number);
  // 8 + the rows' sizes as they encode now: the kept size of a row that
  // only its block can have changed, else measured (and kept when nothing
  // else holds a part of the record). Clears the block's exposed mark.
  [[nodiscard]] int ActualBlockSize(XdbDataBlock* block, uint64_t* size);
  // Preserves every block of the run of each data block listed.
  [[nodiscard]] int PreserveDataBlocks(const uint64_t* numbers, uint64_t n);
  // Index internals (xdb_index.cpp).
  [[nodiscard]] int NewIndexChunk(XdbIndexDef* def, uint64_t position, XdbIndexChunk** out);
  void RecomputeChunkRange(XdbIndexDef* def, XdbIndexChunk* chunk);
  void SetSortedChunkRange(XdbIndexDef* def, XdbIndexChunk* chunk);
  [[nodiscard]] int InsertIntoChunk(XdbIndexDef* def, uint64_t position, const BmVariant& key,
                                    const IndexEntry& ref, uint64_t entry_size);
  [[nodiscard]] int SplitIndexChunk(XdbIndexDef* def, uint64_t position, uint64_t split);
  [[nodiscard]] int RemoveEntryFromChunk(XdbIndexDef* def, const BmVariant& key,
                                         const IndexEntry& ref, uint64_t position, bool* deleted);
  bool ChunkHasRoom(const XdbIndexChunk& chunk, uint64_t size) const;

  std::recursive_mutex catalog_lock_;
};

// Opens the block-file catalog of form in db at url (an "x-local" URL of a
// ".xdb" file; 3 for another ending); with an object type, the catalog
// becomes the type's storage provider. The catalog kind "xdb".
[[nodiscard]] int OpenXdbCatalog(XmDb* db, XmForm* form, const BmUrl& url, ObjectTypeEntry* type,
                                 XmCatalog** out);
// Whether auxiliary data of aux_size bytes goes to a chain of its own
// beside a record row of row_size bytes, rather than inline.
bool XdbAuxIsChained(uint64_t aux_size, uint64_t row_size, uint64_t block_size);
// A catalog's side files: whether one exists; deleting one (missing is
// fine; a failure raises).
bool XdbFileExists(const BmStr& path);
[[nodiscard]] int RemoveXdbFile(const BmStr& path);
// Closes a stream and clears the pointer; its Close status.
[[nodiscard]] int CloseXdbStream(TFile** stream);
// Registers OpenXdbCatalog as the catalog kind "xdb" (start-up).
void RegisterXdbCatalogKind();
// The transaction log (".tlog") or block journal (".tlog2") of a catalog
// file: its ".xdb" replaced by the suffix.
BmStr XdbJournalPath(const BmStr& path, const char* suffix);
// Deletes the ".tlog" and ".tlog2" files of a catalog file; missing is fine.
void DeleteXdbJournalFiles(const BmStr& path);
// Creates the missing folders above a catalog file.
void CreateXdbParentDirs(const BmStr& path);
// Test seam: the folder that stands for the program's "Logs" folder
// (empty restores it).
void SetXdbLogsFolderForTest(const BmStr& folder);
