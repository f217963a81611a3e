#include "util/file_access.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "platform/random_bytes.h"
#include "util/dir_enumeration.h"
#include "util/disk_services.h"
#include "util/zq_global_mapping_file_system.h"
#include "util/zq_vfs_file_system.h"

namespace {

constexpr uint32_t kReadFlags = kFileOpenExisting;
constexpr uint32_t kWriteFlags = kFileCreate | kFileOpenExisting;

// The layer that serves a path: a mount (with its file system), or the
// disk when mount is null. path is the path after redirections.
struct Route {
  ZqVFSFileSystem* vfs = nullptr;
  const ZqVfsMount* mount = nullptr;
  BmStr path;
};

bool SamePath(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

// Finds the layer for path; with follow_mapping, a mapped path is replaced
// by its target until a mount claims it, it has no mapping or it maps to
// itself.
int FindRoute(const BmStr& path, bool follow_mapping, Route* route) {
  ZqVFSFileSystem* vfs = GetVfsFileSystem();
  ZQGlobalMappingFileSystem* table = follow_mapping ? GetGlobalMappingFileSystem() : nullptr;
  route->path = path;
  for (int hops = 0;; ++hops) {
    route->mount = vfs != nullptr ? vfs->FindMapping(route->path) : nullptr;
    if (route->mount != nullptr) {
      route->vfs = vfs;
      return 0;
    }
    if (table == nullptr) return 0;
    BmStr target;
    bool found = false;
    if (int status = table->FindTarget(route->path, &target, &found)) return status;
    if (!found || SamePath(target, route->path)) return 0;
    if (hops == kMaxMappingHops) {
      int status = RaiseError("Too many global file mapping redirections");
      return AddErrorParamText(status, "FilePath", path.Text());
    }
    route->path = std::move(target);
  }
}

// Reads until n bytes are in buffer or the stream ends; *done counts them.
int ReadFully(TFile* stream, uint8_t* buffer, uint64_t n, uint64_t* done) {
  *done = 0;
  while (*done < n) {
    uint64_t count = 0;
    int status = stream->Read(buffer + *done, n - *done, &count);
    if (status == 7) return 0;
    if (status != 0) return status;
    *done += count;
  }
  return 0;
}

// Opens the file for reading, asks its size and lets fill read into a
// buffer of that size; the stream is closed on every path.
template <typename Fill>
int ReadWholeFile(const BmStr& path, Fill fill) {
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeRead, kReadFlags)) return status;
  uint64_t size = 0;
  int status = stream->GetStreamSize(&size);
  if (status == 0) status = fill(stream, size);
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status;
}

// Replaces the file's contents by head followed by body.
int WriteWholeFile(const BmStr& path, const void* head, uint64_t head_length, const void* body,
                   uint64_t body_length) {
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeReadWrite, kWriteFlags)) return status;
  uint64_t written = 0;
  int status = 0;
  for (auto [bytes, n] : {std::pair{head, head_length}, std::pair{body, body_length}}) {
    if (status != 0 || n == 0) continue;
    uint64_t count = 0;
    status = stream->Write(bytes, n, &count);
    written += count;
  }
  stream->status = status;
  // A longer old file must not keep its tail behind the new contents.
  if (status == 0) status = stream->SetSize(written);
  if (status == 0) return stream->Close();
  (void)stream->Close();  // the first failure is the one reported
  return status;
}

constexpr char kTempSuffix[] = ".tmp";
constexpr uint64_t kTempHexDigits = 16;
// Enough for a clash of random names never to surface.
constexpr int kTempNameTries = 4;
// Deeper trees are not the writer's.
constexpr int kMaxStaleScanDepth = 32;

// The time the library was loaded: earlier temporary files are stale.
const time_t kLoadTime = time(nullptr);

BmStr TempNameFor(const BmStr& path) {
  uint64_t random = 0;
  if (platform::GetRandomBytes(&random, sizeof random) != 0) {
    random = static_cast<uint64_t>(clock()) ^ reinterpret_cast<uintptr_t>(&random);
  }
  return StrConcat(StrConcat(path, BmStr::FromText(".")),
                   StrConcat(FormatHex64(random), BmStr::FromText(kTempSuffix)));
}

// Renames the written temporary over the target on the layer that serves
// the target.
int ReplaceWithTemp(const BmStr& temp, const BmStr& path) {
  Route route;
  if (int status = FindRoute(path, false, &route)) return status;
  if (route.mount == nullptr) return ReplaceDiskFile(temp, path);
  // The hosted file system moves without replacing; it answers for its
  // own durability.
  int status = route.vfs->MoveItem(*route.mount, temp, path);
  if (status == 9 && route.vfs->DeleteItem(*route.mount, path) == 0) {
    status = route.vfs->MoveItem(*route.mount, temp, path);
  }
  return status;
}

int WriteAndSync(TFile* stream, FileFill fill, void* context) {
  int status = fill(context, stream);
  if (status == 0) status = stream->FlushOutput();
  stream->status = status;
  if (status == 0) return stream->Close();
  (void)stream->Close();  // the first failure is the one reported
  return status;
}

struct BytesFill {
  const void* data;
  uint64_t size;
};

int FillFromBytes(void* context, TFile* out) {
  const auto* bytes = static_cast<const BytesFill*>(context);
  if (bytes->size == 0) return 0;
  uint64_t count = 0;
  return out->Write(bytes->data, bytes->size, &count);
}

int FillFromStream(void* context, TFile* out) {
  return static_cast<TFile*>(context)->ReadAllTo(out);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The temporary files this process is writing now: never stale.
struct InFlight {
  std::mutex lock;
  std::set<std::string> paths;
};

InFlight& InFlightTemps() {
  static InFlight* in_flight = new InFlight;  // used until the process ends
  return *in_flight;
}

// Marks a temporary file as written by this process while it lives.
class InFlightMark {
 public:
  explicit InFlightMark(const BmStr& path) : path_(path.Text(), path.length) {
    std::lock_guard<std::mutex> hold(InFlightTemps().lock);
    InFlightTemps().paths.insert(path_);
  }
  ~InFlightMark() {
    std::lock_guard<std::mutex> hold(InFlightTemps().lock);
    InFlightTemps().paths.erase(path_);
  }
  InFlightMark(const InFlightMark&) = delete;
  InFlightMark& operator=(const InFlightMark&) = delete;

 private:
  std::string path_;
};

bool IsInFlight(const BmStr& path) {
  std::lock_guard<std::mutex> hold(InFlightTemps().lock);
  return InFlightTemps().paths.count(std::string(path.Text(), path.length)) != 0;
}

// Times have whole seconds: a file of the second the process started in
// counts as older, the process's own writes are told apart by IsInFlight.
bool IsNotNewerThanLoad(const DateTime& modified) {
  struct tm fields;
  if (gmtime_r(&kLoadTime, &fields) == nullptr) return false;
  const DateTime load = DateTime::Make(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                       fields.tm_hour, fields.tm_min, fields.tm_sec);
  return CompareDateTimeFields(modified, load) <= 0;
}

void RemoveStaleIn(const BmStr& folder, int depth, uint64_t* removed) {
  DirEnumeration listing;
  if (OpenDirEnumeration(&listing, folder) != 0) return;
  for (;;) {
    BmStr full_path;
    BmFileInfo info;
    if (listing.ReadNext(&full_path, &info) != 0) return;
    if (info.isDirectory) {
      if (depth < kMaxStaleScanDepth && !IsDiskSymbolicLink(full_path)) {
        RemoveStaleIn(full_path, depth + 1, removed);
      }
      continue;
    }
    if (!IsAtomicTempName(info.name) || !IsNotNewerThanLoad(info.modified) ||
        IsInFlight(full_path)) {
      continue;
    }
    if (RemoveFile(full_path.Text()) == 0) ++*removed;
  }
}

}  // namespace

int ReplaceFileAtomically(const BmStr& path, FileFill fill, void* context) {
  for (int attempt = 0;; ++attempt) {
    const BmStr temp = TempNameFor(path);
    const InFlightMark mark(temp);
    TFile* stream = nullptr;
    int status = OpenFileStream(temp, &stream, kFileModeReadWrite, kFileCreate);
    if (status == 9 && attempt + 1 < kTempNameTries) continue;
    if (status != 0) return status;
    status = WriteAndSync(stream, fill, context);
    if (status == 0) status = ReplaceWithTemp(temp, path);
    if (status != 0) (void)RemoveFile(temp.Text());  // a partial temporary is worthless
    return status;
  }
}

int ReplaceFileFromStream(const BmStr& path, TFile* source) {
  return ReplaceFileAtomically(path, &FillFromStream, source);
}

int ReplaceFileWithBlock(const BmStr& path, const BmBlock& block) {
  BytesFill bytes{block.data, block.size};
  return ReplaceFileAtomically(path, &FillFromBytes, &bytes);
}

int ReplaceFileWithString(const BmStr& path, const BmStr& text) {
  BytesFill bytes{text.data, text.length};
  return ReplaceFileAtomically(path, &FillFromBytes, &bytes);
}

bool IsAtomicTempName(const BmStr& name) {
  const uint64_t suffix = sizeof kTempSuffix - 1;
  if (name.length < kTempHexDigits + suffix + 2 || !name.EndsWith(kTempSuffix)) return false;
  const char* hex = name.Text() + name.length - suffix - kTempHexDigits;
  if (hex[-1] != '.') return false;
  for (uint64_t i = 0; i < kTempHexDigits; ++i) {
    if (!IsHexDigit(hex[i])) return false;
  }
  return true;
}

void RemoveStaleTempFiles(const BmStr& folder, uint64_t* removed) {
  *removed = 0;
  RemoveStaleIn(folder, 0, removed);
}

int AppendToFile(const BmStr& path, const BmStr& header, const char* bytes, uint64_t n) {
  // Decided before the open, which creates the file.
  const bool is_new = header.length != 0 && !PathExists(path.Text());
  BmStr line;
  const char* data = bytes;
  uint64_t length = n;
  if (is_new) {
    if (int status = line.SetLength(header.length + n)) return status;
    memcpy(line.data, header.Text(), header.length);
    if (n != 0) memcpy(line.data + header.length, bytes, n);
    data = line.Text();
    length = line.length;
  }
  TFile* stream = nullptr;
  if (int status =
          OpenFileStream(path, &stream, kFileModeReadWrite,
                         kFileCreate | kFileOpenExisting | kFileAppend | kFileNotIndexed)) {
    return status;
  }
  uint64_t count = 0;
  const int status = length == 0 ? 0 : stream->Write(data, length, &count);
  stream->status = status;
  if (status == 0) return stream->Close();
  (void)stream->Close();  // the failed write is the one reported
  return status;
}

int OpenFileStream(const BmStr& path, TFile** out, int mode, uint32_t flags) {
  *out = nullptr;
  Route route;
  if (int status = FindRoute(path, mode == kFileModeRead, &route)) return status;
  if (route.mount != nullptr)
    return route.vfs->OpenFile(*route.mount, route.path, out, mode, flags);
  return OpenDiskFile(route.path, out, mode, flags);
}

int ReadFileToBlock(const BmStr& path, BmBlock* block) {
  return ReadWholeFile(path, [block](TFile* stream, uint64_t size) {
    if (int status = block->SetSize(size)) return status;
    uint64_t done = 0;
    int status = ReadFully(stream, block->data, size, &done);
    block->size = done;
    return status;
  });
}

int ReadFileToString(const BmStr& path, BmStr* text) {
  return ReadWholeFile(path, [text](TFile* stream, uint64_t size) {
    if (int status = text->SetLength(size)) return status;
    uint64_t done = 0;
    int status = ReadFully(stream, reinterpret_cast<uint8_t*>(text->data), size, &done);
    (void)text->SetLength(done);  // shrinking cannot fail
    return status;
  });
}

int CopyFileToBlock(const BmStr& path, BmBlock* block) {
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeRead, kReadFlags)) return status;
  int status = stream->ReadAllTo(block);
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status;
}

int ReadFileRange(const BmStr& path, uint64_t start, uint64_t end, BmStr* text) {
  if (start >= end) {
    text->Free();
    return 0;
  }
  if (end - start > 0xFFFFFFFEu) return RaiseError("Range is too big");
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeRead, kReadFlags)) return status;
  uint64_t n = end - start;
  uint64_t size = 0;
  // No buffer larger than the file: a range far past the end costs nothing.
  if (stream->GetStreamSize(&size) == 0)
    n = size > start ? (n < size - start ? n : size - start) : 0;
  int status = start > static_cast<uint64_t>(INT64_MAX)
                   ? 7
                   : stream->SetIOPos(static_cast<int64_t>(start), 0);
  if (status == 0) status = text->SetLength(n);
  uint64_t done = 0;
  if (status == 0) status = ReadFully(stream, reinterpret_cast<uint8_t*>(text->data), n, &done);
  if (status == 0 && done == 0) status = 7;
  if (status == 0) {
    (void)text->SetLength(done);  // shrinking cannot fail
  } else {
    text->Free();
  }
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status;
}

int WriteBlockToFile(const BmStr& path, const BmBlock& block) {
  return WriteWholeFile(path, nullptr, 0, block.data, block.size);
}

int WriteStringToFile(const BmStr& path, const BmStr& text) {
  return WriteWholeFile(path, nullptr, 0, text.data, text.length);
}

int WriteFileRange(const BmStr& path, uint64_t start, uint64_t end, const BmStr& data) {
  if (end < start) return RaiseError("Invalid range");
  if (end - start >= 0xFFFFFFFFu) return RaiseError("Range is too big");
  if (data.length != end - start) return RaiseError("Range length mismatch");
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeReadWrite, kWriteFlags)) return status;
  int status = start > static_cast<uint64_t>(INT64_MAX)
                   ? 3
                   : stream->SetIOPos(static_cast<int64_t>(start), 0);
  if (status == 0 && data.length > 0) {
    uint64_t count = 0;
    status = stream->Write(data.data, data.length, &count);
    stream->status = status;
  }
  if (status == 0) return stream->Close();
  (void)stream->Close();  // the first failure is the one reported
  return status;
}

int WriteTextFile(const BmStr& path, const BmStr& text) {
  static constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  bool has_mark = text.length >= 3 && memcmp(text.data, kByteOrderMark, 3) == 0;
  if (Utf8Mode && !has_mark) {
    return WriteWholeFile(path, kByteOrderMark, 3, text.data, text.length);
  }
  return WriteStringToFile(path, text);
}

bool IsDirectoryPath(const char* path) {
  BmStr text = BmStr::FromText(path);
  Route route;
  if (FindRoute(text, false, &route) != 0) return false;
  if (route.mount != nullptr) return route.vfs->DirExists(*route.mount, text);
  return IsDiskDirectory(text);
}

int GetFileInfo(const BmStr& path, BmFileInfo* info) {
  Route route;
  if (int status = FindRoute(path, true, &route)) return status;
  if (route.mount != nullptr) return route.vfs->GetItemInfo(*route.mount, route.path, info);
  return GetDiskFileInfo(route.path, info);
}

bool PathExists(const char* path) {
  Route route;
  if (FindRoute(BmStr::FromText(path), true, &route) != 0) return false;
  if (route.mount != nullptr) return route.vfs->ItemExists(*route.mount, route.path);
  BmFileInfo info;
  int status = GetDiskFileInfo(route.path, &info);
  return status == 0 || status == 19;
}

int MakeDirectory(const char* path) {
  BmStr text = BmStr::FromText(path);
  Route route;
  if (int status = FindRoute(text, false, &route)) return status;
  if (route.mount != nullptr) return route.vfs->CreateDir(*route.mount, text);
  return CreateDiskDirectory(text);
}

int MoveFileTo(const char* source, const char* target) {
  BmStr from = BmStr::FromText(source);
  BmStr to = BmStr::FromText(target);
  Route route;
  if (int status = FindRoute(from, false, &route)) return status;
  if (route.mount != nullptr) return route.vfs->MoveItem(*route.mount, from, to);
  return MoveFileTree(from, to);
}

int CopyFileTo(const char* source, const char* target) {
  BmStr from = BmStr::FromText(source);
  BmStr to = BmStr::FromText(target);
  Route route;
  if (int status = FindRoute(from, false, &route)) return status;
  if (route.mount != nullptr) return route.vfs->CopyFile(*route.mount, from, to);
  return CopyFileTree(from, to);
}

int RemoveFile(const char* path) {
  BmStr text = BmStr::FromText(path);
  Route route;
  if (int status = FindRoute(text, false, &route)) return status;
  if (route.mount != nullptr) return route.vfs->DeleteItem(*route.mount, text);
  return DeleteFileTree(text);
}
