/*
 * Lets scripts read, write and list what URLs lead to. The loading, putting and listing functions
 * pass their arguments through PrepareUrl, which yields a resolved URL or a status that ends the
 * call. LoadBytes then fetches the content for the three loaders, which differ in what they do to
 * the bytes afterwards. Result is set only once the work has succeeded.
 */
#include "builtins/url_data_functions.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "app/caller_access.h"
#include "base/bm_block.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "host/sys_access.h"
#include "host/word_automation.h"
#include "script/js_array.h"
#include "util/bm_url.h"
#include "util/html_text.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"

namespace {

// The checks before any work: the restricted caller, the count, the URL
// resolved against the calling script's, and the read rule for that URL.
int PrepareUrl(const JsEnvironment* env, const JsArgList& args, uint64_t needed,
               const JsSourcePos& position, BmUrl* url) {
  // Tested before the count, so a restricted script gets 21 even when it passes no arguments.
  if (env != nullptr && env->restricted != 0) return 21;
  // Has to precede the use of args[0]; needed is 2 for the functions that also take data to write.
  if (args.count < needed) return 16;
  if (int status = ResolveCallerUrl(args[0]->ToStr(), position, url)) return status;
  return CheckUrlReadAllowed(env, *url);
}

// On success the caller holds the full content in bytes. A caller that needs the content type
// passes info; the others leave it null.
int LoadBytes(const BmUrl& url, BmStr* bytes, UrlResourceInfo* info = nullptr) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions{}, &stream, info)) return status;
  // The status is kept until the stream is closed, so a failed read closes it too.
  const int status = stream->ReadAllToStr(bytes, false);
  (void)stream->Close();  // the stream was only read
  return status;
}

bool EqualsNoCase(const BmStr& text, const char* other) {
  return strcasecmp(text.Text(), other) == 0;
}

// CR LF and lone CRs become LF.
BmStr WithLineFeeds(const BmStr& text) {
  // The copy gives a buffer to write into while the given text stays whole for reading. The write
  // index n never passes i, so the result always fits.
  BmStr out = text;
  uint64_t n = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    // A CR in front of an LF is dropped and the LF is copied in the next step. "a", CR, LF, "b",
    // CR, "c" becomes "a", LF, "b", LF, "c": 6 bytes turn into 5.
    if (c == '\r' && i + 1 < text.length && text.Text()[i + 1] == '\n') continue;
    out.data[n++] = c == '\r' ? '\n' : c;
  }
  // The working copy still has the old length, so the first n bytes are taken into a text of the
  // right one.
  BmStr shorter;
  (void)shorter.AssignBytes(out.Text(), n);
  return shorter;
}

// The "format" option of LoadUrlPlainText; empty without one.
int ReadFormat(const JsArgList& args, BmStr* format) {
  // Leaving format untouched is enough, since the caller passes in an empty text.
  if (args.count < 2) return 0;
  const BmStr text = args[1]->ToStr();
  NameValueList options;
  if (options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false) != 0) {
    return RaiseError("Invalid load options.");
  }
  // Options without a format are accepted and leave it empty.
  if (const char* value = options.GetValue("format")) format->AssignText(value);
  return 0;
}

int WordPlainText(const BmUrl& url, BmStr* text) {
  BmStr path;
  // Word is given a file path, so a URL that cannot be turned into one fails here with that
  // status.
  if (int status = url.ToFilePath(&path)) return status;
  BmBlock block;
  if (int status = GetWordPlainText(path, &block)) return status;
  block.DetachStr(text);
  return 0;
}

}  // namespace

// A mapping must not open a way past the allowed folders: the path rule
// applies to the URL the mappings lead to.
int CheckUrlReadAllowed(const JsEnvironment* env, const BmUrl& url) {
  return CheckCallerMayReadUrl(env, url);
}

TARVO_BUILTIN(UrlExistsFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveCallerUrl((*args)[0]->ToStr(), position, &url)) return status;
  TFile* stream = nullptr;
  // Existence is tested by loading, so any load failure gives false, not only a missing resource.
  // A URL that cannot be resolved ends the call with a status instead.
  const bool exists = url.Load(UrlLoadOptions{}, &stream) == 0;
  if (exists) (void)stream->Close();
  result->SetBool(exists);
  return 0;
}

TARVO_BUILTIN(LoadUrlDataFunction) {
  (void)atom;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 1, position, &url)) return status;
  BmStr bytes;
  if (int status = LoadBytes(url, &bytes)) return status;
  SetStrResult(result, std::move(bytes));
  return 0;
}

TARVO_BUILTIN(LoadUrlTextFunction) {
  (void)atom;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 1, position, &url)) return status;
  BmStr text;
  if (int status = LoadBytes(url, &text)) return status;
  // This decoding, done in place, is the difference from LoadUrlData, which hands out the bytes as
  // loaded.
  text.DecodeUnicodeText();
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(LoadUrlPlainTextFunction) {
  (void)atom;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 1, position, &url)) return status;
  BmStr format;
  if (int status = ReadFormat(*args, &format)) return status;
  BmStr text;
  // Formats other than this one are not rejected; they take the general path, as an empty one
  // does.
  if (EqualsNoCase(format, "msword")) {
    if (int status = WordPlainText(url, &text)) return status;
  } else {
    UrlResourceInfo info;
    if (int status = LoadBytes(url, &text, &info)) return status;
    // The type must equal "text/html" as a whole, apart from case. Such content returns from this
    // branch, so WithLineFeeds is not applied to the converter's output.
    if (EqualsNoCase(info.contentType, "text/html")) {
      HtmlTextOptions options;
      options.item_bullets = 1;
      SetStrResult(result, ConvertHtmlToPlainText(text, options));
      return 0;
    }
  }
  SetStrResult(result, WithLineFeeds(text));
  return 0;
}

TARVO_BUILTIN(PutUrlDataFunction) {
  (void)atom, (void)result;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 2, position, &url)) return status;
  // The stream is given a pointer and a length, so the text is kept in a local that outlives the
  // Put below.
  const BmStr data = (*args)[1]->ToStr();
  TReadBufFile stream(data.Text(), data.length);
  return url.Put(&stream, 0, 0);
}

TARVO_BUILTIN(PutUrlTextFunction) {
  (void)atom, (void)result;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 2, position, &url)) return status;
  return url.PutText((*args)[1]->ToStr());
}

TARVO_BUILTIN(EnumerateUrlsFunction) {
  (void)atom;
  BmUrl url;
  if (int status = PrepareUrl(env, *args, 1, position, &url)) return status;
  TArray<BmUrl*> urls;
  if (int status = url.Enumerate(&urls)) return status;
  JsArray* array = JsArray::New();
  // A failed allocation becomes a status instead of an immediate return, so the URL array is still
  // freed below.
  int status = array == nullptr ? 5 : 0;
  // The first failed append ends the loop through status.
  for (uint64_t i = 0; status == 0 && i < urls.count; ++i) {
    BmVariant entry;
    entry.SetString(urls[i]->ToText());
    status = array->AppendCopy(entry);
  }
  // The entries are pointers, freed on success and failure alike; by now their texts have been
  // handed to the array.
  FreeUrlArray(&urls);
  if (status != 0) {
    // A partly filled array is given up, so the script gets either the full list or a status.
    if (array != nullptr) array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}
