#include "fake_notes.h"

#include <cstring>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "notes/notes_entry_points.h"
#include "platform/shared_library.h"

namespace fakenotes {
namespace {

std::recursive_mutex lock;

void Log(const std::string& call) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Get().calls.push_back(call);
  Get().counts[call.substr(0, call.find('('))] += 1;
}

std::map<NotesHandle, std::string> db_paths;
std::map<NotesHandle, std::string> memory;  // locked objects
NotesHandle next_handle = 100;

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
NotesStatus NLS_load_charset(uint16_t charset, void** info) {
  Log("NLS_load_charset(" + std::to_string(charset) + ")");
  Get().charset_asked = charset;
  *info = &Get();
  return 0;
}
NotesStatus NLS_unload_charset(void*) {
  Log("NLS_unload_charset()");
  return 0;
}
NotesStatus NSFDbOpen(const char* path, NotesHandle* db) {
  Log(std::string("NSFDbOpen(") + path + ")");
  Get().opened_paths.push_back(path);
  if (Get().databases.count(path) == 0) return 259;
  *db = next_handle++;
  db_paths[*db] = path;
  Get().open_dbs += 1;
  return 0;
}
NotesStatus NSFDbClose(NotesHandle db) {
  Log("NSFDbClose(" + std::to_string(db) + ")");
  Get().open_dbs -= 1;
  return 0;
}
NotesStatus NSFNoteCreate(NotesHandle, NotesHandle* note) {
  Log("NSFNoteCreate()");
  *note = next_handle++;
  return 0;
}
NotesStatus NSFNoteOpen(NotesHandle db, uint32_t id, uint16_t flags, NotesHandle* note) {
  Log("NSFNoteOpen(" + std::to_string(id) + "," + std::to_string(flags) + ")");
  if (Get().databases[db_paths[db]].note_ids.count(id) == 0) return 549;
  *note = next_handle++;
  return 0;
}
NotesStatus NSFNoteOpenByUNID(NotesHandle db, const uint8_t* unid, uint16_t, NotesHandle* note) {
  Log("NSFNoteOpenByUNID()");
  auto& unids = Get().databases[db_paths[db]].unids;
  if (unids.count(std::string(reinterpret_cast<const char*>(unid), 16)) == 0) return 578;
  *note = next_handle++;
  return 0;
}
NotesStatus NSFNoteClose(NotesHandle) {
  Log("NSFNoteClose()");
  return 0;
}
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
  memory[*result] = formula == "@Short" ? std::string("\1\0\2", 3) : std::string(6, 'h') + formula;
  *length = static_cast<uint16_t>(memory[*result].size());
  return 0;
}
NotesStatus NIFFindDesignNoteExt(NotesHandle, const char* name, uint16_t note_class,
                                 const char* flags, uint32_t* id, uint32_t) {
  Log(std::string("NIFFindDesignNoteExt(") + name + "," + std::to_string(note_class) + "," + flags +
      ")");
  if (std::string(name) != "All") return 1028;
  *id = 42;
  return 0;
}
NotesStatus NIFOpenCollection(NotesHandle, NotesHandle, uint32_t, uint16_t, NotesHandle,
                              NotesHandle* collection, void*, void*, void*, void*) {
  Log("NIFOpenCollection()");
  *collection = next_handle++;
  return 0;
}
NotesStatus NIFCloseCollection(NotesHandle) {
  Log("NIFCloseCollection()");
  return 0;
}
NotesStatus OSPathNetConstruct(const char*, const char* server, const char* file, char* path) {
  Log(std::string("OSPathNetConstruct(") + server + "," + file + ")");
  snprintf(path, 256, "%s!!%s", server, file);
  return 0;
}
void* OSLockObject(NotesHandle handle) { return memory[handle].data(); }
bool OSUnlockObject(NotesHandle) { return true; }
NotesStatus OSMemFree(NotesHandle handle) {
  memory.erase(handle);
  return 0;
}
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
bool IDScan(NotesHandle, bool first, uint32_t* id) {
  static size_t at = 0;
  if (first) at = 0;
  if (Get().idscan_ends_early && at + 1 >= last_matches.size()) return false;
  if (at >= last_matches.size()) return false;
  *id = last_matches[at++];
  return true;
}
NotesStatus SECKFMUserInfo(uint16_t what, char* name, void*) {
  Log("SECKFMUserInfo(" + std::to_string(what) + ")");
  snprintf(name, 1024, "%s", Get().user_name.c_str());
  return 0;
}
NotesStatus SECKFMSwitchToIDFile(const char* id_file, const char* password, char* user_name,
                                 uint16_t room, uint32_t, void*) {
  Log(std::string("SECKFMSwitchToIDFile(") + id_file + "," + password + "," +
      std::to_string(room) + ")");
  if (Get().bad_id_file == id_file) return Get().switch_status;
  snprintf(user_name, room, "%s", Get().user_name.c_str());
  return 0;
}
void Unused() { Log("Unused()"); }

}  // namespace

State& Get() {
  static State state;
  return state;
}

void Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Get() = State();
  db_paths.clear();
  memory.clear();
}

int CountOf(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto found = Get().counts.find(name);
  return found == Get().counts.end() ? 0 : found->second;
}

void Register(const std::string& without) {
  std::vector<platform::InProcessSymbol> symbols;
  for (const char* name : kNotesEntryPointNames) {
    if (without != name) symbols.push_back({name, reinterpret_cast<void*>(&Unused)});
  }
  auto set = [&](const char* name, auto* function) {
    for (auto& symbol : symbols) {
      if (strcmp(symbol.name, name) == 0) symbol.address = reinterpret_cast<void*>(function);
    }
  };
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
#undef FAKE_SET
  platform::RegisterInProcessLibrary("nnotes.dll", symbols.data(), symbols.size());
}

void Unregister() { platform::UnregisterInProcessLibrary("nnotes.dll"); }

}  // namespace fakenotes
