/*
 * Implements an in-memory fake of the Notes C API and publishes it through Register as the
 * in-process library "nnotes.dll", so code that looks up entry points by name reaches these
 * functions. A test fills the State returned by Get() with databases, view entries and forced
 * status codes, runs the code under test, then reads the call log, the counts and the changed
 * State. Handles come from one counter and lead to file-level maps of open databases, open notes,
 * memory blocks and converters. Notes are edited as copies and reach their Db through
 * NSFNoteUpdate. Item values are byte strings that start with a two-byte type, and the builders at
 * the end produce the layout that the readers decode. Call Reset between tests to drop the State
 * and the handle maps.
 */
#include "fake_notes.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "notes/notes_entry_points.h"
#include "platform/shared_library.h"

namespace fakenotes {
namespace {

// Held by Log, CountOf and Reset for the call log and the counts. Entry points don't hold it while
// they work on the handle maps.
std::recursive_mutex lock;

// The count is kept under the text before the first parenthesis, so "NSFDbOpen(a.nsf)" adds to
// "NSFDbOpen" whatever its arguments. Text without a parenthesis counts under the whole string.
void Log(const std::string& call) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Get().calls.push_back(call);
  Get().counts[call.substr(0, call.find('('))] += 1;
}

// The path is the key into State::databases, so two handles opened on one path share the same Db.
std::map<NotesHandle, std::string> db_paths;
// std::map leaves its strings in place when others are added, so a pointer from OSLockObject
// outlives later allocations and ends with OSMemFree or Reset.
std::map<NotesHandle, std::string> memory;  // locked objects
// One counter serves every kind of handle, so a note handle can't be mistaken for a database or
// memory handle. Reset doesn't rewind it, which keeps handles of an earlier test from coming back.
// Starting above 0 leaves 0 free to mean "none", as NSFNoteGetInfo and NIFReadEntries use it.
NotesHandle next_handle = 100;

// The note is a private copy: edits stay here until NSFNoteUpdate writes them to the Db, and
// NSFNoteClose drops whatever wasn't saved.
struct OpenNoteRecord {
  NotesHandle db;
  Note note;
};
std::map<NotesHandle, OpenNoteRecord> open_notes;
// Holds response lists made by NSFNoteGetInfo. Search results aren't kept here; IDScan takes a
// handle it can't find in this map as a search result.
std::map<NotesHandle, std::vector<uint32_t>> id_tables;
std::map<NotesHandle, std::string> converters;  // converter -> HTML

// The bytes are in the machine's own order, matching the memcpy reads elsewhere. The explicit
// length of 2 matters because a byte may be zero: 1280 is 0x0500, whose low byte would end a C
// string.
std::string TypeBytes(uint16_t type) { return std::string(reinterpret_cast<char*>(&type), 2); }

// Both lookups insert a missing key, so a handle that NSFDbOpen didn't give out raises no error
// here.
Db& DbOf(NotesHandle db) { return Get().databases[db_paths[db]]; }

uint32_t NotesInitExtended(int, char**) {
  Log("NotesInitExtended()");
  return Get().init_status;
}
void NotesTerm() { Log("NotesTerm()"); }
NotesStatus NotesInitThread() {
  Log("NotesInitThread()");
  return Get().init_thread_status;
}
void NotesTermThread() { Log("NotesTermThread()"); }
// The charset is recorded and *info is set to a non-null pointer even when charset_status reports
// a failure.
NotesStatus NLS_load_charset(uint16_t charset, void** info) {
  Log("NLS_load_charset(" + std::to_string(charset) + ")");
  Get().charset_asked = charset;
  *info = &Get();
  return Get().charset_status;
}
NotesStatus NLS_unload_charset(void*) {
  Log("NLS_unload_charset()");
  return 0;
}
// The path is recorded before the check, so refused opens show up in opened_paths too. The check
// uses count() because operator[] would create the database it is asking about.
NotesStatus NSFDbOpen(const char* path, NotesHandle* db) {
  Log(std::string("NSFDbOpen(") + path + ")");
  Get().opened_paths.push_back(path);
  if (Get().databases.count(path) == 0) return 259;
  *db = next_handle++;
  db_paths[*db] = path;
  // Goes up on success and down in NSFDbClose, so a test can compare it with 0 to find databases
  // left open.
  Get().open_dbs += 1;
  return 0;
}
NotesStatus NSFDbClose(NotesHandle db) {
  Log("NSFDbClose(" + std::to_string(db) + ")");
  Get().open_dbs -= 1;
  return 0;
}
NotesStatus NSFNoteCreate(NotesHandle db, NotesHandle* note) {
  Log("NSFNoteCreate()");
  *note = next_handle++;
  open_notes[*note] = {db, Note()};
  return 0;
}
// An id counts as present when it is in either note_ids or notes. One that is only in note_ids
// opens as an empty note carrying that id.
NotesStatus NSFNoteOpen(NotesHandle db, uint32_t id, uint16_t flags, NotesHandle* note) {
  Log("NSFNoteOpen(" + std::to_string(id) + "," + std::to_string(flags) + ")");
  Db& data = DbOf(db);
  if (data.note_ids.count(id) == 0 && data.notes.count(id) == 0) return 549;
  *note = next_handle++;
  Note record = data.notes.count(id) ? data.notes[id] : Note();
  record.id = id;
  open_notes[*note] = {db, record};
  return 0;
}
// The 16 raw bytes are the key. A match in originators replaces one from unids, which lets notes
// saved by NSFNoteUpdate be found here. An id of 0 means no match, so 0 can't be used as a real
// note id.
NotesStatus NSFNoteOpenByUNID(NotesHandle db, const uint8_t* unid, uint16_t, NotesHandle* note) {
  Log("NSFNoteOpenByUNID()");
  Db& data = DbOf(db);
  std::string key(reinterpret_cast<const char*>(unid), 16);
  uint32_t id = 0;
  if (data.unids.count(key) != 0) id = data.unids[key];
  for (auto& [note_id, originator] : data.originators) {
    if (originator == key) id = note_id;
  }
  if (id == 0) return 578;
  *note = next_handle++;
  Note record = data.notes.count(id) ? data.notes[id] : Note();
  record.id = id;
  open_notes[*note] = {db, record};
  return 0;
}
NotesStatus NSFNoteClose(NotesHandle note) {
  Log("NSFNoteClose()");
  open_notes.erase(note);
  return 0;
}

// A forced update_status returns before anything is stored, so the Db keeps its earlier content.
NotesStatus NSFNoteUpdate(NotesHandle note, uint16_t flags) {
  Log("NSFNoteUpdate(" + std::to_string(flags) + ")");
  if (Get().update_status != 0) return Get().update_status;
  OpenNoteRecord& record = open_notes[note];
  Db& data = DbOf(record.db);
  // Id 0 marks a note that hasn't been saved. With two notes stored the new id is 1002 (0x3EA),
  // and its 16-byte key has 0xEA at byte 0, 0x5A at byte 8 and zeros elsewhere. The id is written
  // into the open record, so a second update through the same handle overwrites the same note.
  if (record.note.id == 0) {
    record.note.id = 1000 + static_cast<uint32_t>(data.notes.size());
    std::string unid(16, '\0');
    unid[0] = static_cast<char>(record.note.id);
    unid[8] = '\x5A';
    data.originators[record.note.id] = unid;
  }
  data.notes[record.note.id] = record.note;
  return 0;
}
// Deletion is only logged and answered with delete_status; the note stays in the Db, so tests
// check the log rather than the data.
NotesStatus NSFNoteDelete(NotesHandle, uint32_t id, uint16_t) {
  Log("NSFNoteDelete(" + std::to_string(id) + ")");
  return Get().delete_status;
}
NotesStatus NSFNoteComputeWithForm(NotesHandle, NotesHandle, uint32_t, void*, void*) {
  Log("NSFNoteComputeWithForm()");
  return Get().compute_status;
}
// A note needs an entry in originators, at least 16 bytes long, to be found here; being in notes
// isn't enough.
NotesStatus NSFDbGetNoteInfo(NotesHandle db, uint32_t id, NotesOriginatorId* originator,
                             NotesTime* modified, uint16_t*) {
  Log("NSFDbGetNoteInfo(" + std::to_string(id) + ")");
  Db& data = DbOf(db);
  if (data.originators.count(id) == 0) return 549;
  memcpy(originator->bytes, data.originators[id].data(), 16);
  // A time is passed around as a reference to its text: the text is appended to times and
  // innards[0] gets the new size, which is its index + 1. The third text added gives 3.
  Get().times.push_back(data.modified.count(id) ? data.modified[id] : "01.02.2024 10:20:30");
  modified->innards[0] = static_cast<uint32_t>(Get().times.size());
  return 0;
}
// Writes a 4-byte note id for 1 and a table handle for 12, so out must point to the matching type.
// Other values leave it untouched. A note without responses gives table 0 rather than an empty
// table.
void NSFNoteGetInfo(NotesHandle note, uint16_t what, void* out) {
  const Note& record = open_notes[note].note;
  if (what == 1) *static_cast<uint32_t*>(out) = record.id;
  if (what == 12) {
    NotesHandle table = 0;
    if (!record.responses.empty()) {
      table = next_handle++;
      id_tables[table] = record.responses;
    }
    *static_cast<NotesHandle*>(out) = table;
  }
}

// Items: an item's pool is its index + 1; its value lies at offset 0 of a
// pool of its own.
NotesStatus FindItem(NotesHandle note, const std::string& name, size_t from, NotesBlockId* item,
                     uint16_t* type, NotesBlockId* value, uint32_t* length) {
  // Output pointers may be null and are then skipped. With no match the result is 546 and the
  // outputs keep their old values.
  auto& items = open_notes[note].note.items;
  for (size_t i = from; i < items.size(); ++i) {
    // Item names match without regard to case here, in ItemNamed, in SetItem and in
    // NSFItemAppendTextList.
    if (strcasecmp(items[i].name.c_str(), name.c_str()) != 0) continue;
    if (item != nullptr) *item = {static_cast<NotesHandle>(i + 1), 0};
    if (type != nullptr) *type = items[i].type;
    if (value != nullptr) {
      // The value is copied into a new memory block, so later changes to the item don't show
      // through it. The caller releases the block with OSMemFree.
      value->pool = next_handle++;
      value->offset = 0;
      memory[value->pool] = items[i].value;
    }
    // The length includes the two type bytes: the text "abc" reports 5.
    if (length != nullptr) *length = static_cast<uint32_t>(items[i].value.size());
    return 0;
  }
  return 546;
}
NotesStatus NSFItemInfo(NotesHandle note, const char* name, uint16_t name_length,
                        NotesBlockId* item, uint16_t* type, NotesBlockId* value, uint32_t* length) {
  Log("NSFItemInfo(" + std::string(name, name_length) + ")");
  return FindItem(note, std::string(name, name_length), 0, item, type, value, length);
}
// An item's pool is its index + 1, which is also the index where the search must resume: after a
// match at index 2, pool 3 starts the search at index 3.
NotesStatus NSFItemInfoNext(NotesHandle note, NotesBlockId previous, const char* name,
                            uint16_t name_length, NotesBlockId* item, uint16_t* type,
                            NotesBlockId* value, uint32_t* length) {
  return FindItem(note, std::string(name, name_length), previous.pool, item, type, value, length);
}
// Both name and type must match, so a number item isn't returned to a caller asking for text. The
// pointer leads into the note's item vector and is valid until items are added or removed.
const Item* ItemNamed(NotesHandle note, const char* name, uint16_t type) {
  for (const Item& item : open_notes[note].note.items) {
    if (strcasecmp(item.name.c_str(), name) == 0 && item.type == type) return &item;
  }
  return nullptr;
}
// Removes each item with this name, whatever its type, and appends the new one at the end. Indexes
// can shift, so a block id obtained before the call may then name another item.
void SetItem(NotesHandle note, Item item) {
  auto& items = open_notes[note].note.items;
  std::erase_if(items,
                [&](const Item& i) { return strcasecmp(i.name.c_str(), item.name.c_str()) == 0; });
  items.push_back(std::move(item));
}
// Copies at most room bytes after the two type bytes and adds no terminator: "abc" with room 2
// gives "ab" and returns 2. A missing item and one of another type both return 0.
uint16_t NSFItemGetText(NotesHandle note, const char* name, char* buffer, uint16_t room) {
  Log(std::string("NSFItemGetText(") + name + "," + std::to_string(room) + ")");
  const Item* item = ItemNamed(note, name, 1280);
  if (item == nullptr) return 0;
  const size_t length = std::min<size_t>(item->value.size() - 2, room);
  memcpy(buffer, item->value.data() + 2, length);
  return static_cast<uint16_t>(length);
}
NotesStatus NSFItemSetText(NotesHandle note, const char* name, const char* text, uint16_t length) {
  Log(std::string("NSFItemSetText(") + name + ")");
  SetItem(note, TextItem(name, std::string(text, length)));
  return 0;
}
NotesStatus NSFItemCreateTextList(NotesHandle note, const char* name, const char* text,
                                  uint16_t length) {
  Log(std::string("NSFItemCreateTextList(") + name + ")");
  // fail_list_entry is the zero-based entry to refuse. Entry 0 is made here and later ones in
  // NSFItemAppendTextList; a value of 2 lets the create and one append succeed and refuses the
  // second append.
  if (Get().fail_list_entry == 0) return 0x0222;
  SetItem(note, ListItem(name, {std::string(text, length)}));
  return 0;
}
// Adding an entry lengthens the length table and moves the texts behind it, so the list is decoded
// into strings and built again by ListItem. A list must already exist, otherwise the result is
// 546.
NotesStatus NSFItemAppendTextList(NotesHandle note, const char* name, const char* text,
                                  uint16_t length, bool) {
  Log(std::string("NSFItemAppendTextList(") + name + ")");
  auto& items = open_notes[note].note.items;
  for (Item& item : items) {
    if (strcasecmp(item.name.c_str(), name) != 0 || item.type != 1281) continue;
    uint16_t count = 0;
    memcpy(&count, item.value.data() + 2, 2);
    if (Get().fail_list_entry == count) return 0x0222;
    std::vector<std::string> entries;
    // Texts start after the type, the count and one 2-byte length per entry: with 3 entries that
    // is 4 + 6 = 10.
    size_t at = 4 + count * 2u;
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t n = 0;
      memcpy(&n, item.value.data() + 4 + i * 2, 2);
      entries.push_back(item.value.substr(at, n));
      at += n;
    }
    entries.emplace_back(text, length);
    item = ListItem(name, entries);
    return 0;
  }
  return 546;
}
bool NSFItemGetNumber(NotesHandle note, const char* name, double* number) {
  const Item* item = ItemNamed(note, name, 768);
  if (item == nullptr) return false;
  // memcpy is needed because the double lies at offset 2, which isn't aligned for it.
  memcpy(number, item->value.data() + 2, sizeof *number);
  return true;
}
NotesStatus NSFItemSetNumber(NotesHandle note, const char* name, const double* number) {
  Log(std::string("NSFItemSetNumber(") + name + "," + std::to_string(*number) + ")");
  SetItem(note, NumberItem(name, *number));
  return 0;
}
bool NSFItemGetTime(NotesHandle note, const char* name, NotesTime* time) {
  const Item* item = ItemNamed(note, name, 1024);
  if (item == nullptr) return false;
  // Time items hold plain text, which gets a fresh entry in times at each call.
  Get().times.push_back(item->value.substr(2));
  time->innards[0] = static_cast<uint32_t>(Get().times.size());
  return true;
}
NotesStatus NSFItemSetTime(NotesHandle note, const char* name, const NotesTime* time) {
  Log(std::string("NSFItemSetTime(") + name + ")");
  // Turns the index + 1 back into its text. A time with innards[0] of 0 or beyond the table makes
  // at() throw.
  SetItem(note, TimeItem(name, Get().times.at(time->innards[0] - 1)));
  return 0;
}
// Accepts only text values, and length must be the full size with the type bytes. The result lands
// in a new block without them, so a value of 5 bytes gives a text_length of 3.
NotesStatus ConvertItemToText(NotesBlockId value, uint32_t length, const char*, uint16_t,
                              NotesHandle* text, uint32_t* text_length, bool) {
  const std::string& bytes = memory[value.pool];
  uint16_t type = 0;
  memcpy(&type, bytes.data(), 2);
  if (type != 1280 || length != bytes.size()) return 0x0333;
  *text = next_handle++;
  memory[*text] = bytes.substr(2);
  *text_length = static_cast<uint32_t>(bytes.size() - 2);
  return 0;
}
// A time is the index + 1 of its text; "bad" gives no text.
NotesStatus ConvertTIMEDATEToText(const void*, const void*, const NotesTime* time, char* buffer,
                                  uint16_t room, uint16_t* length) {
  const std::string& text = Get().times.at(time->innards[0] - 1);
  if (text == "bad") return 0x0444;
  *length = static_cast<uint16_t>(std::min<size_t>(text.size(), room));
  memcpy(buffer, text.data(), *length);
  return 0;
}
// No parsing takes place: the given text itself becomes the time. It is recorded in time_texts
// before the refusal check, so refused texts can be inspected as well.
NotesStatus ConvertTextToTIMEDATE(const void* intl, const void* format, char** text,
                                  uint16_t max_length, NotesTime* time) {
  const std::string given(*text, strnlen(*text, max_length));
  Log("ConvertTextToTIMEDATE(" + given + ")");
  Get().time_texts.push_back(given);
  // Copies fixed sizes for tests to examine, so the caller must pass at least 140 readable bytes
  // for intl and 4 for format.
  Get().intl.assign(static_cast<const char*>(intl), 140);
  Get().format.assign(static_cast<const char*>(format), 4);
  if (given == Get().refused_time_text) return 0x0555;
  Get().times.push_back(given);
  time->innards[0] = static_cast<uint32_t>(Get().times.size());
  return 0;
}
// A list: the entry count, each entry's length, then the entries.
NotesStatus ListGetText(const void* list, bool, uint16_t entry, char** text, uint16_t* length) {
  // Expects the list without its type bytes, so the offsets are 2 lower than in
  // NSFItemAppendTextList. For "ab" and "cde" the texts start at 2 + 4 = 6; entry 1 skips 2 bytes
  // and is found at 8 with length 3.
  const char* bytes = static_cast<const char*>(list);
  uint16_t count = 0;
  memcpy(&count, bytes, 2);
  if (entry >= count) return 0x0666;
  size_t at = 2 + count * 2u;
  for (uint16_t i = 0; i <= entry; ++i) {
    uint16_t n = 0;
    memcpy(&n, bytes + 2 + i * 2, 2);
    // The result points into the caller's list and has no terminator, so it lives only as long as
    // that list and must be used with its length.
    if (i == entry) {
      *text = const_cast<char*>(bytes + at);
      *length = n;
    }
    at += n;
  }
  return 0;
}
NotesStatus HTMLCreateConverter(NotesHandle* converter) {
  Log("HTMLCreateConverter()");
  *converter = next_handle++;
  // The bare subscript creates an empty entry, so a converter has zero length until
  // HTMLConvertItem fills it.
  converters[*converter];
  Get().converters += 1;
  return 0;
}
NotesStatus HTMLDestroyConverter(NotesHandle converter) {
  Log("HTMLDestroyConverter()");
  converters.erase(converter);
  Get().converters -= 1;
  return 0;
}
// The item name alone picks the output from State::html; the note isn't consulted. "Big" instead
// produces html_generated letters, for tests of long output read in pieces.
NotesStatus HTMLConvertItem(NotesHandle converter, NotesHandle, NotesHandle, const char* name) {
  Log(std::string("HTMLConvertItem(") + name + ")");
  if (Get().html_status != 0) return Get().html_status;
  if (std::string(name) == "Big") {
    converters[converter] = std::string(Get().html_generated, 'h');
  } else {
    converters[converter] = Get().html[name];
  }
  return 0;
}
NotesStatus HTMLGetProperty(NotesHandle converter, uint32_t, void* out) {
  *static_cast<uint32_t*>(out) = static_cast<uint32_t>(converters[converter].size());
  return 0;
}
// length is the room going in and the bytes copied coming out. With 10 bytes of HTML, offset 8 and
// room 4 give 2, and offset 10 gives 0, which tells a reading loop to stop.
NotesStatus HTMLGetText(NotesHandle converter, uint32_t offset, uint32_t* length, char* buffer) {
  Get().largest_html_buffer = std::max(Get().largest_html_buffer, *length);
  const std::string& html = converters[converter];
  const size_t n = offset >= html.size() ? 0 : std::min<size_t>(*length, html.size() - offset);
  memcpy(buffer, html.data() + offset, n);
  *length = static_cast<uint32_t>(n);
  return 0;
}
// A compiled formula is just its source text in a memory block, which NSFComputeStart copies and
// NSFComputeEvaluate turns into a result.
NotesStatus NSFFormulaCompile(const char*, uint16_t, const char* formula, uint16_t length,
                              NotesHandle* compiled, uint16_t*, NotesStatus*, uint16_t*, uint16_t*,
                              uint16_t*, uint16_t*) {
  std::string text(formula, length);
  Log("NSFFormulaCompile(" + text + ")");
  if (text == "@Bad") return 1090;
  *compiled = next_handle++;
  memory[*compiled] = text;
  return 0;
}
NotesStatus NSFComputeStart(uint16_t, void* formula, NotesHandle* compute) {
  Log("NSFComputeStart()");
  *compute = next_handle++;
  // Reads up to the first zero byte. This works on a pointer from OSLockObject because a
  // std::string's data ends with one.
  memory[*compute] = static_cast<const char*>(formula);
  return 0;
}
NotesStatus NSFComputeStop(NotesHandle) {
  Log("NSFComputeStop()");
  return 0;
}
// The formula's text is its value; "@Short" gives a value under 6 bytes and
// "@Fail" an evaluation failure.
NotesStatus NSFComputeEvaluate(NotesHandle compute, NotesHandle, NotesHandle* result,
                               uint16_t* length, bool*, bool*, bool*) {
  Log("NSFComputeEvaluate()");
  const std::string& formula = memory[compute];
  if (formula == "@Fail") return 1091;
  *result = next_handle++;
  // A normal result is six filler bytes followed by the formula's text, so "Name" gives 10 bytes.
  // The short value needs its explicit length of 3 because it contains a zero byte.
  memory[*result] = formula == "@Short" ? std::string("\1\0\2", 3) : std::string(6, 'h') + formula;
  *length = static_cast<uint16_t>(memory[*result].size());
  return 0;
}
// One design note exists, "All" with id 42; other names give 1028.
NotesStatus NIFFindDesignNoteExt(NotesHandle, const char* name, uint16_t note_class,
                                 const char* flags, uint32_t* id, uint32_t) {
  Log(std::string("NIFFindDesignNoteExt(") + name + "," + std::to_string(note_class) + "," + flags +
      ")");
  if (std::string(name) != "All") return 1028;
  *id = 42;
  return 0;
}
// The handle has no data behind it. NIFReadEntries and NIFFindByKey work on the one view held in
// State, whichever collection they are given.
NotesStatus NIFOpenCollection(NotesHandle, NotesHandle, uint32_t, uint16_t, NotesHandle,
                              NotesHandle* collection, void*, void*, void*, void*) {
  Log("NIFOpenCollection()");
  *collection = next_handle++;
  return 0;
}
NotesStatus NIFReadEntries(NotesHandle, NotesCollectionPosition* position, uint16_t navigator,
                           uint32_t skip, uint16_t, uint32_t count, uint32_t, NotesHandle* buffer,
                           uint16_t* buffer_length, uint32_t*, uint32_t* returned, uint16_t*) {
  State& state = Get();
  Log("NIFReadEntries(" + std::to_string(navigator) + "," + std::to_string(skip) + "," +
      std::to_string(count) + ")");
  state.read_calls.push_back(std::to_string(navigator) + "," + std::to_string(skip));
  if (state.read_status != 0) return state.read_status;
  // The position names the current entry (1-based); a read moves it to
  // the last entry returned.
  const uint64_t start =
      navigator == 0 ? position->tumbler[0] : position->tumbler[0] + uint64_t{skip};
  *buffer = 0;
  *returned = 0;
  // Reading before the first or past the last entry is a success with no entries and buffer 0, so
  // the caller has nothing to free. start is 64 bits wide so that a huge skip can't wrap round to
  // a valid entry.
  if (start == 0 || start > state.view_entries.size()) return 0;
  // With 5 entries, position 2, a nonzero navigator, skip 1 and count 10, start is 3 and n is 3.
  // The position moves to 3 + 3 - 1 = 5, and the next read with skip 1 starts at 6 and returns
  // nothing. Navigator 0 ignores skip and begins at the current entry.
  const size_t n = std::min<size_t>(count, state.view_entries.size() - (start - 1));
  *buffer = next_handle++;
  memory[*buffer].assign(reinterpret_cast<const char*>(&state.view_entries[start - 1]), n * 4);
  *buffer_length = static_cast<uint16_t>(n * 4);
  *returned = static_cast<uint32_t>(n);
  position->tumbler[0] = static_cast<uint32_t>(start + n - 1);
  return 0;
}
// Reads the total size at offset 0, the value length at 6 and the text at 10. The value length
// counts the two bytes before the text, so "Abc" has 5 there. total + 1 bytes are kept for tests,
// so the buffer must reach one byte past total.
NotesStatus NIFFindByKey(NotesHandle, const void* key, uint16_t flags,
                         NotesCollectionPosition* position, uint32_t* matches) {
  const char* bytes = static_cast<const char*>(key);
  uint16_t total = 0, value_length = 0;
  memcpy(&total, bytes, 2);
  memcpy(&value_length, bytes + 6, 2);
  Get().last_key_buffer.assign(bytes, total + 1u);
  const std::string text(bytes + 10, value_length - 2u);
  Log("NIFFindByKey(" + text + "," + std::to_string(flags) + ")");
  auto found = Get().view_keys.find(text);
  if (found == Get().view_keys.end()) return 1028;
  *position = {};
  // view_keys holds 1-based positions, so a following NIFReadEntries with navigator 0 starts at
  // the entry found.
  position->tumbler[0] = static_cast<uint32_t>(found->second);
  *matches = 1;
  return 0;
}
NotesStatus NSFNoteAttachFile(NotesHandle note, const char* item, uint16_t item_length,
                              const char* path, const char* name, uint16_t compression) {
  // Recorded in attached instead of through Log, so CountOf gives 0 for this function.
  Get().attached.push_back(std::string(item, item_length) + "|" + path + "|" + name + "|" +
                           std::to_string(compression));
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return 0x0777;
  std::string content;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) content.append(chunk, n);
  fclose(file);
  // Content is kept by attachment name across notes; attaching the same name again replaces it.
  Get().files[name] = content;
  // Appended directly because SetItem would remove the note's other attachments, which share the
  // item name "$FILE".
  open_notes[note].note.items.push_back(FileItem(name, static_cast<uint32_t>(content.size())));
  return 0;
}
// The path is recorded before extract_status is checked, and a forced failure writes no file.
NotesStatus NSFNoteExtractFile(NotesHandle note, NotesBlockId item, const char* path, void*) {
  Log("NSFNoteExtractFile()");
  Get().extracted_paths.push_back(path);
  if (Get().extract_status != 0) return Get().extract_status;
  // The pool is the index + 1 from NSFItemInfo; at() throws if no such item exists.
  const Item& file_item = open_notes[note].note.items.at(item.pool - 1);
  uint16_t name_length = 0;
  // Offsets follow FileItem: the name's length is at 10 and the name starts at 42, after 2 type
  // bytes and 40 header bytes. The name then selects the content stored by NSFNoteAttachFile.
  memcpy(&name_length, file_item.value.data() + 10, 2);
  const std::string name = file_item.value.substr(42, name_length);
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return 0x0888;
  fwrite(Get().files[name].data(), 1, Get().files[name].size(), file);
  fclose(file);
  return 0;
}
NotesStatus NIFCloseCollection(NotesHandle) {
  Log("NIFCloseCollection()");
  return 0;
}
NotesStatus OSPathNetConstruct(const char*, const char* server, const char* file, char* path) {
  Log(std::string("OSPathNetConstruct(") + server + "," + file + ")");
  // path must have room for 256 bytes. Server "Srv" and file "a.nsf" give "Srv!!a.nsf"; longer
  // results are cut to 255 characters.
  snprintf(path, 256, "%s!!%s", server, file);
  return 0;
}
// No lock count is kept: the pointer stays usable after OSUnlockObject and ends when OSMemFree
// erases the block.
void* OSLockObject(NotesHandle handle) { return memory[handle].data(); }
bool OSUnlockObject(NotesHandle) { return true; }
NotesStatus OSMemFree(NotesHandle handle) {
  memory.erase(handle);
  return 0;
}
// mode is recorded but doesn't change the output. With growing_translate, bytes from 0x80 up are
// written twice, so "a" followed by 0xE4 becomes 3 bytes, which tests callers that size the output
// by the input. Output stops at room and gets no terminator.
uint16_t OSTranslate(uint16_t mode, const char* in, uint16_t length, char* out, uint16_t room) {
  State& state = Get();
  state.translate_modes.push_back(mode);
  state.translate_lengths.push_back(length);
  state.translate_rooms.push_back(room);
  uint16_t written = 0;
  for (uint16_t i = 0; i < length; ++i) {
    const int times = state.growing_translate && static_cast<uint8_t>(in[i]) >= 0x80 ? 2 : 1;
    for (int n = 0; n < times && written < room; ++n) out[written++] = in[i];
  }
  return written;
}
// An unknown status returns 0 and leaves the buffer untouched. room must be at least 1, since one
// byte is kept for the terminator.
uint16_t OSLoadString(void*, NotesStatus status, char* buffer, uint16_t room) {
  auto found = Get().status_texts.find(status);
  if (found == Get().status_texts.end()) return 0;
  const size_t length = std::min<size_t>(found->second.size(), room - 1u);
  memcpy(buffer, found->second.data(), length);
  buffer[length] = '\0';
  return static_cast<uint16_t>(length);
}
bool OSGetEnvironmentString(const char* name, char* buffer, uint16_t room) {
  Log(std::string("OSGetEnvironmentString(") + name + ")");
  auto found = Get().environment.find(name);
  if (found == Get().environment.end()) return false;
  snprintf(buffer, room, "%s", found->second.c_str());
  return true;
}
NotesStatus FTOpenSearch(NotesHandle* search) {
  Log("FTOpenSearch()");
  *search = next_handle++;
  return 0;
}
// Matches of the latest successful FTSearch. The results handle isn't tied to them, so a new
// search replaces what an older handle would scan.
std::vector<uint32_t> last_matches;
NotesStatus FTSearch(NotesHandle db, NotesHandle*, NotesHandle, const char* query, uint32_t options,
                     uint16_t, NotesHandle, uint32_t* count, void*, NotesHandle* results) {
  Log(std::string("FTSearch(") + query + "," + std::to_string(options) + ")");
  auto& searches = Get().databases[db_paths[db]].searches;
  auto found = searches.find(query);
  if (found == searches.end()) return 3874;
  last_matches = found->second;
  *count = static_cast<uint32_t>(last_matches.size());
  *results = next_handle++;
  return 0;
}
NotesStatus FTCloseSearch(NotesHandle) {
  Log("FTCloseSearch()");
  return 0;
}
// The position is shared by all tables, so a scan must start with first set and finish before
// another begins.
bool IDScan(NotesHandle table, bool first, uint32_t* id) {
  static size_t at = 0;
  if (first) at = 0;
  if (id_tables.count(table) != 0) {
    if (at >= id_tables[table].size()) return false;
    *id = id_tables[table][at++];
    return true;
  }
  // Holds back the last match: of 3 matches, 2 are returned and the third call gives false,
  // although FTSearch reported 3. Adding to at instead of subtracting from the size avoids
  // wrapping when there are no matches.
  if (Get().idscan_ends_early && at + 1 >= last_matches.size()) return false;
  if (at >= last_matches.size()) return false;
  *id = last_matches[at++];
  return true;
}
NotesStatus SECKFMUserInfo(uint16_t what, char* name, void*) {
  Log("SECKFMUserInfo(" + std::to_string(what) + ")");
  // The caller's name buffer must hold 1024 bytes.
  snprintf(name, 1024, "%s", Get().user_name.c_str());
  return 0;
}
// For bad_id_file it returns switch_status and leaves user_name untouched; other files succeed
// with any password.
NotesStatus SECKFMSwitchToIDFile(const char* id_file, const char* password, char* user_name,
                                 uint16_t room, uint32_t, void*) {
  Log(std::string("SECKFMSwitchToIDFile(") + id_file + "," + password + "," + std::to_string(room) +
      ")");
  if (Get().bad_id_file == id_file) return Get().switch_status;
  snprintf(user_name, room, "%s", Get().user_name.c_str());
  return 0;
}
// Register points entry points without a fake here, so a call to one appears in the log as
// "Unused()".
void Unused() { Log("Unused()"); }

}  // namespace

Item TextItem(const std::string& name, const std::string& text) {
  return {name, 1280, TypeBytes(1280) + text};
}
// "ab" and "cde" give 2 type bytes, 2 for the count, 4 for the lengths and 5 of text, 13 in total.
// Lengths are 16 bits, so an entry must be shorter than 65536 bytes.
Item ListItem(const std::string& name, const std::vector<std::string>& entries) {
  auto count = static_cast<uint16_t>(entries.size());
  std::string value = TypeBytes(1281) + std::string(reinterpret_cast<char*>(&count), 2);
  for (const auto& entry : entries) {
    auto n = static_cast<uint16_t>(entry.size());
    value.append(reinterpret_cast<char*>(&n), 2);
  }
  // A second loop is needed because the readers expect the complete length table before the first
  // text.
  for (const auto& entry : entries) value += entry;
  return {name, 1281, value};
}
Item NumberItem(const std::string& name, double number) {
  return {name, 768, TypeBytes(768) + std::string(reinterpret_cast<char*>(&number), 8)};
}
Item TimeItem(const std::string& name, const std::string& text) {
  return {name, 1024, TypeBytes(1024) + text};
}
// unid16 should be 16 raw bytes, making a value of 22. The explicit length of 4 keeps the zero
// bytes of the literal.
Item RefItem(const std::string& unid16) {
  return {"$REF", 1, TypeBytes(1) + std::string("\1\0\0\0", 4) + unid16};
}

// A negative name_length stores the name's real length. Any other value is stored as given while
// the whole name is still appended, so a test can build an item whose stated length disagrees with
// its content.
Item FileItem(const std::string& name, uint32_t size, int name_length) {
  std::string value = TypeBytes(3) + std::string(40, '\0');
  const auto length = static_cast<uint16_t>(name_length < 0 ? name.size() : name_length);
  memcpy(value.data() + 10, &length, 2);
  memcpy(value.data() + 22, &size, 4);
  return {"$FILE", 3, value + name};
}

// Gives tests the live copy behind a handle, including unsaved edits. The pointer ends with
// NSFNoteClose or Reset; an unknown handle gives null.
Note* OpenNote(uint32_t handle) {
  auto found = open_notes.find(handle);
  return found == open_notes.end() ? nullptr : &found->second.note;
}

// Created on first use and shared by the whole program.
State& Get() {
  static State state;
  return state;
}

void Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Assigns into the same object, so references from Get() stay valid and see the fresh values.
  Get() = State();
  db_paths.clear();
  memory.clear();
  open_notes.clear();
  id_tables.clear();
  converters.clear();
}

// Takes the bare function name without parentheses. It uses find so that asking about an uncalled
// function doesn't add an entry.
int CountOf(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto found = Get().counts.find(name);
  return found == Get().counts.end() ? 0 : found->second;
}

// Leaves the name given in without out of the library, so a test can see how the caller copes with
// a lacking entry point.
void Register(const std::string& without) {
  std::vector<platform::InProcessSymbol> symbols;
  for (const char* name : kNotesEntryPointNames) {
    if (without != name) symbols.push_back({name, reinterpret_cast<void*>(&Unused)});
  }
  // Replaces the address of a name already in the list and adds nothing, so the name left out
  // stays out, and a fake whose name isn't in kNotesEntryPointNames has no effect.
  auto set = [&](const char* name, auto* function) {
    for (auto& symbol : symbols) {
      if (strcmp(symbol.name, name) == 0) symbol.address = reinterpret_cast<void*>(function);
    }
  };
// Builds the name and the address from one token so they can't disagree. A new fake needs its own
// line below, or calls to it still reach Unused.
#define FAKE_SET(name) set(#name, &name);
  FAKE_SET(NotesInitExtended)
  FAKE_SET(NotesTerm)
  FAKE_SET(NotesInitThread)
  FAKE_SET(NotesTermThread)
  FAKE_SET(NLS_load_charset)
  FAKE_SET(NLS_unload_charset)
  FAKE_SET(NSFDbOpen)
  FAKE_SET(NSFDbClose)
  FAKE_SET(NSFNoteCreate)
  FAKE_SET(NSFNoteOpen)
  FAKE_SET(NSFNoteOpenByUNID)
  FAKE_SET(NSFNoteClose)
  FAKE_SET(NSFFormulaCompile)
  FAKE_SET(NSFComputeStart)
  FAKE_SET(NSFComputeStop)
  FAKE_SET(NSFComputeEvaluate)
  FAKE_SET(NIFFindDesignNoteExt)
  FAKE_SET(NIFOpenCollection)
  FAKE_SET(NIFCloseCollection)
  FAKE_SET(OSPathNetConstruct)
  FAKE_SET(OSLockObject)
  FAKE_SET(OSUnlockObject)
  FAKE_SET(OSMemFree)
  FAKE_SET(OSTranslate)
  FAKE_SET(OSLoadString)
  FAKE_SET(OSGetEnvironmentString)
  FAKE_SET(FTOpenSearch)
  FAKE_SET(FTSearch)
  FAKE_SET(FTCloseSearch)
  FAKE_SET(IDScan)
  FAKE_SET(SECKFMUserInfo)
  FAKE_SET(SECKFMSwitchToIDFile)
  FAKE_SET(NSFNoteUpdate)
  FAKE_SET(NSFNoteDelete)
  FAKE_SET(NSFNoteComputeWithForm)
  FAKE_SET(NSFDbGetNoteInfo)
  FAKE_SET(NSFNoteGetInfo)
  FAKE_SET(NSFItemInfo)
  FAKE_SET(NSFItemInfoNext)
  FAKE_SET(NSFItemGetText)
  FAKE_SET(NSFItemSetText)
  FAKE_SET(NSFItemCreateTextList)
  FAKE_SET(NSFItemAppendTextList)
  FAKE_SET(NSFItemGetNumber)
  FAKE_SET(NSFItemSetNumber)
  FAKE_SET(NSFItemGetTime)
  FAKE_SET(NSFItemSetTime)
  FAKE_SET(ConvertItemToText)
  FAKE_SET(ConvertTIMEDATEToText)
  FAKE_SET(ConvertTextToTIMEDATE)
  FAKE_SET(ListGetText)
  FAKE_SET(HTMLCreateConverter)
  FAKE_SET(HTMLDestroyConverter)
  FAKE_SET(HTMLConvertItem)
  FAKE_SET(HTMLGetProperty)
  FAKE_SET(HTMLGetText)
  FAKE_SET(NIFReadEntries)
  FAKE_SET(NIFFindByKey)
  FAKE_SET(NSFNoteAttachFile)
  FAKE_SET(NSFNoteExtractFile)
#undef FAKE_SET
  platform::RegisterInProcessLibrary("nnotes.dll", symbols.data(), symbols.size());
}

// The name must match the one Register uses.
void Unregister() { platform::UnregisterInProcessLibrary("nnotes.dll"); }

}  // namespace fakenotes
