/*
 * Turns each file operation on a mount into one call of a managed static and reads the answer back
 * as a status, a flag, a list or a stream. An operation packs its own arguments, CallForMount puts
 * the mount's three texts in front, and CallStatic chooses between the loaded assembly and the
 * core's table. The answer lands in a VfsResult, which releases any object it still holds when the
 * operation returns. StartDotNetVfs finishes Init and the mount list before it installs the
 * object, so nobody reaches it through the process-wide setting with half its mounts.
 */
#include "dotnet/dotnet_vfs_file_system.h"

#include <new>
#include <string_view>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/owned_str_array.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/tzq_vfs_file.h"
#include "host/dir_enumerator.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "script/js_standard_environments.h"
#include "base/js_source_pos.h"
#include "util/bm_file_info.h"
#include "util/file_path.h"
#include "util/global_settings.h"

namespace {

constexpr char kVfsAssembly[] = "Kavro.VFS.dll";
// Ends in a dot because CallStatic appends the bare method name: "Init" becomes
// "Kavro.Core.VFS.Prime.Init".
constexpr char kVfsClass[] = "Kavro.Core.VFS.Prime.";
constexpr char kConfigName[] = "vfs_config.json";
// More arguments than any operation passes.
constexpr int kMaxVfsArgs = 8;

// Owns the object a result may hold: BmVariant never releases one.
struct VfsResult {
  BmVariant value;
  ~VfsResult() {
    if (value.kind == kKindObject && value.object != nullptr) value.object->Release();
  }
};

// The fields are views into the given text, so the text must outlive them. Empty fields are kept
// and there is at least one entry: "a||b" gives "a", "" and "b", and an empty text gives one empty
// field.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

// The decimal digits at the start of the field; a value past 64 bits
// keeps its last good digits' value.
uint64_t LeadingNumber(std::string_view field) {
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    // Unsigned arithmetic wraps, and a wrapped result no longer divides back to the old value. For
    // 18446744073709551616 the last step wraps to 0, so 1844674407370955161 is kept.
    if (next / 10 != value) break;
    value = next;
  }
  return value;
}

// Copies the view into a text of its own. A failed copy yields an empty text, which callers cannot
// tell from an empty field.
BmStr FieldText(std::string_view field) {
  BmStr text;
  if (!field.empty() && text.AssignBytes(field.data(), field.size()) != 0) text.Free();
  return text;
}

// The text of an element of a managed list (a text, or any value's text).
int ElementText(BmObject* list, uint64_t index, BmStr* text) {
  VfsResult element;
  if (int status = list->GetElemByIndex(index, &element.value)) return status;
  *text = element.value.kind == kKindString ? std::move(element.value.text)
                                            : element.value.ToStr();
  return 0;
}

// A failed size query counts as no elements, so callers treat such a list as empty instead of
// reporting an error.
uint64_t ListSize(BmObject* list) {
  uint64_t count = 0;
  return list->GetSize(&count) == 0 ? count : 0;
}

}  // namespace

DotNetVfsFileSystem::DotNetVfsFileSystem(DotNetLoadedAssembly* assembly) : assembly_(assembly) {
  // This reference, given back in the destructor, lets StartDotNetVfs release its own right after
  // construction.
  if (assembly_ != nullptr) assembly_->AddRef();
}

DotNetVfsFileSystem::~DotNetVfsFileSystem() {
  if (assembly_ != nullptr) assembly_->Release();
}

int DotNetVfsFileSystem::CallStatic(const char* method, const BmVariant* args, int count,
                                    BmVariant* result) {
  const std::string name = std::string(kVfsClass) + method;
  if (assembly_ == nullptr) return DotNetCoreAssembly::Invoke(name.c_str(), args, count, result);
  const JsSourcePos position{};
  return assembly_->InvokeStatic(name.c_str(), args, count, result, &GlobalEnvironment(),
                                 &position, false, true, 0);
}

int DotNetVfsFileSystem::CallForMount(const char* method, const ZqVfsMount& mount,
                                      const BmVariant* args, int count, BmVariant* result) {
  // Slots 0 to 2 are the mount's, which leaves five for the operation, so count must not exceed 5.
  // The largest caller, OpenFile, passes 3 and fills six slots.
  BmVariant all[kMaxVfsArgs];
  all[0].SetString(mount.name);
  all[1].SetString(mount.prefix);
  all[2].SetString(mount.root);
  for (int i = 0; i < count && i + 3 < kMaxVfsArgs; ++i) all[i + 3].Assign(args[i]);
  return CallStatic(method, all, count + 3, result);
}

int DotNetVfsFileSystem::CallForPaths(const char* method, const ZqVfsMount& mount,
                                      const BmStr& first, const BmStr* second) {
  BmVariant args[2];
  args[0].SetString(first);
  if (second != nullptr) args[1].SetString(*second);
  VfsResult result;
  if (int status = CallForMount(method, mount, args, second != nullptr ? 2 : 1, &result.value)) {
    return status;
  }
  return result.value.kind == kKindUndefined ? 20 : 0;
}

int DotNetVfsFileSystem::Start(const std::string& program_dir, const std::string& config_path,
                               bool debug) {
  // args[0] is never set, so Init receives a default-constructed value first and the program
  // folder second.
  BmVariant args[4];
  args[1].SetText(program_dir.c_str());
  args[2].SetText(config_path.c_str());
  args[3].SetBool(debug);
  {
    VfsResult ignored;
    if (int status = CallStatic("Init", args, 4, &ignored.value)) return status;
  }
  VfsResult list;
  if (int status = CallStatic("GetFileMappings", nullptr, 0, &list.value)) return status;
  return ReadMountList(list.value);
}

int DotNetVfsFileSystem::ReadMountList(const BmVariant& list) {
  BmObject* array = list.kind == kKindObject ? list.object : nullptr;
  if (array == nullptr || !array->IsArray()) return 0;  // on, nothing mounted
  const uint64_t count = ListSize(array);
  for (uint64_t i = 0; i < count; ++i) {
    BmStr text;
    if (int status = ElementText(array, i, &text)) return status;
    const std::vector<std::string_view> fields =
        SplitFields(std::string_view(text.Text(), text.length));
    // The first element names no mount but carries up to three switches: "1|0|1" sets flags 0 and
    // 2 and clears flag 1. Flags without a field keep their values.
    if (i == 0) {
      for (size_t f = 0; f < 3 && f < fields.size(); ++f) header_flags[f] = fields[f] == "1";
      continue;
    }
    // Elements of three fields or fewer name no mount.
    if (fields.size() <= 3) continue;
    // The first two fields change places: "a|b|c|1" calls AddMount with "b", "a", "c" and true. A
    // failure leaves the earlier mounts added, and StartDotNetVfs then discards the whole object.
    if (int status = AddMount(FieldText(fields[1]), FieldText(fields[0]), FieldText(fields[2]),
                              fields[3] == "1")) {
      return status;
    }
  }
  return 0;
}

int DotNetVfsFileSystem::OpenFile(const ZqVfsMount& mount, const BmStr& path, TFile** out,
                                  int mode, uint32_t flags) {
  *out = nullptr;
  BmVariant args[3];
  args[0].SetString(path);
  args[1].SetInteger(mode);
  args[2].SetInteger(flags);
  VfsResult result;
  if (int status = CallForMount("OpenFile", mount, args, 3, &result.value)) return status;
  if (result.value.kind == kKindUndefined) return 20;
  auto* object = result.value.kind == kKindObject
                     ? dynamic_cast<DotNetCoreObject*>(result.value.object)
                     : nullptr;
  // A defined answer that is no managed object opens nothing.
  if (object == nullptr) return 20;
  // Until the stream exists the reference belongs to result, so a failed allocation still releases
  // the object on return.
  auto* file = new (std::nothrow) TZQVFSFile(object);
  if (file == nullptr) return 5;
  result.value.SetUndefined();  // the stream holds the object's reference now
  *out = file;
  return 0;
}

int DotNetVfsFileSystem::GetItemInfo(const ZqVfsMount& mount, const BmStr& path,
                                     BmFileInfo* info) {
  BmVariant arg;
  arg.SetString(path);
  VfsResult result;
  if (int status = CallForMount("GetItemInfo", mount, &arg, 1, &result.value)) return status;
  if (result.value.kind == kKindUndefined) return 4;
  return ReadVfsItemInfo(result.value.ToStr(), info);
}

int DotNetVfsFileSystem::ReadMappedDir(const ZqVfsMount& mount, const BmStr& path,
                                       OwnedStrArray* paths) {
  BmVariant arg;
  arg.SetString(path);
  VfsResult result;
  if (int status = CallForMount("ReadMappedDir", mount, &arg, 1, &result.value)) return status;
  if (result.value.kind == kKindUndefined) return 20;
  BmObject* array = result.value.kind == kKindObject ? result.value.object : nullptr;
  // A defined answer that is no array reads as an empty folder, not as an error.
  if (array == nullptr || !array->IsArray()) return 0;
  const uint64_t count = ListSize(array);
  for (uint64_t i = 0; i < count; ++i) {
    BmStr text;
    if (int status = ElementText(array, i, &text)) return status;
    if (int status = AppendStringCopy(paths, text)) return status;
  }
  return 0;
}

// Only whether the answer is defined matters here, not its value. A failed call reads as false, so
// the caller cannot see the error.
bool DotNetVfsFileSystem::DirExists(const ZqVfsMount& mount, const BmStr& path) {
  BmVariant arg;
  arg.SetString(path);
  VfsResult result;
  return CallForMount("DirExists", mount, &arg, 1, &result.value) == 0 &&
         result.value.kind != kKindUndefined;
}

bool DotNetVfsFileSystem::ItemExists(const ZqVfsMount& mount, const BmStr& path) {
  BmVariant arg;
  arg.SetString(path);
  VfsResult result;
  // The flag is taken from the low byte of the payload alone, as ReadDotNetValue does for a bool,
  // so the other bytes cannot turn false into true.
  return CallForMount("ItemExists", mount, &arg, 1, &result.value) == 0 &&
         result.value.kind != kKindUndefined && (result.value.integer & 0xFF) != 0;
}

int DotNetVfsFileSystem::CreateDir(const ZqVfsMount& mount, const BmStr& path) {
  return CallForPaths("CreateDir", mount, path, nullptr);
}

int DotNetVfsFileSystem::DeleteItem(const ZqVfsMount& mount, const BmStr& path) {
  return CallForPaths("DeleteItem", mount, path, nullptr);
}

int DotNetVfsFileSystem::CopyFile(const ZqVfsMount& mount, const BmStr& source,
                                  const BmStr& target) {
  return CallForPaths("CopyFile", mount, source, &target);
}

int DotNetVfsFileSystem::MoveItem(const ZqVfsMount& mount, const BmStr& source,
                                  const BmStr& target) {
  return CallForPaths("MoveItem", mount, source, &target);
}

// For example, "0|60|0|a.txt|12" is a file a.txt of 12 bytes, last written 60 seconds into 1970.
// Fields after the fifth are ignored, and info is untouched when 4 is returned. A number field
// that does not start with a digit, such as "-5", reads as 0.
int ReadVfsItemInfo(const BmStr& text, BmFileInfo* info) {
  const std::vector<std::string_view> fields =
      SplitFields(std::string_view(text.Text(), text.length));
  if (fields.size() < 5) return 4;
  // Dates as the disk's listing gives them, so that both layers compare.
  info->created = FileTimeToDateTime(static_cast<int64_t>(LeadingNumber(fields[0])));
  info->modified = FileTimeToDateTime(static_cast<int64_t>(LeadingNumber(fields[1])));
  info->isDirectory = fields[2] == "1";
  info->name = FieldText(fields[3]);
  info->size = LeadingNumber(fields[4]);
  return 0;
}

std::string DotNetVfsConfigPath() {
  const char* ini_path = GlobalSettings.GetValue("TARVO-INI-PATH");
  if (ini_path == nullptr) return "";
  const BmStr folder = GetParentDirOrEmpty(BmStr::FromText(ini_path));
  if (folder.length == 0) return "";
  const BmStr joined = JoinPathWithSeparator(folder, BmStr::FromText(kConfigName));
  return std::string(joined.Text(), joined.length);
}

int StartDotNetVfs() {
  DotNetCoreHost* host = GetDotNetCoreHost();
  if (host == nullptr) return 0;  // the stand-in's file system stays
  DotNetLoadedAssembly* assembly = nullptr;
  if (int status = host->GetAssembly(kVfsAssembly, &assembly)) return status;
  // Lives as long as the process: readers hold no reference.
  auto* vfs = new (std::nothrow) DotNetVfsFileSystem(assembly);
  // The constructor took its own reference, so this one goes back before the null check, which
  // covers a failed allocation as well.
  assembly->Release();
  if (vfs == nullptr) return 5;
  BmStr program_dir = GetAppDirectoryPath();
  // Trailing slashes are cut, so "/opt/app/" is passed as "/opt/app", while a bare "/" keeps its
  // one character.
  std::string dir(program_dir.Text(), program_dir.length);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (int status = vfs->Start(dir, DotNetVfsConfigPath(), IsGlobalSettingOn("DOTNETCORE-DEBUG-VFS"))) {
    delete vfs;
    return status;
  }
  SetVfsFileSystem(vfs);
  return 0;
}
