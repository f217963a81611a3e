/*
 * Routes calls by name to native code or to a hosted .NET runtime. A call first searches a table
 * of registered functions, then falls back to the matching pointer in the shared hooks, and a null
 * pointer gives a fixed answer. The virtual file system follows the same pattern: the hook may
 * install one, and otherwise a stub without mounts takes its place. Tables and hooks are plain
 * shared state with no lock, so they have to be filled before other threads call in.
 */
#include "host/dotnet_host.h"

#include <atomic>

#include <map>
#include <new>
#include <string>

#include "base/thread_error.h"
#include "util/zq_vfs_file_system.h"

namespace {

// Built at the first call, so a registration made during another file's static initialization
// still finds a constructed map.
std::map<std::string, DotNetStaticMethod>& Methods() {
  static std::map<std::string, DotNetStaticMethod> methods;
  return methods;
}

std::map<std::string, DotNetClassFactory>& Classes() {
  static std::map<std::string, DotNetClassFactory> classes;
  return classes;
}

// Without mounts FindMapping never answers, so none of these is reached.
class NoMountVfs : public ZqVFSFileSystem {
 public:
  int OpenFile(const ZqVfsMount&, const BmStr&, TFile**, int, uint32_t) override { return 3; }
  int GetItemInfo(const ZqVfsMount&, const BmStr&, BmFileInfo*) override { return 3; }
  int ReadMappedDir(const ZqVfsMount&, const BmStr&, OwnedStrArray*) override { return 3; }
  bool DirExists(const ZqVfsMount&, const BmStr&) override { return false; }
  bool ItemExists(const ZqVfsMount&, const BmStr&) override { return false; }
  int CreateDir(const ZqVfsMount&, const BmStr&) override { return 3; }
  int DeleteItem(const ZqVfsMount&, const BmStr&) override { return 3; }
  int CopyFile(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 3; }
  int MoveItem(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 3; }
};

}  // namespace

void RegisterDotNetStaticMethod(const char* name, DotNetStaticMethod method) {
  if (method == nullptr) {
    Methods().erase(name);
  } else {
    Methods()[name] = method;
  }
}

void RegisterDotNetClass(const char* name, DotNetClassFactory factory) {
  if (factory == nullptr) {
    Classes().erase(name);
  } else {
    Classes()[name] = factory;
  }
}

bool HasDotNetClass(const char* name) { return Classes().count(name) != 0; }

DotNetHostHooks& GetDotNetHostHooks() {
  static DotNetHostHooks hooks;
  return hooks;
}

namespace {
// Atomic because threads may ask while the hosted side sets it. It goes from false to true and is
// not reset here.
std::atomic<bool> g_runtime_running{false};
}  // namespace

void NoteDotNetRuntimeRunning() { g_runtime_running.store(true); }

bool DotNetRuntimeRunning() { return g_runtime_running.load(); }

int StartDotNetHost() {
  auto start = GetDotNetHostHooks().start;
  return start != nullptr ? start() : 0;
}

int DotNetCoreAssembly::Invoke(const char* name, const BmVariant* args, int count,
                               BmVariant* result) {
  // A registered method's status is final: even a 3 from it does not lead on to the hook.
  auto it = Methods().find(name);
  if (it != Methods().end()) return it->second(args, count, result);
  auto invoke = GetDotNetHostHooks().invoke_static;
  return invoke != nullptr ? invoke(name, args, count, result) : 3;
}

int DotNetCoreAssembly::CreateObject(const char* class_name, BmObject** out) {
  *out = nullptr;
  auto it = Classes().find(class_name);
  if (it != Classes().end()) return it->second(out);
  // The error is raised only when neither a factory nor the hook exists; a failure inside either
  // one is returned as it is.
  if (auto create = GetDotNetHostHooks().create_object) return create(class_name, out);
  return RaiseError((std::string("No such class: ") + class_name).c_str());
}

int InitDotNetVfs() {
  if (GetVfsFileSystem() != nullptr) return 0;
  if (auto start = GetDotNetHostHooks().start_vfs) {
    // A zero status does not prove that a file system was installed, so the global is asked again
    // before the stub is used.
    if (int status = start()) return status;
    if (GetVfsFileSystem() != nullptr) return 0;
  }
  // Lives as long as the process: readers hold no reference.
  static NoMountVfs* vfs = new (std::nothrow) NoMountVfs;
  if (vfs == nullptr) return 5;
  SetVfsFileSystem(vfs);
  return 0;
}

void SetVfsMappingCallback() {
  if (auto set = GetDotNetHostHooks().set_mapping_callback) set();
}

void CancelDotNetMiddleware() {
  if (auto stop = GetDotNetHostHooks().stop) stop();
}
