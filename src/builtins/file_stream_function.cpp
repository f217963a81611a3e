// FileStream: a file opened as a read-write stream, the open's disposition
// chosen by options.
#include <sys/file.h>

#include <cerrno>
#include <new>

#include "base/t_cache_reader.h"
#include "base/t_cache_writer.h"
#include "base/t_file.h"
#include "base/t_win_file.h"
#include "base/thread_error.h"
#include "builtins/builtin_constructors.h"
#include "host/disk_files.h"
#include "host/sys_access.h"
#include "util/bm_url.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"
#include "util/option_list.h"

namespace {

struct OpenOption {
  const char* name;
  uint32_t flag;
};

// "Write" is accepted and changes nothing: the stream always reads and writes.
constexpr OpenOption kOpenOptions[] = {
    {"CreateNew", kFileCreate},    {"OpenExisting", kFileOpenExisting},
    {"Truncate", kFileTruncate},   {"AppendMode", kFileAppend},
    {"ReadCache", kFileReadCache}, {"WriteCache", kFileWriteCache},
};

int ReadOpenFlags(const BmVariant& options, uint32_t* flags) {
  NameValueList list;
  if (int status = ReadOptionList(options, &list)) return status;
  *flags = 0;
  for (const OpenOption& option : kOpenOptions) {
    const char* value = list.GetValue(option.name);
    if (value != nullptr && IsSwitchValueOn(value)) *flags |= option.flag;
  }
  return 0;
}

// An open stream holds the file's shared lock for as long as it lives, so
// that FileIsBusy (and any other process that asks for the file alone) sees
// it in use. A file another holder keeps alone opens without the lock.
void HoldSharedLock(TFile* stream) {
  auto* file = dynamic_cast<TWinFile*>(stream);
  if (file == nullptr) return;
  while (flock(file->fd(), LOCK_SH | LOCK_NB) != 0 && errno == EINTR) {
  }
}

}  // namespace

TARVO_BUILTIN(FileStreamFunction) {
  (void)env, (void)atom;
  if (args->count == 0) {
    (void)GetThreadError(3);
    return 3;
  }
  BmStr text = (*args)[0]->ToStr();
  BmStr path;
  if (int status = UrlOrPathToFilePath(text.Text(), BmUrl::FromAtom(position.source), &path)) {
    return status;
  }
  uint32_t flags = 0;
  if (args->count > 1) {
    if (int status = ReadOpenFlags(*(*args)[1], &flags)) return status;
  }
  // The same limit as every other file function while system access is
  // restricted.
  if (int status = CheckPathAllowed(path)) return status;
  // The file is opened bare, so that its descriptor takes the lock, and
  // the cache asked for goes in front of it afterwards.
  const uint32_t cache = flags & (kFileReadCache | kFileWriteCache);
  TFile* stream = nullptr;
  if (int status = OpenWin32FileStream(path, &stream, kFileModeReadWrite, flags & ~cache)) {
    return status;
  }
  HoldSharedLock(stream);
  if (cache != 0) {
    TFile* cached = (cache & kFileReadCache) != 0
                        ? static_cast<TFile*>(new (std::nothrow) TCacheReader(stream))
                        : new (std::nothrow) TCacheWriter(stream);
    stream->Release();  // the cache holds the file's only reference now
    if (cached == nullptr) return 5;
    stream = cached;
  }
  result->SetObject(stream);
  return 0;
}
