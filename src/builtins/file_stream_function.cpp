// FileStream: a file opened as a read-write stream, the open's disposition
// chosen by options.
#include "base/t_file.h"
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

}  // namespace

TARVO_BUILTIN(FileStreamFunction) {
  (void)atom;
  if (env->restricted != 0) return 21;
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
  TFile* stream = nullptr;
  if (int status = OpenWin32FileStream(path, &stream, kFileModeReadWrite, flags)) return status;
  result->SetObject(stream);
  return 0;
}
