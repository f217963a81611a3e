/*
 * Reads, writes, copies and moves file contents for scripts, whole or by byte range, and copies
 * between URLs. The functions share one order: the call check, then the arguments, with file paths
 * put to the path rule, and only then the disk or stream operation. A status other than 0 ends the
 * call at that step, so a refused path is not opened. Text variants differ from the data ones in
 * the decoding or writing helper they use.
 */
#include <cstring>
#include <utility>

#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "builtins/file_args.h"
#include "builtins/file_functions.h"
#include "builtins/script_values.h"
#include "host/sys_access.h"
#include "util/bm_url.h"
#include "util/file_access.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"

namespace {

// Offsets of a byte range: integers (a real truncated) or "Invalid
// argument #n".
int RangeArgs(JsArgList* args, int64_t* start, int64_t* end) {
  // Reads arguments 1 and 2 without a count test, so callers must have asked for at least three.
  // The message counts from one, and the conversion's status stays available as the inner error.
  if (int status = (*args)[1]->GetInt64(start)) {
    return RaiseErrorWithInner("Invalid argument #2", status);
  }
  if (int status = (*args)[2]->GetInt64(end))
    return RaiseErrorWithInner("Invalid argument #3", status);
  return 0;
}

int AnswerString(BmVariant* result, BmStr text) {
  SetStrResult(result, std::move(text));
  return 0;
}

}  // namespace

TARVO_BUILTIN(LoadFileDataFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  BmStr data;
  // Reads the bytes as they are; LoadFileText is the variant that decodes them.
  if (int status = ReadFileToString(path, &data)) return status;
  return AnswerString(result, std::move(data));
}

TARVO_BUILTIN(LoadFileDataRangeFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 3)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  int64_t start = 0;
  int64_t end = 0;
  if (int status = RangeArgs(args, &start, &end)) return status;
  // This comes before the sign test and before the file is opened: 5 to 5 or 9 to 4 gives an empty
  // string even for a missing file, while -1 to 3 is an error.
  if (start >= end) return AnswerString(result, BmStr());
  if (start < 0) return RaiseError("Invalid range");
  BmStr data;
  int status = ReadFileRange(path, static_cast<uint64_t>(start), static_cast<uint64_t>(end), &data);
  if (status == 7) status = 0;  // a range past the end holds no bytes
  if (status != 0) return status;
  return AnswerString(result, std::move(data));
}

TARVO_BUILTIN(PutFileDataFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  // The value is converted to text and written without the text-file handling of PutFileText.
  return WriteStringToFile(path, (*args)[1]->ToStr());
}

TARVO_BUILTIN(PutFileDataRangeFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 4)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  int64_t start = 0;
  int64_t end = 0;
  if (int status = RangeArgs(args, &start, &end)) return status;
  // Stricter than the load: 9 to 4 is an error here, not an empty answer. Equal offsets such as 5
  // to 5 still go on to the write.
  if (end < start) return RaiseError("Invalid range");
  if (start < 0) return RaiseError("Invalid range");
  if (int status = WriteFileRange(path, static_cast<uint64_t>(start), static_cast<uint64_t>(end),
                                  (*args)[3]->ToStr())) {
    return status;
  }
  // Success answers an empty string, where PutFileData leaves result alone.
  return AnswerString(result, BmStr());
}

TARVO_BUILTIN(LoadFileTextFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  BmStr text;
  if (int status = ReadFileToString(path, &text)) return status;
  // Decodes in place after the whole file has been read, so no character is split between reads.
  text.DecodeUnicodeText();
  return AnswerString(result, std::move(text));
}

TARVO_BUILTIN(PutFileTextFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  return WriteTextFile(path, (*args)[1]->ToStr());
}

// The destination comes first, the source second.
TARVO_BUILTIN(CopyUrlFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmUrl target;
  BmUrl source;
  if (int status = UrlArg(args, 0, position, &target)) return status;
  if (int status = UrlArg(args, 1, position, &source)) return status;
  // Both ends are checked before the source is loaded, so a forbidden target costs no read and
  // leaves nothing half done.
  if (int status = CheckFileUrl(source)) return status;
  if (int status = CheckFileUrl(target)) return status;
  TFile* stream = nullptr;
  if (int status = source.Load(UrlLoadOptions(), &stream)) return status;
  BmStr data;
  // The source is read to its end before the target is touched, so a failed read leaves the target
  // as it was. The status is kept aside until the stream has been closed.
  const int read = stream->ReadAllToStr(&data, false);
  (void)stream->Close();  // ends the stream and drops it; nothing was written
  if (read != 0) return read;
  auto* copy = new TReadBufFile(data.Text(), data.length);  // data outlives the put
  const int status = target.Put(copy);
  // Drops the reference that came with new, whether or not the put succeeded.
  copy->Release();
  return status;
}

// Both paths pass the path rule: a copy would otherwise read any file out
// of the allowed folders or overwrite one.
TARVO_BUILTIN(CopyFileFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr source;
  BmStr target;
  if (int status = AllowedPathArg(args, 0, &source)) return status;
  if (int status = AllowedPathArg(args, 1, &target)) return status;
  return CopyFileTo(source.Text(), target.Text());
}

TARVO_BUILTIN(MoveFileFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr source;
  BmStr target;
  // The source comes first here, the reverse of CopyUrl. It needs the path rule as much as the
  // target does, because a move takes the file away from its old place.
  if (int status = AllowedPathArg(args, 0, &source)) return status;
  if (int status = AllowedPathArg(args, 1, &target)) return status;
  return MoveFileTo(source.Text(), target.Text());
}

TARVO_BUILTIN(AddUrlMappingFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmUrl from;
  BmUrl to;
  // Relative texts are resolved against the calling script before the mapping is stored, so it
  // does not depend on who uses it later.
  if (int status = UrlArg(args, 0, position, &from)) return status;
  if (int status = UrlArg(args, 1, position, &to)) return status;
  return AddUrlMapping(from, to);
}
