/*
 * Each native checks its argument count first, since ResolveArg indexes without a check. Most then
 * resolve the first argument against the calling script's position, read or change fields of the
 * resulting BmUrl, and write its text back through SetUrlResult. UrlFunction and
 * UrlPathSuffixFunction work on the arguments as given. A non-zero status is returned before the
 * result is set.
 */
#include "builtins/url_functions.h"

#include <cctype>
#include <cstring>

#include "app/current_application.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/url_text.h"
#include "builtins/script_values.h"
#include "script/js_object.h"
#include "util/bm_url.h"

namespace {

// A missing argument reads as an empty string, which lets UrlFunction demand three arguments and
// still take an optional query and fragment.
BmStr Arg(const JsArgList& args, uint64_t i) {
  return i < args.count ? args[i]->ToStr() : BmStr();
}

// The caller must have compared args.count with i already; nothing here guards the index.
int ResolveArg(const JsArgList& args, uint64_t i, const JsSourcePos& position, BmUrl* url) {
  return ResolveCallerUrl(args[i]->ToStr(), position, url);
}

void SetUrlResult(BmVariant* result, const BmUrl& url) { SetStrResult(result, url.ToText()); }

// The path ends with suffix, ASCII letters compared without case.
bool EndsWithNoCase(const BmStr& path, const BmStr& suffix) {
  // Lengths are unsigned, so a longer suffix would make the subtraction below wrap.
  if (suffix.length > path.length) return false;
  const char* tail = path.Text() + path.length - suffix.length;
  for (uint64_t i = 0; i < suffix.length; ++i) {
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // casts.
    if (tolower(static_cast<unsigned char>(tail[i])) !=
        tolower(static_cast<unsigned char>(suffix.Text()[i]))) {
      return false;
    }
  }
  return true;
}

BmStr Concat(const BmStr& a, const char* b, uint64_t n) {
  BmStr tail;
  (void)tail.AssignBytes(b, n);
  return StrConcat(a, tail);
}

BmStr QueryName(const BmStr& name) {
  // The setting is read afresh for every name, so a change applies from the next member on.
  return QueryNamesToLowerCase.load(std::memory_order_relaxed) ? name.ToLower() : name;
}

// One member per "&" piece of query, split at its first "="; decode_values
// decodes each value (the names stay as written).
int FillQueryObject(const BmStr& query, bool decode_values, JsObject* object) {
  OwnedStrArray pieces;
  SplitStr(query, '&', &pieces);
  for (const BmStr* piece : pieces) {
    // Only the first "=" splits: "a=1&b&c=x=y" gives a as "1", b as an empty string and c as
    // "x=y".
    const char* eq = static_cast<const char*>(memchr(piece->Text(), '=', piece->length));
    BmStr name;
    BmStr value;
    if (eq == nullptr) {
      name = *piece;
    } else {
      (void)name.AssignBytes(piece->Text(), static_cast<uint64_t>(eq - piece->Text()));
      (void)value.AssignText(eq + 1);
    }
    // Decoding after the split keeps an encoded separator inside its value: "a=1%26b=2" gives one
    // member, a, with "1&b=2". Without decode_values the caller has decoded the whole query
    // beforehand, and the same text gives a as "1" and b as "2".
    if (decode_values) value = UrlDecodeStr(value);
    if (int status = AddDataMember(object, QueryName(name), value)) return status;
  }
  return 0;
}

int QueryObject(const JsArgList& args, const JsSourcePos& position, bool alt,
                BmVariant* result) {
  if (args.count < 1) return 16;
  BmUrl url;
  if (int status = ResolveArg(args, 0, position, &url)) return status;
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  int status = 0;
  // A URL without a query yields an object with no members, not an error.
  if (!url.query.IsEmpty()) {
    status = alt ? FillQueryObject(url.query, true, object)
                 : FillQueryObject(UrlDecodeStr(url.query), false, object);
  }
  // The result has not been given the object yet, so its only reference must be dropped here.
  if (status != 0) {
    object->Release();
    return status;
  }
  result->SetObject(object);
  return 0;
}

}  // namespace

TARVO_BUILTIN(UrlFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  BmUrl url;
  // The parts are stored as they come, with no parsing or resolving against the script.
  url.scheme = Arg(*args, 0);
  url.host = Arg(*args, 1);
  url.path = Arg(*args, 2);
  url.query = Arg(*args, 3);
  url.fragment = Arg(*args, 4);
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(AbsoluteUrlFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl base = BmUrl::FromAtom(position.source);
  if (args->count > 1) {
    // The given base may itself be relative, so it is parsed against the script's URL first. A
    // separate variable is needed because base is still an input of that parse.
    BmUrl given;
    if (int status = given.Parse((*args)[1]->ToStr().Text(), base)) return status;
    base = std::move(given);
  }
  BmUrl url;
  if (int status = url.Parse((*args)[0]->ToStr().Text(), base)) return status;
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(IsAbsoluteUrlStrFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 3;
  result->SetBool(IsAbsoluteUrlText((*args)[0]->ToStr().Text()));
  return 0;
}

// Goes to a file path and back, so the answer is the file URL behind the resolved one; a URL with
// no file path fails with ToFilePath's status.
TARVO_BUILTIN(WebAppUrlFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 3;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  SetUrlResult(result, FilePathToFileUrl(path.Text()));
  return 0;
}

TARVO_BUILTIN(UrlAppendPathFunction) {
  (void)atom, (void)env;
  if (args->count < 2) return 3;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  // Exactly one slash is put at the joint when the tail starts with at most one: "/a" and "/b", or
  // "/a/" and "b", both give "/a/b". An empty path becomes "/" first. Query and fragment stay.
  if (url.path.IsEmpty() || url.path.Text()[url.path.length - 1] != '/') {
    url.path = Concat(url.path, "/", 1);
  }
  const BmStr tail = (*args)[1]->ToStr();
  const uint64_t skip = tail.length > 0 && tail.Text()[0] == '/' ? 1 : 0;
  url.path = Concat(url.path, tail.Text() + skip, tail.length - skip);
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(UrlToFilePathFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  BmStr path;
  if (int status = url.ToFilePath(&path)) return status;
  SetStrResult(result, std::move(path));
  return 0;
}

TARVO_BUILTIN(UrlToOptFilePathFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  BmStr path;
  // A URL that has no file path is no error here: the result is left untouched and 0 returned. A
  // failure to resolve the argument is still reported above.
  if (url.ToFilePath(&path) == 0) SetStrResult(result, std::move(path));
  return 0;
}

TARVO_BUILTIN(FilePathToUrlFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  const BmStr path = (*args)[0]->ToStr();
  if (path.IsEmpty()) {
    SetStrResult(result, BmStr());
    return 0;
  }
  // Only the scheme of the second argument's URL is used; without that argument it stays empty.
  BmUrl scheme_url;
  if (args->count > 1) {
    if (int status = ResolveArg(*args, 1, position, &scheme_url)) return status;
  }
  BmUrl url;
  if (int status = FilePathToUrlByScheme(path.Text(), scheme_url.scheme.Text(), &url)) {
    return status;
  }
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(UrlPartFunction) {
  (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  // One function serves several script names, so the atom it was called by picks the part. Three
  // names are tested; UrlParam, like any other name, falls through to the query.
  const BmStr name = MemberNameTable().GetName(atom);
  const char* text = name.Text();
  SetStrResult(result, strcmp(text, "UrlSchema") == 0 ? url.scheme
                       : strcmp(text, "UrlHost") == 0 ? url.host
                       : strcmp(text, "UrlPath") == 0 ? url.path
                                                      : url.query);
  return 0;
}

TARVO_BUILTIN(UrlPathSuffixFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  SetStrResult(result, GetUrlPathSuffix((*args)[0]->ToStr()));
  return 0;
}

TARVO_BUILTIN(ReplaceUrlPathSuffixFunction) {
  (void)atom, (void)env;
  if (args->count < 3) return 3;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  const BmStr old_suffix = (*args)[1]->ToStr();
  // An empty old suffix matches every path, so the new one is simply appended. "/a/b.HTM" with
  // ".htm" and ".xml" gives "/a/b.xml"; with no match the resolved URL comes back unchanged.
  if (EndsWithNoCase(url.path, old_suffix)) {
    const BmStr fresh = (*args)[2]->ToStr();
    BmStr kept;
    (void)kept.AssignBytes(url.path.Text(), url.path.length - old_suffix.length);
    url.path = Concat(kept, fresh.Text(), fresh.length);
  }
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(UrlParentFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveArg(*args, 0, position, &url)) return status;
  uint64_t end = url.path.length;
  // One trailing slash is skipped so that a folder steps up too: "/a/b/" gives "/a/" and "/a/b"
  // gives the same. For "/" nothing is left and the call answers 3.
  if (end > 0 && url.path.Text()[end - 1] == '/') --end;
  while (end > 0 && url.path.Text()[end - 1] != '/') --end;
  if (end == 0) return 3;
  BmStr parent;
  (void)parent.AssignBytes(url.path.Text(), end);
  url.path = std::move(parent);
  url.query = BmStr();
  url.fragment = BmStr();
  SetUrlResult(result, url);
  return 0;
}

TARVO_BUILTIN(UrlQueryFunction) {
  (void)atom, (void)env;
  return QueryObject(*args, position, false, result);
}

TARVO_BUILTIN(UrlQueryAltFunction) {
  (void)atom, (void)env;
  return QueryObject(*args, position, true, result);
}
