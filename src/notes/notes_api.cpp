#include "notes/notes_api.h"

#include <mutex>
#include <string>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "host/daemon_host.h"
#include "host/library_loading.h"
#include "platform/shared_library_symbols.h"
#include "util/file_path.h"

namespace {

constexpr uint16_t kUtf8Charset = 171;
constexpr uint16_t kNativeCharset = 0xFFFF;

struct NotesApiState {
  bool loaded = false;
  NotesEntryPoints api;
  uint16_t to_notes_mode = 0;
  uint16_t from_notes_mode = 1;
  void* charset = nullptr;
  // Stands for the thread-local marker slot: a thread is initialised for
  // the current load when its marker equals this generation.
  uint64_t generation = 0;
  bool stop_registered = false;
};

std::mutex loading_lock;
NotesApiState state;
thread_local uint64_t thread_marker = 0;

bool IsUtf8CodePage() { return ProcessCodePage == 65001; }

// The name of the first entry point the module lacks, or null when it has
// them all (api is then bound).
const char* BindEntryPoints(void* module, NotesEntryPoints* api) {
  void* addresses[kNotesEntryPointCount];
  for (int i = 0; i < kNotesEntryPointCount; ++i) {
    addresses[i] = platform::FindSharedLibrarySymbol(module, kNotesEntryPointNames[i]);
    if (addresses[i] == nullptr) return kNotesEntryPointNames[i];
  }
  int i = 0;
#define TARVO_NOTES_BIND(name, type) api->name = reinterpret_cast<type>(addresses[i++]);
  TARVO_NOTES_ENTRY_POINTS(TARVO_NOTES_BIND)
#undef TARVO_NOTES_BIND
  return nullptr;
}

// 3 with "The Notes library <path> <what>" and FilePath = path.
int RaiseLoadFailure(const BmStr& path, const std::string& what) {
  ClearThreadError();  // a stale error of code 3 would otherwise be reused
  if (BmErrorInfo* error = GetThreadError(3)) {
    const std::string text =
        "The Notes library " + std::string(path.Text(), path.length) + " " + what;
    error->message = BmStr::FromText(text.c_str());
  }
  return AddErrorParamText(3, "FilePath", path.Text());
}

void StopNotes() {
  std::lock_guard<std::mutex> guard(loading_lock);
  if (!state.loaded) return;  // ended by the script already
  state.api.NotesTerm();
  state.loaded = false;
}

void TermNotesThread() {
  std::lock_guard<std::mutex> guard(loading_lock);
  if (state.loaded && thread_marker == state.generation) state.api.NotesTermThread();
  thread_marker = 0;
}

// Under the loading lock. A failed attempt leaves nothing behind: the
// library is ended when its initialisation succeeded and the module is
// closed, so a wrong file is neither kept mapped nor half-initialised.
int LoadLocked(const BmStr& directory) {
  const BmStr file = BmStr::FromText("nnotes.dll");
  const bool from_folder = directory.length != 0;
  const BmStr path = from_folder ? JoinPath(directory, file) : file;
  void* module = nullptr;
  if (int status = LoadLibraryByPath(path, &module, from_folder)) return status;
  NotesEntryPoints api;
  if (const char* missing = BindEntryPoints(module, &api)) {
    platform::CloseSharedLibrary(module);
    return RaiseLoadFailure(path, std::string("has no entry point \"") + missing + "\"");
  }
  const bool utf8 = IsUtf8CodePage();
  const uint32_t init = api.NotesInitExtended(0, nullptr);
  if ((init & 0xFFFF) != 0) {
    WriteLogLine("mail_trans", std::to_string(init & 0xFFFF).c_str(), 255);
    platform::CloseSharedLibrary(module);
    return RaiseLoadFailure(path,
                            "failed to initialise (status " + std::to_string(init & 0xFFFF) + ")");
  }
  void* charset = nullptr;
  if (NotesStatus failed = api.NLS_load_charset(utf8 ? kUtf8Charset : kNativeCharset, &charset)) {
    api.NotesTerm();
    platform::CloseSharedLibrary(module);
    return RaiseLoadFailure(
        path, "could not load its character set (status " + std::to_string(failed) + ")");
  }
  state.api = api;
  state.to_notes_mode = utf8 ? 24 : 0;
  state.from_notes_mode = utf8 ? 22 : 1;
  state.charset = charset;
  state.generation += 1;
  state.loaded = true;
  if (!state.stop_registered) {
    state.stop_registered = AddProcessExitCallback(&StopNotes) == 0;
  }
  return 0;
}

}  // namespace

int LoadNotesApi(const BmStr& directory) {
  NotesStatus (*init_thread)() = nullptr;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(loading_lock);
    if (!state.loaded) {
      if (int status = LoadLocked(directory)) return status;
      // NotesInitExtended set up this thread. Marked rather than known by
      // its id, which a later thread may reuse once this one has ended.
      thread_marker = state.generation;
      return 0;
    }
    generation = state.generation;
    init_thread = state.api.NotesInitThread;
  }
  if (thread_marker == generation) return 0;
  if (init_thread() != 0) return 3;
  thread_marker = generation;
  if (BmThread* thread = GetCurrentBmThread()) {
    (void)thread->AddExitCallback(&TermNotesThread);  // a full list only skips the end call
  }
  return 0;
}

void EndNotesApi() {
  std::lock_guard<std::mutex> guard(loading_lock);
  if (!state.loaded) return;
  (void)state.api.NLS_unload_charset(state.charset);
  state.api.NotesTerm();
  state.loaded = false;
}

const NotesEntryPoints& NotesApi() { return state.api; }

bool IsNotesApiLoaded() {
  std::lock_guard<std::mutex> guard(loading_lock);
  return state.loaded;
}

uint16_t NotesToMode() { return state.to_notes_mode; }
uint16_t NotesFromMode() { return state.from_notes_mode; }
