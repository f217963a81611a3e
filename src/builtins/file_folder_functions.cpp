/*
 * Creates, deletes, links and archives files and folders for scripts, and answers temporary,
 * application and user folder paths. The functions that change a named item first check the call,
 * then turn the argument into a path and put it to the path rule, and then call a host or utility
 * helper, whose status they return. Archive names take a longer way: they are collected into a
 * list, rewritten there as full paths and checked one by one before the archive is created. The
 * functions that only answer a path share AnswerText.
 */
#include "builtins/file_folder_functions.h"

#include <cstring>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/owned_str_array.h"
#include "base/thread_error.h"
#include "builtins/array_walk.h"
#include "builtins/file_args.h"
#include "builtins/script_values.h"
#include "host/command_line.h"
#include "host/disk_files.h"
#include "host/session_items.h"
#include "host/shell_folders.h"
#include "host/shell_link.h"
#include "host/sys_access.h"
#include "host/zip_archive.h"
#include "platform/user_folders.h"
#include "util/bm_file_info.h"
#include "util/bm_url.h"
#include "util/dir_enumeration.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/name_value_list.h"
#include "util/option_list.h"
#include "util/temp_file_name.h"

namespace {

// A URL or path argument that must pass the path rule.
int AllowedUrlOrPath(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmStr* path) {
  if (int status = UrlOrPathArg(args, index, caller, path)) return status;
  return CheckPathAllowed(*path);
}

// "std-users-access" of the options argument: absent or empty false,
// "full" true, any other value 3.
int ReadUsersAccess(JsArgList* args, bool* grant) {
  *grant = false;
  if (args->count < 2) return 0;
  const BmStr text = (*args)[1]->ToStr();
  NameValueList options;
  if (int status =
          options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', false, false)) {
    return status;
  }
  // The option text is a list of name=value pairs split at ';', so "std-users-access=full" grants
  // access. The comparison is exact: "Full" gives 3.
  const char* value = options.GetValue("std-users-access");
  if (value == nullptr || *value == 0) return 0;
  if (std::strcmp(value, "full") != 0) return 3;
  *grant = true;
  return 0;
}

int AnswerText(BmVariant* result, BmStr text) {
  SetStrResult(result, std::move(text));
  return 0;
}

// A temporary name as a "file" URL; nothing is created.
int TempFileUrl(JsArgList* args, BmStr* path, BmStr* url) {
  // The first argument is an optional suffix. Both forms of the name are handed back, because
  // scripts get the URL while session cleanup needs the path.
  const BmStr suffix = args->count > 0 ? (*args)[0]->ToStr() : BmStr();
  if (int status = MakeTempFileName(path, suffix.Text())) return status;
  *url = FilePathToFileUrl(path->Text()).ToText();
  return 0;
}

// An empty path counts as relative.
bool IsAbsolute(const BmStr& path) { return path.length > 0 && IsPathSeparator(path.Text()[0]); }

// The names of ZipCreate: an array's elements, or one text.
int ZipNames(const BmVariant& value, OwnedStrArray* names) {
  // Whatever is not a script array, another object included, is taken as one name by its text.
  if (value.kind != kKindObject || value.object == nullptr || !value.object->IsClass("JsArray")) {
    return AppendStringCopy(names, value.ToStr());
  }
  ArrayWalk walk;
  if (int status = walk.Start(value.object)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    const int status = AppendStringCopy(names, element.ToStr());
    // The element is dropped before the status is tested, so a failed append does not leak it.
    DropValue(&element);
    if (status != 0) return status;
  }
  // The loop ends the same way at the last element and on a failed read; only this query tells
  // them apart, and without it a broken walk would pass as a shorter list.
  if (int failed = walk.failure()) return failed;
  return 0;
}

// Every name that reaches the disk by itself passes the path rule: with a
// base folder the absolute ones (relative ones stay below the base, which
// passed); without one each name is mapped to its path first.
int CheckZipNames(OwnedStrArray* names, const BmStr& base_dir, const JsSourcePos& caller) {
  for (uint64_t i = 0; i < names->count; ++i) {
    // A reference into the list: the names are rewritten in place, and the archive step receives
    // the paths that were checked.
    BmStr& name = *names->data[i];
    if (base_dir.length == 0) {
      // UrlOrPathArg reads from an argument list, so the name is wrapped in a list of one.
      JsArgList one;
      BmVariant text;
      text.SetString(name);
      if (int status = AppendVariantCopy(&one, text)) return status;
      const int status = UrlOrPathArg(&one, 0, caller, &name);
      // Freed before the status test, so that a failed mapping does not leak the list.
      FreeVariantArray(&one);
      if (status != 0) return status;
    }
    // A relative name may climb out of the base folder ("..") or pass
    // through a link, so the rule sees the joined path, as it will be read.
    if (base_dir.length != 0 && !IsAbsolute(name)) {
      // With the base "/data", the name "a/b.txt" becomes "/data/a/b.txt", while "/srv/c.txt"
      // stays as it is and is checked on its own.
      name = JoinPath(base_dir, name);  // the archive names it relative to the base again
    }
    if (int status = CheckPathAllowed(name)) return status;
  }
  return 0;
}

}  // namespace

TARVO_BUILTIN(SetFileAccessFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedUrlOrPath(args, 0, position, &path)) return status;
  bool grant = false;
  if (int status = ReadUsersAccess(args, &grant)) return status;
  return GrantUsersFileAccess(path);
}

TARVO_BUILTIN(CreateDirectoryFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedUrlOrPath(args, 0, position, &path)) return status;
  bool grant = false;
  // The options are read before the disk is touched, so a bad value creates no folder.
  if (int status = ReadUsersAccess(args, &grant)) return status;
  return CreateDirectoryWithUsersAccess(path, grant);
}

TARVO_BUILTIN(ObtainDirectoryFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedUrlOrPath(args, 0, position, &path)) return status;
  bool chain = false;
  if (args->count > 1) {
    if (int status = (*args)[1]->ToBool(&chain)) return status;
  }
  // With a true second argument the missing parent folders are made as well. Otherwise one level
  // is made, and a folder that already exists counts as success.
  if (chain) return MakeDirectoryChain(path);
  return IsDirectoryPath(path.Text()) ? 0 : MakeDirectory(path.Text());
}

TARVO_BUILTIN(CreateShellLinkFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 4)) return status;
  BmStr link;
  if (int status = UrlOrPathArg(args, 0, position, &link)) return status;
  const std::string text(link.Text(), link.length);
  // The size test keeps the pointer from starting before the text. The ending is compared without
  // case: "tool" becomes "tool.lnk", while "tool.LNK" is kept.
  if (text.size() < 4 || strcasecmp(text.c_str() + text.size() - 4, ".lnk") != 0) {
    link = BmStr::FromText((text + ".lnk").c_str());
  }
  // Checked after the ending is added, so the rule judges the name that will be written.
  if (int status = CheckPathAllowed(link)) return status;
  BmStr target;
  if (int status = UrlOrPathArg(args, 1, position, &target)) return status;
  return CreateShellLinkFile(link, target, (*args)[2]->ToStr(), (*args)[3]->ToStr());
}

TARVO_BUILTIN(DeleteUrlFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmUrl url;
  if (int status = UrlArg(args, 0, position, &url)) return status;
  if (url.scheme.length == 4 && std::memcmp(url.scheme.Text(), "file", 4) == 0) {
    BmStr path;
    if (int status = url.ToFilePath(&path)) return status;
    if (int status = CheckPathAllowed(path)) return status;
  }
  // A put without a stream is the deletion, and it is left to the URL's scheme; only "file" URLs
  // meet the path rule above.
  return url.Put(nullptr);
}

TARVO_BUILTIN(DeleteFileFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedUrlOrPath(args, 0, position, &path)) return status;
  // Only an empty folder goes here; DeleteDirectory takes a whole tree.
  if (IsDirectoryPath(path.Text())) {
    DirEnumeration listing;
    BmStr entry;
    BmFileInfo info;
    // One entry is enough to refuse. If the folder cannot be listed, the call goes on to
    // RemoveFile and returns its status.
    if (OpenDirEnumeration(&listing, path) == 0 && listing.ReadNext(&entry, &info) == 0) {
      const int status = RaiseError("The directory is not empty.");
      // The path is attached to the raised error, so its reader learns which folder was meant.
      return AddErrorParamText(status, "FilePath", path.Text());
    }
  }
  return RemoveFile(path.Text());
}

TARVO_BUILTIN(DeleteDirectoryFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = AllowedUrlOrPath(args, 0, position, &path)) return status;
  // Takes the folder with everything in it, unlike DeleteFile, so the path rule just above is the
  // last check before the contents go.
  return DeleteDirectoryTree(path);
}

TARVO_BUILTIN(ObtainTempFileFunction) {
  (void)atom, (void)position;
  // Zero required arguments: only the restriction is tested, as the suffix may be left out.
  if (int status = CheckFileCall(args, env, 0)) return status;
  BmStr path;
  BmStr url;
  if (int status = TempFileUrl(args, &path, &url)) return status;
  return AnswerText(result, url);
}

TARVO_BUILTIN(ObtainSessionTempFileFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 0)) return status;
  BmStr path;
  BmStr url;
  if (int status = TempFileUrl(args, &path, &url)) return status;
  (void)RegisterSessionTempItem(path);  // an unrecorded item only outlives the run
  return AnswerText(result, url);
}

TARVO_BUILTIN(ObtainTempDirectoryPathFunction) {
  (void)env, (void)atom, (void)position, (void)args;
  BmStr path;
  if (int status = MakeTempFileName(&path, "")) return status;
  // Unlike the temporary file functions, this one creates the item and answers a plain path, not a
  // URL.
  if (!IsDirectoryPath(path.Text())) {
    if (int status = MakeDirectory(path.Text())) return status;
  }
  return AnswerText(result, path);
}

TARVO_BUILTIN(ZipCreateFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr zip_path;
  if (int status = AllowedUrlOrPath(args, 0, position, &zip_path)) return status;
  BmStr base_dir;
  if (args->count > 2) {
    NameValueList options;
    if (int status = ReadOptionList(*(*args)[2], &options)) return status;
    // BaseDir is taken as a path just as written, without the URL mapping that the archive's own
    // path goes through.
    if (const char* value = options.GetValue("BaseDir")) base_dir = BmStr::FromText(value);
    if (base_dir.length > 0) {
      if (int status = CheckPathAllowed(base_dir)) return status;
    }
  }
  OwnedStrArray names;
  if (int status = ZipNames(*(*args)[1], &names)) return status;
  // Must come before the archive is created: this call both checks the names and turns them into
  // full paths.
  if (int status = CheckZipNames(&names, base_dir, position)) return status;
  return CreateZipViaDotNet(zip_path, std::move(names), base_dir);
}

TARVO_BUILTIN(ZipExtractFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr zip_path;
  BmStr target;
  if (int status = AllowedUrlOrPath(args, 0, position, &zip_path)) return status;
  // Both ends need the rule, since one is read and the other is written to.
  if (int status = AllowedUrlOrPath(args, 1, position, &target)) return status;
  return ExtractZipViaDotNet(zip_path, target);
}

// Registered for scripts that test for it; compression itself is not
// offered, and the call says so with status 1.
TARVO_BUILTIN(GZipCompressFunction) {
  (void)atom, (void)position, (void)result;
  // A restricted caller still gets 21 and a call without arguments 16, so status 1 means the call
  // itself was in order.
  if (int status = CheckFileCall(args, env, 1)) return status;
  (void)(*args)[0]->ToStr();
  return 1;
}

TARVO_BUILTIN(FilePathFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 2)) return status;
  // Only joins two texts into an answer; the path rule applies later, when the result is given to
  // a function that opens it.
  return AnswerText(result, JoinPathToBase((*args)[0]->ToStr(), (*args)[1]->ToStr()));
}

TARVO_BUILTIN(AppDirectoryPathFunction) {
  (void)env, (void)atom, (void)position, (void)args;
  return AnswerText(result, GetAppDirectoryPath());
}

TARVO_BUILTIN(GetCommandLineArgsFunction) {
  (void)env, (void)atom, (void)position, (void)args;
  OwnedStrArray words;
  // An empty command line skips the split and answers an empty array.
  if (ProcessCommandLine().length > 0) ProcessCommandLine().SplitQuotedList(&words);
  ResultArray list;
  if (int status = list.Create()) return status;
  for (uint64_t i = 0; i < words.count; ++i) {
    BmVariant word;
    word.SetString(words.At(i));
    if (int status = list.Take(&word)) return status;
  }
  return list.Answer(result);
}

TARVO_BUILTIN(AppDataDirectoryPathFunction) {
  (void)env, (void)atom, (void)position, (void)args;
  XmApplication* app = GetCurrentApplication();
  // Without a current application the program's own folder stands in, so the call still answers a
  // path.
  return AnswerText(result, app != nullptr ? app->dataDir : GetAppDirectoryPath());
}

TARVO_BUILTIN(UserDataDirectoryPathFunction) {
  (void)env, (void)atom, (void)position, (void)args;
  // Gives the same folder as AppDirectoryPath, whatever data folder the application has set.
  return AnswerText(result, GetAppDirectoryPath());
}

TARVO_BUILTIN(GetShellFolderPathFunction) {
  (void)atom, (void)position;
  if (int status = CheckFileCall(args, env, 1)) return status;
  const BmStr id = (*args)[0]->ToStr();
  const std::string name(id.Text(), id.length);
  // Folder names are matched exactly, with case: "appdata" ends in the error below.
  if (name == "AppData") return AnswerText(result, QueryShellFolderPath());
  if (name == "LocalAppData") {
    return AnswerText(result, BmStr::FromText(platform::GetUserDataHome().c_str()));
  }
  return RaiseError("Unknown shell folder ID");
}
