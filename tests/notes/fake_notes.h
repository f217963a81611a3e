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

struct Db {
  std::set<uint32_t> note_ids;
  std::map<std::string, uint32_t> unids;  // UNID bytes -> note ID
  std::map<std::string, std::vector<uint32_t>> searches;  // query -> matches
};

struct State {
  std::vector<std::string> calls;     // "Name(args)"
  std::map<std::string, int> counts;  // calls by name
  uint16_t init_status = 0;
  uint16_t init_thread_status = 0;
  uint16_t charset_asked = 0;
  bool growing_translate = false;     // bytes >= 0x80 come out doubled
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
};

State& Get();
// Registers the fake with every entry point, or without the one named.
void Register(const std::string& without = "");
void Unregister();
// Clears the state (the library stays as registered).
void Reset();
// Calls of the entry point so far (read under the fake's lock).
int CountOf(const std::string& name);

}  // namespace fakenotes
