// The hosted .NET runtime: one per process, started from the core folder's
// runtime library (or an installed .NET 10 runtime when the default core
// folder holds only the core assembly), with the core assembly's entry
// points bound once.
//
// The host is created on the daemon thread during start-up, before other
// threads exist; the entry-point table is written once by Init and only
// read afterwards, so calls take no lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "dotnet/dotnet_value.h"
#include "host/dotnet_host.h"

class JsEnvironment;
struct JsSourcePos;

// The core assembly's entry points, as the host calls them.
struct DotNetEntryPoints {
  int32_t (*init)(const char* program_dir, const char* trusted, const char* libraries,
                  uint8_t debug, void* invoke_by_name, void* release_result,
                  void* release_native, void* environment, void* thread_done) = nullptr;
  void* (*get_assembly)(const DotNetText* name) = nullptr;
  void* (*create)(void* assembly, const DotNetText* class_name) = nullptr;
  void (*release)(void* handle) = nullptr;
  int32_t (*get_property)(void* handle, const DotNetText* name, DotNetValue** result) = nullptr;
  int32_t (*set_property)(void* handle, const DotNetText* name, const DotNetValue* value) = nullptr;
  int32_t (*get_property_by_id)(void* handle, int64_t atom, DotNetValue** result) = nullptr;
  int32_t (*set_property_by_id)(void* handle, int64_t atom, const DotNetValue* value) = nullptr;
  int32_t (*invoke)(void* target, const DotNetText* name, const DotNetValueList* args,
                    JsEnvironment* env, const JsSourcePos* position, int32_t option1,
                    int32_t option2, int32_t option_number, DotNetValue** result) = nullptr;
  int32_t (*invoke_by_id)(void* handle, int64_t atom, const DotNetValueList* args,
                          JsEnvironment* env, const JsSourcePos* position, int32_t option1,
                          int32_t option2, int32_t option_number, DotNetValue** result) = nullptr;
  void (*release_ptr)(DotNetValue* result) = nullptr;
};

class DotNetLoadedAssembly;

// What the start hands the runtime: the folders and path lists.
struct DotNetStartPaths {
  std::string program_dir;
  std::string core_dir;
  std::string libraries;  // the library folders, the core folder first
  std::string trusted;    // the trusted assemblies' full paths
};

// Script class "DotNetCoreHost": the process holds the one host (never
// released while the runtime runs); scripts hold counted references.
class DotNetCoreHost : public BmObject {
 public:
  DotNetCoreHost() = default;
  // Shuts the runtime down when it was initialised (the library stays),
  // then frees the host environment.
  ~DotNetCoreHost() override;

  BmStr GetClassName() const override;
  // The script methods ("GetAssembly"): 21 to a caller the class refuses.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  // Starts the runtime (raises and answers 8 on failure, the runtime shut
  // down again). runtime_dir, when not empty, is an installed runtime whose
  // library is loaded and whose assemblies join the trusted list, for a
  // core folder without its own.
  [[nodiscard]] int Init(const std::string& runtime_dir);
  // A new loaded assembly with one reference for the caller; "" names the
  // core assembly. A null handle raises "Unable to load .NET assembly: "
  // and the name.
  [[nodiscard]] int GetAssembly(const char* name, DotNetLoadedAssembly** out);

  const DotNetEntryPoints& Entry() const { return entry_; }
  bool Debug() const { return debug_; }
  // The environment managed code names when it calls back on its own: a
  // frame under the Global environment with the application-level object
  // and the global scope objects. Null before Init.
  JsEnvironment* Environment() const { return environment_; }
  bool failure_logging = false;

 private:
  [[nodiscard]] int LoadRuntime(const std::string& core_dir, const std::string& runtime_dir);
  // coreclr_initialize with the six properties, then coreclr_create_delegate.
  [[nodiscard]] int InitializeRuntime(const DotNetStartPaths& paths);
  [[nodiscard]] int BindEntryPoints(const std::string& core_dir);
  // The core assembly's Init with the lists and the callbacks.
  [[nodiscard]] int InitCore(const DotNetStartPaths& paths);
  void Shutdown();

  void* runtime_ = nullptr;
  uint32_t domain_id_ = 0;
  void* module_ = nullptr;
  int (*shutdown_)(void*, uint32_t) = nullptr;
  int (*create_delegate_)(void*, uint32_t, const char*, const char*, const char*, void**) = nullptr;
  bool debug_ = false;
  DotNetEntryPoints entry_;
  JsEnvironment* environment_ = nullptr;  // owned
};

class DotNetCoreObject;

// A managed assembly loaded through the host (script class
// "DotNetAssembly"): statics by their full name, with the options a script
// may choose, and new objects of its classes. Its death gives nothing back
// to the managed side.
class DotNetLoadedAssembly : public BmObject, public DotNetCoreAssembly {
 public:
  DotNetLoadedAssembly(DotNetCoreHost* host, void* handle) : host_(host), handle_(handle) {}

  BmStr GetClassName() const override;
  // The script methods ("CallClassStaticMethod", "CreateClassObject").
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  [[nodiscard]] int InvokeStatic(const char* name, const BmVariant* args, int count,
                                 BmVariant* result, JsEnvironment* env = nullptr,
                                 const JsSourcePos* position = nullptr, bool option1 = false,
                                 bool option2 = true, int32_t option_number = 0);
  // The same over a script's argument list.
  [[nodiscard]] int CallClassStaticMethod(const char* name, VariantArray* args,
                                          JsEnvironment* env, const JsSourcePos* position,
                                          bool option1, bool option2, int32_t option_number,
                                          BmVariant* result);
  // A new object of the class (one reference) that keeps this assembly
  // alive; a null handle raises "No such class: " and the name.
  [[nodiscard]] int CreateObject(const char* class_name, DotNetCoreObject** out);
  void* Handle() const { return handle_; }
  DotNetCoreHost* Host() const { return host_; }

 protected:
  ~DotNetLoadedAssembly() override = default;

 private:
  DotNetCoreHost* host_;  // not counted: the host outlives every assembly
  void* handle_;
};

// The process-wide host and core assembly; null when not running.
DotNetCoreHost* GetDotNetCoreHost();
DotNetLoadedAssembly* GetDotNetCoreAssembly();

// The host for a script: started when no host runs yet (as at server
// start); 8 with ".Net Core : Unable to initialize dot net core" when the
// runtime stays off.
[[nodiscard]] int EnsureDotNetCoreHost(DotNetCoreHost** out);

// The start: nothing when the host exists; the stand-in stays (0, one
// "tarvo" log line) when the default core folder has no core assembly or
// no runtime is found; else Init and the core assembly.
[[nodiscard]] int StartDotNetCoreHost();

// Tests of the start over a fake runtime turn the strong-name check off.
void SetDotNetStrongNameCheck(bool on);
