// A fake Notes library registered in-process under "nnotes.dll": in-memory
// databases and notes, formulas, environment variables, status texts, an
// identity or a growing OSTranslate, failure injection and a call log.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakenotes {

struct Item {
  std::string name;
  uint16_t type;
  std::string value;  // the data type's 2 bytes, then the data
};

struct Note {
  uint32_t id = 0;
  std::vector<Item> items;
  std::vector<uint32_t> responses;
};

// A text item, a text list, a number, a time (its text) and a reference.
Item TextItem(const std::string& name, const std::string& text);
Item ListItem(const std::string& name, const std::vector<std::string>& entries);
Item NumberItem(const std::string& name, double number);
Item TimeItem(const std::string& name, const std::string& text);
Item RefItem(const std::string& unid16);
// A "$FILE" item naming a file of size bytes; name_length overrides the
// name's own length.
Item FileItem(const std::string& name, uint32_t size, int name_length = -1);

struct Db {
  std::map<uint32_t, Note> notes;               // saved notes by ID
  std::map<uint32_t, std::string> originators;  // note ID -> UNID bytes
  std::map<uint32_t, std::string> modified;     // note ID -> time text
  std::set<uint32_t> note_ids;
  std::map<std::string, uint32_t> unids;                  // UNID bytes -> note ID
  std::map<std::string, std::vector<uint32_t>> searches;  // query -> matches
};

struct State {
  std::vector<std::string> calls;     // "Name(args)"
  std::map<std::string, int> counts;  // calls by name
  uint16_t init_status = 0;
  uint16_t init_thread_status = 0;
  uint16_t charset_asked = 0;
  uint16_t charset_status = 0;     // NLS_load_charset's
  bool growing_translate = false;  // bytes >= 0x80 come out doubled
  std::vector<uint16_t> translate_modes;
  std::vector<uint16_t> translate_lengths;
  std::vector<uint16_t> translate_rooms;
  std::map<uint16_t, std::string> status_texts;
  std::string user_name = "CN=Test User/O=Tarvo";
  std::map<std::string, std::string> environment;
  std::string bad_id_file = "bad.id";
  uint16_t switch_status = 0x0101;
  std::map<std::string, Db> databases;  // path -> database
  std::vector<std::string> opened_paths;
  bool idscan_ends_early = false;
  int open_dbs = 0;
  // Documents.
  uint16_t update_status = 0;
  uint16_t delete_status = 0;
  uint16_t compute_status = 0;
  int fail_list_entry = -1;                 // the text-list entry refused
  std::string refused_time_text;            // ConvertTextToTIMEDATE refuses it
  std::vector<std::string> time_texts;      // texts given to ConvertTextToTIMEDATE
  std::string intl, format;                 // its last records, as bytes
  std::vector<std::string> times;           // time values by index
  std::map<std::string, std::string> html;  // item name -> HTML
  uint32_t html_generated = 0;              // an item "Big" of this many bytes
  uint32_t largest_html_buffer = 0;
  int converters = 0;        // alive
  uint16_t html_status = 0;  // HTMLConvertItem's
  // Views: the entries of the view "All" (bit 31: a category) and the key
  // of each entry that has one.
  std::vector<uint32_t> view_entries;
  std::map<std::string, size_t> view_keys;  // key -> 1-based entry
  std::string last_key_buffer;
  std::vector<std::string> read_calls;  // "nav,skip,count" per NIFReadEntries
  uint16_t read_status = 0;
  // Attachments: file contents by file name, and what AttachFile was given.
  std::map<std::string, std::string> files;
  std::vector<std::string> attached;  // "item|path|name|compression"
  uint16_t extract_status = 0;
  std::vector<std::string> extracted_paths;
};

State& Get();
// Registers the fake with every entry point, or without the one named.
void Register(const std::string& without = "");
void Unregister();
// The note open under handle (null when none).
Note* OpenNote(uint32_t handle);

// Clears the state (the library stays as registered).
void Reset();
// Calls of the entry point so far (read under the fake's lock).
int CountOf(const std::string& name);

}  // namespace fakenotes
