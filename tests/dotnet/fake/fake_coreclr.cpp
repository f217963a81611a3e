// A stand-in for the runtime library that records what the host asks of
// it, for the start's tests. Set through the environment:
//   FAKE_CORECLR_LOG            file that receives one line per call
//   FAKE_CORECLR_INIT_RESULT    coreclr_initialize's answer (hex), else 0
//   FAKE_CORECLR_MISSING        entry points without a delegate, ","-separated
//   FAKE_CORECLR_MANAGED_INIT   the managed Init's answer (decimal), else 0
//   FAKE_CORECLR_INVOKE_CODE    the managed Invoke's answer (hex), else 0
// Built three times: whole, without coreclr_initialize and without
// coreclr_create_delegate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The build without coreclr_create_delegate hands out no entry point.
#pragma GCC diagnostic ignored "-Wunused-function"

namespace {

// Plays the runtime library: the exported functions and several of the delegates append a line per
// call to a log, and some answers come from environment variables. Control goes from
// coreclr_initialize to coreclr_create_delegate, which looks an entry point up by name, and on
// through the pointers it returned. The variables are read anew at each call. The log is opened
// and closed for each line, so the lines stand in call order and survive an abrupt end of the
// process; without a log path the answers stay the same.
void Record(const std::string& line) {
  const char* path = getenv("FAKE_CORECLR_LOG");
  if (path == nullptr) return;
  FILE* file = fopen(path, "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", line.c_str());
  fclose(file);
}

// Parsed as unsigned and then narrowed, so a code with its top bit set, such as 80131522, comes
// out negative and counts as a failure. An unset variable gives 0.
int32_t HexSetting(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? 0 : static_cast<int32_t>(strtoul(value, nullptr, 16));
}

// Commas around both the list and the name let just whole entries match: with "InvokeById" in the
// list, ",Invoke," is not found. A space beside a comma would prevent a match.
bool Missing(const char* method) {
  const char* list = getenv("FAKE_CORECLR_MISSING");
  if (list == nullptr) return false;
  std::string wanted = std::string(",") + list + ",";
  return wanted.find(std::string(",") + method + ",") != std::string::npos;
}

// The bytes need no closing zero, since Read goes by the length.
struct Text {
  const char* bytes;
  int64_t length;
};

// The host and this library share these structs as raw memory, so the order and width of the
// fields must agree on both sides.
struct Value {
  int32_t kind;
  int32_t unused;
  const char* text;
  int64_t length;
  int64_t payload;
};

struct ValueList {
  Value** items;
  uint64_t count;
};

std::string Read(const Text* text) {
  return text == nullptr || text->bytes == nullptr ? std::string()
                                                   : std::string(text->bytes, text->length);
}

int32_t Init(const char* program_dir, const char* trusted, const char* libraries, uint8_t debug,
             void*, void*, void*, void*, void*) {
  // The flag is an 8-bit integer; to_string makes it a digit, where appending it directly would
  // add a raw character.
  Record(std::string("init ") + program_dir + "|" + trusted + "|" + libraries + "|" +
         std::to_string(debug));
  const char* answer = getenv("FAKE_CORECLR_MANAGED_INIT");
  return answer == nullptr ? 0 : atoi(answer);
}

// An empty name alone finds an assembly. The address of a static serves as a handle that is not
// null and stays the same from call to call.
void* GetAssembly(const Text* name) {
  Record("assembly " + Read(name));
  static int core;
  return Read(name).empty() ? &core : nullptr;
}

void* Create(void*, const Text*) { return nullptr; }
void Release(void*) {}
int32_t GetProperty(void*, const Text*, Value**) { return 0; }
int32_t SetProperty(void*, const Text*, const Value*) { return 0; }
// Serves as both GetPropertyById and SetPropertyById in the table below.
int32_t ById(void*, int64_t, void*) { return 0; }
int32_t InvokeById(void*, int64_t, const ValueList*, void*, const void*, int32_t, int32_t, int32_t,
                   Value**) {
  return 0;
}

int32_t Invoke(void*, const Text* name, const ValueList* args, void*, const void*, int32_t,
               int32_t, int32_t, Value** result) {
  std::string line = "invoke " + Read(name);
  // A null list is logged like an empty one.
  for (uint64_t i = 0; args != nullptr && i < args->count; ++i) {
    const Value* v = args->items[i];
    line += " " + std::to_string(v->kind) + ":";
    // Kinds 2 and 104 are logged by their text, the others by their payload, so kind 3 with
    // payload 7 becomes "3:7".
    line += v->kind == 2 || v->kind == 104 ? std::string(v->text == nullptr ? "" : v->text, v->length)
                         : std::to_string(v->payload);
  }
  Record(line);
  // Comes from calloc because ReleasePtr gives it to free. The caller gets it even when the
  // returned code is a failure, and has to hand it back in that case too.
  auto* answer = static_cast<Value*>(calloc(1, sizeof(Value)));
  answer->kind = 3;
  answer->payload = 42;
  *result = answer;
  return HexSetting("FAKE_CORECLR_INVOKE_CODE");
}

void ReleasePtr(Value* value) {
  Record("release");
  free(value);
}

}  // namespace

extern "C" {

#ifndef FAKE_NO_INITIALIZE
__attribute__((visibility("default"))) int coreclr_initialize(
    const char* exe_path, const char* domain, int count, const char** keys, const char** values,
    void** handle, unsigned int* domain_id) {
  Record(std::string("initialize ") + exe_path + " " + domain);
  for (int i = 0; i < count; ++i) Record(std::string("property ") + keys[i] + "=" + values[i]);
  int32_t answer = HexSetting("FAKE_CORECLR_INIT_RESULT");
  // The handle and the domain id are written just for an answer that is not negative; after a
  // failure the caller's variables keep their values.
  if (answer >= 0) {
    static int runtime;
    *handle = &runtime;
    *domain_id = 7;
  }
  return answer;
}
#endif

__attribute__((visibility("default"))) int coreclr_shutdown(void*, unsigned int domain_id) {
  Record("shutdown " + std::to_string(domain_id));
  return 0;
}

#ifndef FAKE_NO_CREATE_DELEGATE
__attribute__((visibility("default"))) int coreclr_create_delegate(
    void*, unsigned int, const char* assembly, const char* type, const char* method,
    void** delegate) {
  Record(std::string("delegate ") + assembly + " " + type + " " + method);
  // Tested after recording, so a refused name still shows in the log. The answer is the same as
  // for a name the table does not hold.
  if (Missing(method)) return static_cast<int>(0x80131522u);
  struct Entry {
    const char* name;
    void* pointer;
  };
  const Entry entries[] = {
      {"Init", reinterpret_cast<void*>(&Init)},
      {"GetAssembly", reinterpret_cast<void*>(&GetAssembly)},
      {"Create", reinterpret_cast<void*>(&Create)},
      {"Release", reinterpret_cast<void*>(&Release)},
      {"GetProperty", reinterpret_cast<void*>(&GetProperty)},
      {"SetProperty", reinterpret_cast<void*>(&SetProperty)},
      {"Invoke", reinterpret_cast<void*>(&Invoke)},
      {"GetPropertyById", reinterpret_cast<void*>(&ById)},
      {"SetPropertyById", reinterpret_cast<void*>(&ById)},
      {"InvokeById", reinterpret_cast<void*>(&InvokeById)},
      {"ReleasePtr", reinterpret_cast<void*>(&ReleasePtr)},
  };
  for (const Entry& entry : entries) {
    if (strcmp(entry.name, method) == 0) {
      *delegate = entry.pointer;
      return 0;
    }
  }
  return static_cast<int>(0x80131522u);
}
#endif

}  // extern "C"
