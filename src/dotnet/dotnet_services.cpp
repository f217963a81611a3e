#include "dotnet/dotnet_services.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/bm_alloc.h"
#include "base/log_registry.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "host/console.h"
#include "host/dotnet_host.h"
#include "script/js_binary.h"

namespace {

// A managed call that logs or prints (an error report on its way out) must
// not come back into the managed logger on the same thread.
thread_local bool in_managed_service = false;

class ServiceScope {
 public:
  ServiceScope() { in_managed_service = true; }
  ~ServiceScope() { in_managed_service = false; }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;
};

// A binary argument that lends bytes for the call's length: the log line
// reaches the managed writer byte for byte, whatever the code page.
class LentBytes {
 public:
  LentBytes(const char* data, size_t n) : binary_(JsBinary::New()) {
    if (binary_ == nullptr) return;
    binary_->block.data = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    binary_->block.size = binary_->block.capacity = n;
    value.SetObject(binary_);
  }
  ~LentBytes() {
    value = BmVariant();
    if (binary_ == nullptr) return;
    binary_->block.data = nullptr;
    binary_->block.size = binary_->block.capacity = 0;
    binary_->Release();
  }
  LentBytes(const LentBytes&) = delete;
  LentBytes& operator=(const LentBytes&) = delete;
  bool Ok() const { return binary_ != nullptr; }

  BmVariant value;

 private:
  JsBinary* binary_;
};

bool CoreLoaded() { return GetDotNetCoreAssembly() != nullptr && !in_managed_service; }

// The line as the log file holds it, with the file's full path (the same
// folder and day as the caller's file name): the managed logger only
// appends, header first when it makes the file.
int WriteLogThroughCore(const char* log_name, const char* /*file_name*/, const char* message,
                        int /*level*/) {
  if (!CoreLoaded() || IsReportingOutOfMemory()) return kDotNetLogNotTaken;
  LogRef record = FindLog(log_name);
  if (record == nullptr) return 0;
  BmStr full = BuildLogFilePath(*record, false);
  if (full.length == 0) return 12;
  BmStr line;
  if (BuildLogLine(*record, LogClockDate(), message, &line) != 0) return 5;
  LentBytes header(record->header.data != nullptr ? record->header.data : "",
                   record->header.length);
  LentBytes bytes(line.data, line.length);
  if (!header.Ok() || !bytes.Ok()) return 5;
  BmVariant args[3];
  args[0].SetString(full);
  args[1] = header.value;
  args[2] = bytes.value;
  ServiceScope scope;
  BmVariant result;
  int status = GetDotNetCoreAssembly()->InvokeStatic("Kavro.Core.Logger.Append", args, 3, &result);
  for (BmVariant& arg : args) arg = BmVariant();
  ReleaseValueObject(result);
  return status;
}

void ConsoleThroughCore(const char* text) {
  if (!CoreLoaded()) {
    PrintConsoleOem(text);
    return;
  }
  BmVariant arg;
  arg.SetString(BmStr::FromText(text));
  ServiceScope scope;
  BmVariant result;
  if (GetDotNetCoreAssembly()->InvokeStatic("Kavro.Core.StaticPrime.ConsoleMsg", &arg, 1,
                                            &result) != 0) {
    ClearThreadError();  // a console that cannot be written loses the message
  }
  ReleaseValueObject(result);
}

int CollectThroughCore(int64_t generation, int64_t mode, bool blocking, bool compacting,
                       bool final_pass) {
  if (!CoreLoaded()) return 0;
  BmVariant args[5];
  args[0].SetInteger(generation);
  args[1].SetInteger(mode);
  args[2].SetBool(blocking);
  args[3].SetBool(compacting);
  args[4].SetBool(final_pass);
  ServiceScope scope;
  BmVariant result;
  int status =
      GetDotNetCoreAssembly()->InvokeStatic("Kavro.Core.StaticPrime.CollectMemory", args, 5, &result);
  int64_t answer = 0;
  if (status == 0 && result.GetInt64(&answer) == 0 && answer != 0) status = 3;
  ReleaseValueObject(result);
  return status;
}

// The zip assembly, loaded by the first call under the lock; a load that
// failed is not tried again.
std::mutex zip_lock;
DotNetLoadedAssembly* zip_assembly = nullptr;
bool zip_load_failed = false;

DotNetLoadedAssembly* ZipAssembly() {
  std::lock_guard<std::mutex> guard(zip_lock);
  if (zip_assembly != nullptr || zip_load_failed) return zip_assembly;
  DotNetCoreHost* host = GetDotNetCoreHost();
  if (host == nullptr || GetDotNetCoreAssembly() == nullptr) return nullptr;
  if (host->GetAssembly("Merrow.Zip.dll", &zip_assembly) != 0) {
    zip_assembly = nullptr;
    zip_load_failed = true;
    ClearThreadError();
    WriteLogLine("tarvo", "Merrow.Zip.dll did not load: archives are handled in process", 255);
  }
  return zip_assembly;
}

int ZipThroughCore(const char* name, const BmVariant* args, int count, BmVariant* result) {
  if (in_managed_service) return kDotNetZipUnavailable;
  DotNetLoadedAssembly* assembly = ZipAssembly();
  if (assembly == nullptr) return kDotNetZipUnavailable;
  return assembly->InvokeStatic(name, args, count, result);
}

}  // namespace

void InstallDotNetServices() {
  RuntimeHooks& runtime = GetRuntimeHooks();
  runtime.dotnet_write_log = &WriteLogThroughCore;
  runtime.dotnet_console_message = &ConsoleThroughCore;
  runtime.dotnet_collect_memory = &CollectThroughCore;
  GetDotNetHostHooks().zip = &ZipThroughCore;
}
