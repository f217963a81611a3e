/*
 * Starts a CoreCLR runtime inside this process and turns static methods of a managed class into
 * plain function pointers for the rest of the program. StartDotNetCoreHost picks the runtime
 * folder, and Init then works in a fixed order: load the library, build the path lists, initialize
 * the runtime, bind the entry points, call the managed Init. The later steps use what the earlier
 * ones stored in the members, so a failure skips the steps that depend on it and shuts the runtime
 * down. The started host and its core assembly end up in g_host and g_core, and calls to managed
 * code then go through the entry-point table.
 */
#include "dotnet/dotnet_core_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_convert.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/dotnet_runtime_locator.h"
#include "dotnet/dotnet_strong_name.h"
#include "host/disk_files.h"
#include "host/env_variables.h"
#include "host/library_loading.h"
#include "script/js_standard_environments.h"
#include "util/global_settings.h"

namespace {

constexpr char kRuntimeFile[] = "libcoreclr.so";  // the runtime library on this platform
constexpr char kPlatformFolder[] = "linux-x64";
constexpr char kCoreAssembly[] = "Kavro.Core";
constexpr char kCoreClass[] = "Kavro.Core.StaticPrime";
// The runtime reads its path lists with this platform's separator.
constexpr char kPathListSeparator = ':';
constexpr char kDefaultCorePath[] = "dotnetcore/core";
constexpr char kDefaultLibraries[] =
    "dotnetcore/core,dotnetcore/core/components.platform,dotnetcore/libs,dotnetcore/storage,"
    "dotnetcore/vclass,dotnetcore/tempdll,dotnetcore/shared,dotnetcore/mediasoup,components,"
    "dotnetcore/opentelemetry,dotnetcore/Velmora";

DotNetCoreHost* g_host = nullptr;
// Filled after g_host, by loading the assembly named "", so a set g_host alone does not prove that
// this pointer is set.
DotNetLoadedAssembly* g_core = nullptr;
bool g_check_strong_name = true;

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(a, b - a + 1));
}

// An absolute path stays as it is. With program folder /srv/app, "libs" becomes /srv/app/libs, and
// an empty path becomes /srv/app/ with its slash.
std::string JoinToProgram(const std::string& program_dir, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return program_dir + "/" + path;
}

// "DOTNETLIBS-PATH" matches case-sensitively and every entry counts.
std::string LibrarySetting() {
  std::string joined;
  // Tells a setting that is present but empty from one that is absent: the first gives an empty
  // text, the second the default libraries.
  bool any = false;
  for (NameValuePair* pair : GlobalSettings.pairs) {
    if (std::string_view(pair->name.Text(), pair->name.length) != "DOTNETLIBS-PATH") continue;
    if (any) joined += ',';
    joined.append(pair->value.Text(), pair->value.length);
    any = true;
  }
  return any ? joined : std::string(kDefaultLibraries);
}

// The core folder, and whether the setting named one.
std::string CoreDirectory(const std::string& program_dir, bool* explicit_path) {
  // A setting with an empty value counts as not given, so the default folder applies and
  // StartDotNetCoreHost may look for an installed runtime.
  NameValuePair* pair = GlobalSettings.Find("DOTNETCORE-PATH");
  *explicit_path = pair != nullptr && pair->value.length != 0;
  BmStr path = *explicit_path ? pair->value : BmStr::FromText(kDefaultCorePath);
  ExpandEnvStrings(&path);
  std::string dir(path.Text(), path.length);
  if (!dir.empty() && dir[0] == '/') return dir;
  dir = JoinToProgram(program_dir, dir);
  std::string platform = dir + "/" + kPlatformFolder;
  // The platform subfolder wins only when it holds the runtime library. With program folder
  // /srv/app and no setting, the answer is /srv/app/dotnetcore/core/linux-x64 if libcoreclr.so is
  // there, else /srv/app/dotnetcore/core.
  return FileExists(platform + "/" + kRuntimeFile) ? platform : dir;
}

std::string LibraryList(const std::string& core_dir, const std::string& program_dir) {
  std::string setting = LibrarySetting();
  std::string list = Trim(core_dir);
  // The core folder takes the place of the setting's first entry, so the walk begins at the first
  // comma. With core folder /c and program folder /p, "x,libs, /opt/y" gives "/c:/p/libs:/opt/y";
  // a setting without a comma gives "/c" alone.
  size_t start = setting.find(',');
  while (start != std::string::npos) {
    size_t end = setting.find(',', start + 1);
    std::string entry = Trim(std::string_view(setting).substr(
        start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    list += kPathListSeparator;
    list += JoinToProgram(program_dir, entry);
    start = end;
  }
  return list;
}

// Appends the full path of every "*.dll" entry (case-sensitive), in listing
// order; false when the folder cannot be read.
bool AppendAssemblies(const std::string& dir, std::string* list) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  while (dirent* entry = readdir(listing)) {
    std::string_view name(entry->d_name);
    // The length test must come first: for a shorter name size() - 4 would wrap round and substr
    // would throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".dll") continue;
    // Looks at the whole list, so repeated calls can add several folders to one list with a
    // separator between them.
    if (!list->empty()) *list += kPathListSeparator;
    *list += dir + "/";
    *list += name;
  }
  closedir(listing);
  return true;
}

std::string ProgramDirectory() {
  BmStr dir = GetAppDirectoryPath();
  std::string text(dir.Text(), dir.length);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The substitutes of the optional entry points: the caller then asks by
// name.
int32_t MissingGetById(void*, int64_t, DotNetValue**) { return kDotNetMissingMember; }
// The substitutes are called through the pointers of DotNetEntryPoints after a cast, so their
// signatures must stay equal to the fields' types. They leave the result pointer untouched.
int32_t MissingSetById(void*, int64_t, const DotNetValue*) { return kDotNetMissingMember; }
int32_t MissingInvokeById(void*, int64_t, const DotNetValueList*, JsEnvironment*,
                          const JsSourcePos*, int32_t, int32_t, int32_t, DotNetValue**) {
  return kDotNetMissingMember;
}

// Called where the start gives up without an error: StartDotNetCoreHost then answers 0 and g_host
// stays null.
void LogStandIn(const std::string& why) {
  std::string line = ".Net Core: the hosted runtime is not started (" + why +
                     "); managed calls answer as without a host";
  WriteLogLine("tarvo", line.c_str(), 255);
}

}  // namespace

// The runtime goes down first, because InitCore gave managed code the address of environment_.
DotNetCoreHost::~DotNetCoreHost() {
  Shutdown();
  delete environment_;
}

// Clearing runtime_ makes a second call do nothing, as happens when Init fails and the host is
// then deleted. shutdown_ is null when the library lacks that symbol.
void DotNetCoreHost::Shutdown() {
  if (runtime_ != nullptr && shutdown_ != nullptr) (void)shutdown_(runtime_, domain_id_);
  runtime_ = nullptr;
}

int DotNetCoreHost::LoadRuntime(const std::string& core_dir, const std::string& runtime_dir) {
  std::string library = (runtime_dir.empty() ? core_dir : runtime_dir) + "/" + kRuntimeFile;
  if (LoadLibraryByPath(BmStr::FromText(library.c_str()), &module_, false) != 0) {
    module_ = nullptr;
    return RaiseError(".Net Core: Unable to load dotnet core library");
  }
  // Looked up before the runtime is initialized, so that a failure in a later step can already
  // shut it down. A missing symbol is no error here, since Shutdown tests for it.
  shutdown_ = reinterpret_cast<decltype(shutdown_)>(dlsym(module_, "coreclr_shutdown"));
  return 0;
}

int DotNetCoreHost::BindEntryPoints(const std::string& core_dir) {
  // The check runs before any delegate is asked for, so a core assembly that fails it has none of
  // its methods bound.
  if (g_check_strong_name && !VerifyDotNetStrongName(core_dir + "/" + kCoreAssembly + ".dll",
                                                     core_dir + "/" + kCoreAssembly + ".publickey")) {
    return RaiseError(".Net Core : Unable to initialize dot net core");
  }
  // slot is the address of a field in entry_, taken as void** so that one loop can fill pointers
  // of different types. A null substitute marks the method as required.
  struct Binding {
    const char* method;
    void** slot;
    void* substitute;
  };
  const Binding bindings[] = {
      {"Init", reinterpret_cast<void**>(&entry_.init), nullptr},
      {"GetAssembly", reinterpret_cast<void**>(&entry_.get_assembly), nullptr},
      {"Create", reinterpret_cast<void**>(&entry_.create), nullptr},
      {"Release", reinterpret_cast<void**>(&entry_.release), nullptr},
      {"GetProperty", reinterpret_cast<void**>(&entry_.get_property), nullptr},
      {"SetProperty", reinterpret_cast<void**>(&entry_.set_property), nullptr},
      {"Invoke", reinterpret_cast<void**>(&entry_.invoke), nullptr},
      {"GetPropertyById", reinterpret_cast<void**>(&entry_.get_property_by_id),
       reinterpret_cast<void*>(&MissingGetById)},
      {"SetPropertyById", reinterpret_cast<void**>(&entry_.set_property_by_id),
       reinterpret_cast<void*>(&MissingSetById)},
      {"InvokeById", reinterpret_cast<void**>(&entry_.invoke_by_id),
       reinterpret_cast<void*>(&MissingInvokeById)},
      {"ReleasePtr", reinterpret_cast<void**>(&entry_.release_ptr), nullptr},
  };
  for (const Binding& binding : bindings) {
    void* pointer = nullptr;
    int code = create_delegate_(runtime_, domain_id_, kCoreAssembly, kCoreClass, binding.method,
                                &pointer);
    // A negative code and a null pointer both count as missing. Without InvokeById the slot takes
    // MissingInvokeById and calls go on by name; without Invoke the start fails.
    if (code >= 0 && pointer != nullptr) {
      *binding.slot = pointer;
    } else if (binding.substitute != nullptr) {
      *binding.slot = binding.substitute;
    } else {
      std::string message = std::string(".Net Core: Unable to get '") + binding.method +
                            "' delegate pointer";
      return RaiseError(message.c_str());
    }
  }
  return 0;
}

int DotNetCoreHost::InitializeRuntime(const DotNetStartPaths& paths) {
  using InitializeFn = int (*)(const char*, const char*, int, const char**, const char**, void**,
                               uint32_t*);
  auto initialize = reinterpret_cast<InitializeFn>(dlsym(module_, "coreclr_initialize"));
  if (initialize == nullptr) {
    return RaiseError(".Net Core: Unable to get coreclr_initialize function pointer");
  }
  // Keys and values are matched by position, and the 6 passed below must equal the length of both
  // arrays.
  const char* keys[] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS",
                        "NATIVE_DLL_SEARCH_DIRECTORIES", "System.GC.Server",
                        "System.Globalization.Invariant"};
  const char* values[] = {paths.trusted.c_str(), paths.core_dir.c_str(), paths.libraries.c_str(),
                          paths.libraries.c_str(), "true", "false"};
  int code = initialize(paths.core_dir.c_str(), "TarvoHostForDotNet", 6, keys, values, &runtime_,
                        &domain_id_);
  if (code < 0) {
    // Shutdown must not run for a runtime that never started, so the pointer is cleared whatever
    // the failed call left in it.
    runtime_ = nullptr;
    char message[96];
    // The cast prints a negative code as unsigned hex: -2147024894 shows as 80070002.
    snprintf(message, sizeof(message), ".Net Core: Unable to initialize dot net core, Error: %08X",
             static_cast<uint32_t>(code));
    return RaiseError(message);
  }
  // From here the runtime's threads run until the process ends, whatever
  // the rest of the start gives.
  NoteDotNetRuntimeRunning();
  // A failure from here on leaves runtime_ set, so that the Shutdown at the end of Init stops the
  // running runtime.
  create_delegate_ = reinterpret_cast<decltype(create_delegate_)>(
      dlsym(module_, "coreclr_create_delegate"));
  if (create_delegate_ == nullptr) {
    return RaiseError(".Net Core: Unable to get coreclr_create_delegate function pointer");
  }
  return 0;
}

int DotNetCoreHost::InitCore(const DotNetStartPaths& paths) {
  const DotNetCallbacks& callbacks = GetDotNetCallbacks();
  int code = entry_.init(paths.program_dir.c_str(), paths.trusted.c_str(), paths.libraries.c_str(),
                         debug_ ? 1 : 0, callbacks.invoke_by_name, callbacks.release_result,
                         callbacks.release_native, environment_, callbacks.thread_done);
  return code < 0 ? RaiseError(".Net Core: Unable to initialize core") : 0;
}

int DotNetCoreHost::Init(const std::string& runtime_dir) {
  if (environment_ == nullptr) {
    if (int status = MakeEnvironmentFromArgs(nullptr, 0, &environment_)) return status;
  }
  DotNetStartPaths paths;
  paths.program_dir = ProgramDirectory();
  bool explicit_path = false;
  paths.core_dir = CoreDirectory(paths.program_dir, &explicit_path);
  debug_ = IsGlobalSettingOn("DOTNETCORE-DEBUG");
  int status = LoadRuntime(paths.core_dir, runtime_dir);
  paths.libraries = LibraryList(paths.core_dir, paths.program_dir);
  // The trusted list holds the core folder's assemblies first, then the installed runtime's. An
  // unreadable folder ends the start here, but a folder without assemblies does not.
  if (status == 0 && (!AppendAssemblies(paths.core_dir, &paths.trusted) ||
                      (!runtime_dir.empty() && !AppendAssemblies(runtime_dir, &paths.trusted)))) {
    status = RaiseError(".Net Core: Unable to read dotnet core directory");
  }
  // The web host's framework is trusted too: its assemblies load from the
  // list like the runtime's own.
  if (status == 0 && !runtime_dir.empty()) {
    const std::string web_dir = FindAspNetCoreBeside(runtime_dir);
    if (!web_dir.empty()) (void)AppendAssemblies(web_dir, &paths.trusted);  // unreadable: no web host
  }
  if (status == 0) status = InitializeRuntime(paths);
  if (status == 0) status = BindEntryPoints(paths.core_dir);
  if (status == 0) status = InitCore(paths);
  if (status != 0) Shutdown();
  return status;
}

int DotNetCoreHost::GetAssembly(const char* name, DotNetLoadedAssembly** out) {
  *out = nullptr;
  // An empty name is passed as a null pointer with length 0, which is how the core assembly is
  // asked for.
  std::string_view text(name);
  DotNetText record{text.empty() ? nullptr : text.data(), static_cast<int64_t>(text.size())};
  void* handle = entry_.get_assembly(&record);
  if (handle == nullptr) {
    return RaiseError((std::string("Unable to load .NET assembly: ") + name).c_str());
  }
  *out = new (std::nothrow) DotNetLoadedAssembly(this, handle);
  if (*out == nullptr) {
    // No wrapper exists to hold the handle, so it is given back here.
    entry_.release(handle);
    return 5;
  }
  return 0;
}

BmStr DotNetLoadedAssembly::GetClassName() const { return BmStr::FromText("DotNetAssembly"); }

int DotNetLoadedAssembly::InvokeStatic(const char* name, const BmVariant* args, int count,
                                       BmVariant* result, JsEnvironment* env,
                                       const JsSourcePos* position, bool option1, bool option2,
                                       int32_t option_number) {
  // The conversion takes an array of pointers, so the vector holds one address per argument; the
  // variants themselves stay the caller's.
  std::vector<BmVariant*> pointers;
  for (int i = 0; i < count; ++i) pointers.push_back(const_cast<BmVariant*>(&args[i]));
  // The list borrows the vector's block and gives it back before it goes.
  VariantArray list;
  list.data = pointers.data();
  list.count = pointers.size();
  int status = CallClassStaticMethod(name, &list, env, position, option1, option2, option_number,
                                     result);
  list.data = nullptr;
  list.count = 0;
  return status;
}

int DotNetLoadedAssembly::CallClassStaticMethod(const char* name, VariantArray* args,
                                                JsEnvironment* env, const JsSourcePos* position,
                                                bool option1, bool option2,
                                                int32_t option_number, BmVariant* result) {
  DotNetArgs converted;
  if (args != nullptr && args->count != 0) {
    if (int status = ConvertArgsForDotNet(args->data, args->count, &converted)) return status;
  }
  std::string_view text(name);
  DotNetText method{text.empty() ? nullptr : text.data(), static_cast<int64_t>(text.size())};
  // Stays in scope until FinishDotNetCall has returned, so the conversion of the answer is covered
  // as well as the call.
  DotNetCallerScope marked(env);
  DotNetValue* answer = nullptr;
  int32_t code = host_->Entry().invoke(handle_, &method, converted.List(), env, position,
                                       option1 ? 1 : 0, option2 ? 1 : 0, option_number, &answer);
  return FinishDotNetCall(host_, code, answer, result);
}

int DotNetLoadedAssembly::CreateObject(const char* class_name, DotNetCoreObject** out) {
  *out = nullptr;
  std::string_view text(class_name);
  DotNetText name{text.empty() ? nullptr : text.data(), static_cast<int64_t>(text.size())};
  void* handle = host_->Entry().create(handle_, &name);
  if (handle == nullptr) return RaiseError((std::string("No such class: ") + class_name).c_str());
  // From here the handle is Wrap's to release, also when Wrap fails.
  return DotNetCoreObject::Wrap(host_, handle, out, this);
}

DotNetCoreHost* GetDotNetCoreHost() { return g_host; }
DotNetLoadedAssembly* GetDotNetCoreAssembly() { return g_core; }

void SetDotNetStrongNameCheck(bool on) { g_check_strong_name = on; }

int StartDotNetCoreHost() {
  if (g_host != nullptr) return 0;
  std::string program_dir = ProgramDirectory();
  bool explicit_path = false;
  std::string core_dir = CoreDirectory(program_dir, &explicit_path);
  std::string runtime_dir;
  // The fallbacks apply only to the default folder; an explicit one goes straight to Init, which
  // raises an error if the library cannot be loaded. For the default folder, a runtime library
  // there is used as it is, Kavro.Core.dll alone leads to the search for an installed runtime, and
  // neither file means a log line and no host.
  if (!explicit_path && !FileExists(core_dir + "/" + kRuntimeFile)) {
    if (!FileExists(core_dir + "/" + kCoreAssembly + ".dll")) {
      LogStandIn("no " + std::string(kCoreAssembly) + ".dll in " + core_dir);
      return 0;
    }
    runtime_dir = FindInstalledDotNetRuntime();
    if (runtime_dir.empty()) {
      LogStandIn("no .NET 10 runtime is installed");
      return 0;
    }
  }
  auto* host = new (std::nothrow) DotNetCoreHost;
  if (host == nullptr) return 5;
  if (int status = host->Init(runtime_dir)) {
    delete host;
    return status;
  }
  g_host = host;
  return host->GetAssembly("", &g_core);
}

BmStr DotNetCoreHost::GetClassName() const { return BmStr::FromText("DotNetCoreHost"); }

int EnsureDotNetCoreHost(DotNetCoreHost** out) {
  *out = nullptr;
  if (g_host == nullptr) {
    if (int status = StartDotNetCoreHost()) return status;
  }
  // A start that answered 0 may still have left no host, and the caller needs an error then
  // instead of a null pointer.
  if (g_host == nullptr) return RaiseError(".Net Core : Unable to initialize dot net core");
  *out = g_host;
  return 0;
}
