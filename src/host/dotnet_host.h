// The hosted .NET core as the lower folders reach it: a table of named
// native statics and classes (the program's own and tests' fakes, asked
// first), then the hosted runtime through DotNetHostHooks, which the
// hosted .NET folder sets at start-up.
//
// With the hooks null, or while the runtime is not running, this is the
// stand-in: StartDotNetHost answers 0, Invoke of a name that no table holds
// answers 3, so callers take the paths of a host that does not offer the
// method. The virtual file system has no mounts, the middleware has nothing
// to cancel. The tables and hooks are filled before start-up and read
// without a lock afterwards.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;

using DotNetStaticMethod = int (*)(const BmVariant* args, int count, BmVariant* result);
// Makes a new object of a managed class (one reference for the caller, its
// class name "DotNetObject"); its methods are called through the object's
// own CallMethod. A non-zero status is the creation's failure.
using DotNetClassFactory = int (*)(BmObject** out);

// Adds or replaces a method under its full name ("Kavro.Core.X.Y"); null
// removes it.
void RegisterDotNetStaticMethod(const char* name, DotNetStaticMethod method);

// Adds or replaces a class under its full name ("Kavro.Core.CallMap"); null
// removes it.
void RegisterDotNetClass(const char* name, DotNetClassFactory factory);
// True when a class of that name is registered natively.
bool HasDotNetClass(const char* name);

// The hosted runtime's side; null entries keep the stand-in.
struct DotNetHostHooks {
  // Starts the runtime once: 0 also when it stays off (no runtime or no
  // core assembly), else the start's failure.
  int (*start)() = nullptr;
  // A static of the core assembly by its full name: 0, 23 (cancelled) or 3.
  int (*invoke_static)(const char* name, const BmVariant* args, int count,
                       BmVariant* result) = nullptr;
  // A new object of a class of the core assembly (one reference).
  int (*create_object)(const char* class_name, BmObject** out) = nullptr;
  // The last managed calls at the server's stop.
  void (*stop)() = nullptr;
  // Installs the hosted virtual file system; 0 with none installed keeps
  // the stand-in's (no mounts).
  int (*start_vfs)() = nullptr;
  // Hands the global mapping table's adder to the hosted side.
  void (*set_mapping_callback)() = nullptr;
  // A static of the hosted zip assembly ("Merrow.Zip.Zip.ZipCreate"), the
  // assembly loaded at the first call: its status, or kDotNetZipUnavailable
  // while no runtime runs or the assembly does not load.
  int (*zip)(const char* name, const BmVariant* args, int count, BmVariant* result) = nullptr;
};
// The zip hook's answer when the archive is left to the program's own road;
// no failed call answers it.
constexpr int kDotNetZipUnavailable = -1;
DotNetHostHooks& GetDotNetHostHooks();

// The hooks' start, else 0; a second start changes nothing.
[[nodiscard]] int StartDotNetHost();

// Set by the hosted side once a runtime runs in the process. A runtime
// cannot be unloaded and its threads outlive main, so the program then
// ends without running static destructors under them (ExitProgram).
void NoteDotNetRuntimeRunning();
bool DotNetRuntimeRunning();

// The statics of the process-wide core assembly. The hosted .NET folder's
// loaded assemblies derive from it.
class DotNetCoreAssembly {
 public:
  // The registered method's status and result; else the hosted runtime's
  // (0, 23 or 3); 3 without one.
  [[nodiscard]] static int Invoke(const char* name, const BmVariant* args, int count,
                                  BmVariant* result);
  // A new object of the class (one reference): the registered factory's,
  // else the hosted runtime's; without either 8 with "No such class: " and
  // the name.
  [[nodiscard]] static int CreateObject(const char* class_name, BmObject** out);
};

// Installs the process-wide virtual file system of the hosted side when
// none is installed: the hooks' start_vfs, else (or when it installed
// none) one without mounts, so every path stays on the disk.
[[nodiscard]] int InitDotNetVfs();
// Hands the global mapping table's adder to the hosted side through the
// hooks; nothing without them.
void SetVfsMappingCallback();
// The server's stop: the hooks' last managed calls; nothing without them.
void CancelDotNetMiddleware();
