/*
 * Answers what scripts ask about files and folders: name parts, size, dates, existence, kind,
 * whether a file is in use, and what a folder holds. Most functions take the same path:
 * CheckFileCall first, then an argument reader that yields a file path, then the path rule, and
 * last a shared helper that fills the result. A nonzero status from one of these steps ends the
 * call there and is returned unchanged.
 */
#include <string>

#include "base/thread_error.h"
#include "builtins/array_walk.h"
#include "builtins/file_args.h"
#include "builtins/file_functions.h"
#include "builtins/script_values.h"
#include "host/sys_access.h"
#include "platform/exclusive_file_open.h"
#include "util/bm_file_info.h"
#include "util/bm_url.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// Tells AnswerInfo which field to return, so that the size and date functions share one lookup and
// its failures.
enum class FileField { kSize, kCreated, kModified };

// One field of the item's information; a folder has no size.
int AnswerInfo(const BmStr& path, FileField field, BmVariant* result) {
  BmFileInfo info;
  if (int status = GetFileInfo(path, &info)) return status;
  switch (field) {
    case FileField::kSize:
      if (info.isDirectory) return RaiseError("Url is a directory");
      result->SetInteger(static_cast<int64_t>(info.size));
      return 0;
    case FileField::kCreated:
      result->SetDate(info.created);
      return 0;
    case FileField::kModified:
      result->SetDate(info.modified);
      return 0;
  }
  // Reached only with a value outside the enum, since each enumerator returns above.
  return 3;
}

// Returns status 0 for false as well: a negative answer is a successful call, not an error.
int AnswerBool(BmVariant* result, bool value) {
  result->SetBool(value);
  return 0;
}

// Lists one folder level: each entry's full path goes through make_text.
template <typename MakeText>
int ListDirectory(const BmStr& path, BmVariant* result, MakeText make_text) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, path)) return status;
  ResultArray entries;
  if (int status = entries.Create()) return status;
  BmStr entry;
  BmFileInfo info;
  int status = 0;
  // ReadNext gives 0 for an entry and 4 at the end of the listing. Any other status is a failure,
  // and the entries gathered so far are then dropped, so a partial listing never passes for a
  // whole one.
  while ((status = listing.ReadNext(&entry, &info)) == 0) {
    BmVariant text;
    text.SetString(make_text(entry));
    if (int taken = entries.Take(&text)) return taken;
  }
  if (status != 4) return status;
  return entries.Answer(result);
}

}  // namespace

// Takes the text after the last slash of the URL's path: "/docs/a.txt" gives "a.txt", "/docs/"
// gives an empty string, and a path without a slash comes back whole.
TARVO_BUILTIN(UrlFileNameFunction) {
  (void)atom, (void)env;
  if (args->count == 0) return 16;
  BmUrl url;
  if (int status = UrlArg(args, 0, position, &url)) return status;
  const std::string path(url.path.Text(), url.path.length);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  SetStrResult(result, BmStr::FromText(name.c_str()));
  return 0;
}

TARVO_BUILTIN(FileNameFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr name;
  if (int status = GetFileName(PathArg(args, 0), &name)) return status;
  SetStrResult(result, name);
  return 0;
}

TARVO_BUILTIN(ParentDirectoryFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  SetStrResult(result, GetParentDirOrEmpty(PathArg(args, 0)));
  return 0;
}

TARVO_BUILTIN(UrlFileSizeFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlPathArg(args, 0, position, &path)) return status;
  return AnswerInfo(path, FileField::kSize, result);
}

TARVO_BUILTIN(FileSizeFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  return AnswerInfo(path, FileField::kSize, result);
}

// Does not look at env, so the argument count is tested here instead of by CheckFileCall.
// CheckedUrlPathArg has to stay ahead of AnswerInfo, which goes straight to the file's
// information.
TARVO_BUILTIN(UrlModDateFunction) {
  (void)atom, (void)env;
  if (args->count == 0) return 16;
  BmStr path;
  // A date tells whether the file exists: the path rule applies.
  if (int status = CheckedUrlPathArg(args, 0, position, &path)) return status;
  return AnswerInfo(path, FileField::kModified, result);
}

TARVO_BUILTIN(GetFileCreationDateFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlOrPathArg(args, 0, position, &path)) return status;
  // UrlOrPathArg accepts either form and leaves the path rule to its caller, so this check must
  // stand between it and the lookup.
  if (int status = CheckPathAllowed(path)) return status;
  return AnswerInfo(path, FileField::kCreated, result);
}

TARVO_BUILTIN(GetFileModDateFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlOrPathArg(args, 0, position, &path)) return status;
  if (int status = CheckPathAllowed(path)) return status;
  return AnswerInfo(path, FileField::kModified, result);
}

TARVO_BUILTIN(FileExistsFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlOrPathArg(args, 0, position, &path)) return status;
  // Whether a file exists is news of it: the path rule applies, as to dates.
  if (int status = CheckPathAllowed(path)) return status;
  return AnswerBool(result, PathExists(path.Text()));
}

TARVO_BUILTIN(FilePathExistsFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  const BmStr path = PathArg(args, 0);
  // A path the rule refuses ends in an error status, not in false, so a script can tell "not
  // allowed" from "not there".
  if (int status = CheckPathAllowed(path)) return status;
  return AnswerBool(result, PathExists(path.Text()));
}

// Judged by the first character alone, without asking the disk: "/a" is absolute, "a/b" is not.
// The length test makes an empty path answer false.
TARVO_BUILTIN(IsAbsoluteFilePathFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  const BmStr path = PathArg(args, 0);
  return AnswerBool(result, path.length > 0 && path.Text()[0] == '/');
}

// Busy when the exclusive lock cannot be had, and also when the path cannot
// be opened at all (missing, a folder): nothing could use it as a file now.
TARVO_BUILTIN(FileIsBusyFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlOrPathArg(args, 0, position, &path)) return status;
  return AnswerBool(result,
                    platform::ProbeExclusiveOpen(std::string(path.Text(), path.length)) != 0);
}

TARVO_BUILTIN(PathIsDirectoryFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  return AnswerBool(result, IsDirectoryPath(path.Text()));
}

TARVO_BUILTIN(IsDirectoryFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = UrlOrPathArg(args, 0, position, &path)) return status;
  if (int status = CheckPathAllowed(path)) return status;
  return AnswerBool(result, IsDirectoryPath(path.Text()));
}

TARVO_BUILTIN(ReadDirectoryFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  // The whole URL is kept, not just its file path, because its scheme is needed below to write the
  // entries back as URLs.
  BmUrl url;
  if (int status = UrlArg(args, 0, position, &url)) return status;
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  if (int status = CheckPathAllowed(path)) return status;
  // Without a scheme in the argument, the entries are written as file URLs.
  const BmStr scheme = url.scheme.length > 0 ? url.scheme : BmStr::FromText("file");
  return ListDirectory(path, result, [&](const BmStr& entry) {
    BmUrl entry_url;
    // An entry the scheme cannot write as a URL keeps its place, empty.
    if (FilePathToUrlByScheme(entry.Text(), scheme.Text(), &entry_url) != 0) return BmStr();
    return entry_url.ToText();
  });
}

// Lists the same way as ReadDirectoryFunction, but hands the entries back as full file paths, so
// no entry can turn out empty for want of a URL form.
TARVO_BUILTIN(ReadDirectoryByPathFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedPathArg(args, 0, &path)) return status;
  return ListDirectory(path, result, [](const BmStr& entry) { return entry; });
}
