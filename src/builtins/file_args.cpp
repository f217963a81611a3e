/*
 * Turns script arguments into URLs or file paths for the file functions and applies the
 * application's path rule. Callers run CheckFileCall first, because the other helpers index the
 * argument list without testing its count.
 */
#include "builtins/file_args.h"

#include <cstring>

#include "builtins/script_values.h"
#include "host/sys_access.h"
#include "script/js_environment.h"
#include "util/bm_url.h"

// Needs a non-null env. A count of 0 leaves only the restriction test.
int CheckFileCall(JsArgList* args, JsEnvironment* env, uint32_t count) {
  if (env->restricted != 0) return 21;
  return args->count < count ? 16 : 0;
}

int UrlArg(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmUrl* url) {
  return ResolveCallerUrl((*args)[index]->ToStr(), caller, url);
}

int UrlPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmStr* path) {
  BmUrl url;
  if (int status = UrlArg(args, index, caller, &url)) return status;
  return url.ToFilePath(path);
}

int CheckFileUrl(const BmUrl& url) {
  // The length is compared first, so memcmp reads exactly four bytes and a longer scheme does not
  // match by its beginning.
  if (url.scheme.length != 4 || std::memcmp(url.scheme.Text(), "file", 4) != 0) return 0;
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  return CheckPathAllowed(path);
}

int CheckedUrlPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmStr* path) {
  BmUrl url;
  if (int status = UrlArg(args, index, caller, &url)) return status;
  // Checked before the mapping, so a refused URL leaves path untouched.
  if (int status = CheckFileUrl(url)) return status;
  return url.ToFilePath(path);
}

int UrlOrPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmStr* path) {
  const BmStr text = (*args)[index]->ToStr();
  // On this platform a path is what begins with '/'; anything else is a URL
  // relative to the calling script.
  if (text.length > 0 && text.Text()[0] == '/') {
    *path = text;
    return 0;
  }
  return UrlOrPathToFilePath(text.Text(), BmUrl::FromAtom(caller.source), path);
}

BmStr PathArg(JsArgList* args, uint32_t index) { return (*args)[index]->ToStr(); }

int AllowedPathArg(JsArgList* args, uint32_t index, BmStr* path) {
  *path = PathArg(args, index);
  // The path is already stored when the rule refuses it, so callers must test the status before
  // using it.
  return CheckPathAllowed(*path);
}
