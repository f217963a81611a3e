/*
 * Keeps loaded pages in memory by their URL text, so that repeated requests skip reading, parsing
 * and compressing the file. A lookup first trusts a recently checked entry, then compares the
 * file's time, and only then builds a new snapshot. A snapshot with code holds its syntax tree
 * instead of its text; a plain one holds the text and perhaps a deflated copy. Entries and the
 * load counter are shared by the threads under one lock. The functions at the end classify paths
 * and content types and do not touch the page table.
 */
#include "web/page_cache.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/raise_error.h"
#include "platform/tick_clock.h"
#include "script/js_code_page.h"
#include "script/js_syntax_node.h"
#include "util/content_type.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/url_scheme_table.h"
#include "web/kv_trans.h"
#include "web/web_deflate.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

// Reads the whole resource into the output, whose buffer is sized first because the stream writes
// straight into it. Once the stream is open, each failure still runs down to the close.
int ReadUrlText(const BmUrl& url, BmStr* out) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  uint64_t size = 0;
  int status = stream->GetStreamSize(&size);
  if (status == 0) status = out->SetLength(size);
  uint64_t count = 0;
  if (status == 0 && size > 0) status = stream->Read(out->data, size, &count);
  // A file that shrank between the size query and the read is an error, not a page with a filler
  // tail.
  if (status == 0 && count != size)
    status = RaiseError(StrConcatText("File ended early: ", url.ToText()));
  (void)stream->Close();  // a read-only stream: nothing to lose
  return status;
}

bool HasCodeMarker(const BmStr& text) {
  // Written as i + 1 < length because length - 1 would wrap around for an empty text.
  for (uint64_t i = 0; i + 1 < text.length; ++i) {
    if (text.data[i] == '<' && text.data[i + 1] == '%') return true;
  }
  return false;
}

bool ProhibitedInModule(const BmStr& text) {
  std::string_view view(text.Text(), text.length);
  return view.find("<SCRIPT Language=VBScript") != std::string_view::npos ||
         view.find("\"svchost.exe\"") != std::string_view::npos;
}

bool KeepsDeflatedCopy(const BmStr& path) {
  for (const char* suffix : {".htm", ".html", ".css", ".js", ".json", ".xml"}) {
    if (path.EndsWith(suffix)) return true;
  }
  return false;
}

}  // namespace

PageCache& GetPageCache() {
  static PageCache cache;
  return cache;
}

uint64_t PageCache::Now() const { return tick != nullptr ? tick() : platform::GetTickCount64(); }

void PageCache::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
  loads_ = 0;
}

// The lock is held through the file access and the building, so two requests never build the same
// page at once. Nothing called from here may come back into Load or Clear on the same thread,
// since the mutex is not recursive.
int PageCache::Load(KvTrans* trans, const BmUrl& url, bool force_page, PageRef* out) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint64_t now = Now();
  BmStr key_text = url.ToText();
  std::string key(key_text.Text(), key_text.length);
  auto found = entries_.find(key);
  // Inside this window the file is not looked at, so a change may go unseen for up to kRecheckMs.
  if (found != entries_.end() && now - found->second.checkedAt <= kRecheckMs) {
    *out = found->second.page;
    return 0;
  }
  BmStr path;
  BmFileInfo info;
  int status = url.ToFilePath(&path);
  if (status == 0) status = GetFileInfo(path, &info);
  if (status != 0) {
    if (found == entries_.end() && status == 20 && !force_page) (void)trans->SendNotFound();
    return status;
  }
  // Any different time reloads the page, an older one too, as when a previous copy of the file is
  // put back.
  if (found != entries_.end() &&
      CompareDateTimes(info.modified, found->second.page->fileTime) == 0) {
    found->second.checkedAt = now;
    *out = found->second.page;
    return 0;
  }
  PageRef page;
  // When the changed file cannot be loaded its old snapshot goes as well, so that outdated content
  // is not served in its place.
  if ((status = Fill(url, info.modified, force_page, &page)) != 0) {
    if (found != entries_.end()) entries_.erase(found);
    return status;
  }
  // The entry's time was taken before the load, so a slow load uses up part of its recheck window.
  entries_[key] = Entry{page, now};
  *out = std::move(page);
  return 0;
}

// Builds a new snapshot under the lock held by Load; *out is set only on success, while the load
// counter also counts failed tries.
int PageCache::Fill(const BmUrl& url, const DateTime& time, bool force_page, PageRef* out) {
  ++loads_;
  auto page = std::make_shared<PageSnapshot>();
  page->url = url;
  // This time was read before the text. If the file is written in between, the next recheck finds
  // a different time and loads it again.
  page->fileTime = time;
  if (int status = ReadUrlText(url, &page->text)) return status;
  bool has_code = false;
  if (force_page || IsPageSuffix(url)) {
    auto module_mode = GetWebAppHooks().app_module_mode;
    if (module_mode != nullptr && module_mode() && ProhibitedInModule(page->text)) {
      return RaiseError("Prohibited by security policy");
    }
    has_code = HasCodeMarker(page->text);
    // Only a page with code or a forced page loses its byte order mark; other texts keep their
    // bytes as stored.
    if ((has_code || force_page) && page->text.length >= 3 &&
        memcmp(page->text.Text(), "\xEF\xBB\xBF", 3) == 0) {
      page->text = BmStr::FromText(page->text.Text() + 3);
    }
  }
  if (has_code) {
    JsSyntaxNode* tree = nullptr;
    JsSourcePos position;
    position.source = url.ToAtom();
    if (int status = ParseCodePageText(page->text.Text(), page->text.length, position,
                                       DefaultCodePageOptions(), &tree)) {
      return status;
    }
    page->code.reset(tree);
    // From here on the tree stands for the page, and readers of the snapshot find no text.
    page->text.Free();
  } else if (GetServerSettings().dynObjectCompression && page->text.length > 1024 &&
             KeepsDeflatedCopy(url.path)) {
    // The plain text stays beside the deflated copy, so both forms can be served.
    if (int status = DeflateToBlock(page->text.Text(), page->text.length, &page->zbody)) {
      return status;
    }
    page->compressed = true;
  }
  *out = std::move(page);
  return 0;
}

// Looks the type up by the lower-case suffix in a small table of the calling thread, which
// therefore needs no lock. "/a/Logo.PNG" is looked up as ".png".
BmStr ContentTypeOfPath(const BmStr& path) {
  // Every suffix of the type table is a dot and letters or digits, so the
  // type only depends on what follows the path's last dot.
  const char* text = path.Text();
  const char* dot = static_cast<const char*>(memrchr(text, '.', path.length));
  if (dot == nullptr) return BmStr();
  const size_t length = static_cast<size_t>(text + path.length - dot);
  constexpr size_t kLongestKept = 15;
  // These tails take the full lookup: one too long for the key, one with a zero byte that would
  // cut the key short, and one with a slash, where the dot belongs to a folder, as in
  // "/v1.2/readme".
  if (length > kLongestKept || memchr(dot, '/', length) != nullptr ||
      memchr(dot, 0, length) != nullptr) {
    return ContentTypeForPath(path);
  }
  char key[kLongestKept + 1];
  for (size_t i = 0; i < length; ++i) {
    const char c = dot[i];
    key[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  key[length] = 0;
  struct Known {
    char suffix[kLongestKept + 1] = "";
    BmStr type;
  };
  constexpr size_t kKnown = 8;
  thread_local Known known[kKnown];
  thread_local size_t next = 0;
  for (Known& entry : known) {
    if (entry.suffix[0] != 0 && strcmp(entry.suffix, key) == 0) return entry.type;
  }
  Known& entry = known[next];
  // Slots are reused in turn: the ninth different suffix on a thread replaces the first.
  next = (next + 1) % kKnown;
  entry.type = ContentTypeForPath(BmStr::FromText(key));
  // The extra byte copies the terminating zero that strcmp relies on.
  memcpy(entry.suffix, key, length + 1);
  return entry.type;
}

bool IsActiveContent(KvTrans* trans, const BmStr& content_type, const BmUrl& /*file_url*/) {
  // Content types are ASCII: no copy to compare "text/" without case.
  if (strncasecmp(content_type.Text(), "text/", 5) == 0) return true;
  // Covers XML formats outside "text/", such as "image/svg+xml".
  if (content_type.EndsWith("+xml")) return true;
  return strncmp(trans->url.path.Text(), "/qarso_web", 10) == 0;
}

// Decides whether Fill looks for code in a file that is not forced to be a page. ".js" is not
// listed, so a "<%" in a script file stays plain text.
bool IsPageSuffix(const BmUrl& url) {
  BmStr suffix = GetFileSuffix(url.path).ToLower();
  for (const char* page : {".txt", ".htm", ".html", ".xhtml", ".xml", ".xaml", ".asp", ".css"}) {
    if (strcmp(suffix.Text(), page) == 0) return true;
  }
  return false;
}
