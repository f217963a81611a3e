// get_preloaded_design_files: every design file the application registered
// for preloading, in one text bundle built once and answered from memory.
//
// Bundle text: "Boundary: " B CR LF CR LF, then for each URL in
// registration order "Url: " <url> CR LF CR LF <file> CR LF B CR LF, where
// B is "----", 64 characters of UUID text and "--", drawn anew per build.
// Files that begin with a UTF-16 byte-order mark are converted to the
// process code page.
#include <mutex>
#include <new>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_object.h"
#include "base/charset.h"
#include "base/date_time.h"
#include "base/t_file.h"
#include "clientapi/json_api_actions.h"
#include "host/unique_id.h"
#include "host/url_array.h"
#include "platform/tick_clock.h"
#include "scriptlib/js_code_library.h"
#include "storage/url_checks.h"
#include "util/date_text.h"
#include "util/file_access.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"

namespace {

// One built bundle: immutable once built, shared by the requests that
// send it.
class PreloadedBundle : public BmObject {
 public:
  BmStr text;
  DateTime date;  // the newest file's last write
  uint64_t buildTick = 0;
};

bool HasUtf16Mark(const BmStr& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.Text());
  return bytes.length >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

int AppendText(BmStr* out, const BmStr& more) {
  BmStr joined = StrConcat(*out, more);
  if (joined.length != out->length + more.length) return 5;
  *out = std::move(joined);
  return 0;
}

int AppendFile(const BmUrl& url, const BmStr& boundary, PreloadedBundle* bundle, bool first) {
  if (int status = CheckUrlDesignDb(url)) return status;
  BmStr path;
  BmFileInfo info;
  if (int status = url.ToFilePath(&path)) return status;
  if (int status = GetFileInfo(path, &info)) return status;
  if (first || CompareDateTimes(info.modified, bundle->date) > 0) bundle->date = info.modified;
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  BmStr content;
  const int status = stream->ReadAllToStr(&content, false);
  (void)stream->Close();  // read only: nothing to lose
  if (status != 0) return status;
  if (HasUtf16Mark(content)) content.DecodeUnicodeText();
  BmStr section = StrConcatText("Url: ", url.ToText());
  section = StrConcat(section, BmStr::FromText("\r\n\r\n"));
  section = StrConcat(section, content);
  section = StrConcat(section, BmStr::FromText("\r\n"));
  section = StrConcat(section, boundary);
  section = StrConcat(section, BmStr::FromText("\r\n"));
  return AppendText(&bundle->text, section);
}

int BuildPreloadedDesignBundle(XmApplication* app, Ref<PreloadedBundle>* out) {
  auto bundle = Ref<PreloadedBundle>::Adopt(new (std::nothrow) PreloadedBundle());
  if (bundle.get() == nullptr) return 5;
  bundle->buildTick = platform::GetTickCount64();
  BmStr uuid;
  if (int status = MakeUniqueStrID(64, &uuid)) return status;
  const BmStr boundary = StrConcat(StrConcatText("----", uuid), BmStr::FromText("--"));
  bundle->text = StrConcat(StrConcatText("Boundary: ", boundary), BmStr::FromText("\r\n\r\n"));
  UrlArray urls;
  int status = app->preloadedDesignUrls.CopyTo(&urls);
  for (uint64_t i = 0; status == 0 && i < urls.count; ++i) {
    status = AppendFile(*urls[i], boundary, bundle.get(), i == 0);
  }
  ClearUrlArray(&urls);
  if (status != 0) return status;
  *out = std::move(bundle);
  return 0;
}

// The cached bundle when it may answer: *not_modified when the client has
// it already.
Ref<PreloadedBundle> CachedBundle(KvTrans* trans, XmApplication* app, bool* not_modified) {
  std::lock_guard<std::mutex> guard(app->preloadedBundleLock);
  auto* cached = static_cast<PreloadedBundle*>(app->preloadedBundle.get());
  if (cached == nullptr || RefreshSharedDocs()) return Ref<PreloadedBundle>();
  *not_modified =
      trans->hasIfModifiedSince && CompareDateTimes(trans->ifModifiedSince, cached->date) == 0;
  return Ref<PreloadedBundle>::Share(cached);
}

}  // namespace

int JsonApiGetPreloadedDesignFiles(KvTrans* trans) {
  if (int status = JsonApiBeginReply(trans)) return status;
  XmApplication* app = GetCurrentApplication();
  bool not_modified = false;
  Ref<PreloadedBundle> bundle = CachedBundle(trans, app, &not_modified);
  if (not_modified) {
    // The empty answer goes out at once, not as a single-mode body.
    trans->respWriteMode = 0;
    return trans->SendNotModified();
  }
  if (bundle.get() == nullptr) {
    // Built outside the lock: two requests may both build, the later wins.
    if (int status = BuildPreloadedDesignBundle(app, &bundle)) return status;
    std::lock_guard<std::mutex> guard(app->preloadedBundleLock);
    app->preloadedBundle = Ref<BmObject>::Share(bundle.get());
  }
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  // A process without "CHARSET" runs in UTF-8 and has no charset name.
  const BmStr charset =
      ProcessCharsetName.IsEmpty() && Utf8Mode ? BmStr::FromText("utf-8") : ProcessCharsetName;
  trans->respContentType = StrConcatText("text/plain; charset=", charset);
  // Without any file there is no date to give.
  if (bundle->date.year != 0) {
    trans->SetRespHeader("Last-Modified", FormatRfc822Date(bundle->date).Text());
  }
  trans->AddCacheControl();
  trans->hasContentLength = true;
  trans->respContentLength = bundle->text.length;
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteResp(bundle->text.Text(), bundle->text.length);
}
