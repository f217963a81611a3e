// Files: the request path mapped into the web folder, static files and
// conditional requests, and the files branch of dispatch.
#include <errno.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app_url_handlers.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/charset.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "base/url_text.h"
#include "host/disk_files.h"
#include "net/bm_tcp_conn.h"
#include "script/js_environment.h"
#include "util/date_text.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/file_url_scheme.h"
#include "util/global_settings.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"
#include "util/zq_global_mapping_file_system.h"
#include "util/zq_vfs_file_system.h"
#include "web/active_page.h"
#include "web/byte_range.h"
#include "web/dispatch_table.h"
#include "web/internal/web_log.h"
#include "web/internal/chunked_writer.h"
#include "web/kv_trans.h"
#include "web/open_file_cache.h"
#include "web/page_cache.h"
#include "web/server_services.h"
#include "web/web_hooks.h"
#include "web/web_request_events.h"
#include "web/web_settings.h"

namespace {

// Pieces of a file read through the body writer (TLS records hold 16 KB).
constexpr uint64_t kFilePiece = 65536;
// Files up to this size leave with their head in one send rather than
// with a send and a sendfile.
constexpr uint64_t kInlineFileBytes = 16384;

bool IsMethod(const BmStr& method, const char* name) { return strcmp(method.Text(), name) == 0; }

bool MethodReads(const BmStr& method) { return IsMethod(method, "GET") || IsMethod(method, "HEAD"); }

bool MethodIsGetOrPost(const BmStr& method) {
  return MethodReads(method) || IsMethod(method, "POST");
}

constexpr const char* kFileMethods = "GET, HEAD";

// "." and ".." segments of a configured folder resolved in the text, since
// file URLs refuse them.
BmStr ResolveDotSegments(const BmStr& path) {
  std::vector<std::string> segments;
  std::string text(path.Text(), path.length);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string segment = text.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = !text.empty() && (text[0] == '/' || text[0] == '\\') ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) out += (i == 0 ? "" : "/") + segments[i];
  return BmStr::FromText(out.c_str());
}


bool HasPrefix(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// length bytes of the file from offset, straight from the kernel's page
// cache to the socket; the socket's send time-out bounds each wait.
int SendFileToSocket(int socket, int fd, uint64_t offset, uint64_t length, const BmStr& path) {
  off_t at = static_cast<off_t>(offset);
  for (uint64_t left = length; left > 0;) {
    const size_t want = left < (uint64_t{1} << 30) ? static_cast<size_t>(left) : size_t{1} << 30;
    ssize_t sent = sendfile(socket, fd, &at, want);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return StatusFromErrno(errno);
    if (sent == 0) return RaiseError(StrConcatText("File ended early: ", path));
    left -= static_cast<uint64_t>(sent);
  }
  return 0;
}

// A path the layered file access hands to the disk as it is: no mount
// claims it and no mapping redirects it.
bool IsPlainDiskPath(const BmStr& path) {
  const ZqVFSFileSystem* vfs = GetVfsFileSystem();
  if (vfs != nullptr && vfs->FindMapping(path) != nullptr) return false;
  const ZQGlobalMappingFileSystem* table = GetGlobalMappingFileSystem();
  if (table == nullptr) return true;
  BmStr target;
  bool found = false;
  // A target that cannot be copied leaves the path to the layered access.
  if (table->FindTarget(path, &target, &found) != 0) return false;
  return !found ||
         (target.length == path.length && memcmp(target.data, path.data, path.length) == 0);
}

// A ".bs" file, which is never sent. Without a trailing separator the
// path ends as its file name does (the suffix holds none), so no copy of
// the name is made.
bool HasScriptFileName(const BmStr& path) {
  const char last = path.length != 0 ? path.data[path.length - 1] : 0;
  if (last == '/' || last == '\\') return GetFileNameText(path).EndsWithNoCaseByTable(".bs");
  return path.EndsWithNoCaseByTable(".bs");
}

// The disk path of a file URL, as BmUrl::ToFilePath gives it. Without URL
// mappings and with the file scheme's own conversion, the path depends on
// the URL's host and path alone but for the application's access check,
// so each thread keeps its last decoded path (the same file is asked for
// again and again) and runs only the check.
int FileUrlDiskPath(const BmUrl& url, BmStr* path) {
  if (UrlMappingCount() != 0) return url.ToFilePath(path);
  const UrlSchemeEntry* entry = FindUrlScheme(url.scheme);
  if (entry == nullptr || entry->to_file_path != &FileSchemeUrlToPath) return url.ToFilePath(path);
  struct Decoded {
    BmStr host;
    BmStr path;
    BmStr disk;
    bool known = false;
  };
  thread_local Decoded last;
  auto same = [](const BmStr& a, const BmStr& b) {
    return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
  };
  if (!last.known || !same(last.host, url.host) || !same(last.path, url.path)) {
    if (int status = url.CheckSpecialElements()) return status;
    last.known = false;
    last.disk = url.FileUrlToPath();
    last.host = url.host;
    last.path = url.path;
    last.known = true;
  }
  return AllowedFilePath(last.disk, path);
}

int RaiseSpecialPathElements() { return RaiseError("Special path elements are prohibited"); }

// The rest of a request path decoded once, checked so that it can only name
// something inside the folder it is joined to: no "..", no backslash, no
// NUL (which would cut the name short), no absolute part.
int DecodeRequestPath(const BmStr& raw, BmStr* decoded) {
  // A path without any escape decodes to itself: no copy to make.
  const bool escaped = raw.length != 0 && memchr(raw.data, '%', raw.length) != nullptr;
  if (escaped && (raw.FindNoCase("%00") || raw.FindNoCase("%u0000"))) {
    return RaiseSpecialPathElements();
  }
  BmStr text = escaped ? UrlDecodeStr(raw) : raw;
  if (escaped && GetWebSettings().urlPathUtf8 && strchr(raw.Text(), '%') != nullptr &&
      strstr(raw.Text(), "%u") == nullptr) {
    BmStr converted;
    DecodeCharsetStr(&converted, 65001, text);
    text = converted;
  }
  const char* p = text.Text();
  if (strlen(p) != text.length || strchr(p, '\\') != nullptr || strstr(p, "/..") != nullptr ||
      strstr(p, "../") != nullptr || p[0] != '/' || p[1] == '/') {
    return RaiseSpecialPathElements();
  }
  ++p;  // the path's own leading separator
  *decoded = BmStr::FromText(p);
  return 0;
}

}  // namespace

BmStr CurrentWebDirectory() {
  if (auto fn = GetWebAppHooks().web_directory) return fn();
  const BmStr& configured = GetCurrentApplication()->listenerConfig.webDir;
  if (!configured.IsEmpty()) {
    // The folder is resolved once per setting and thread, not per request.
    thread_local std::string resolved_from;
    thread_local BmStr resolved;
    if (resolved_from.size() != configured.length ||
        memcmp(resolved_from.data(), configured.data, configured.length) != 0) {
      resolved = ResolveDotSegments(configured);
      resolved_from.assign(configured.data, configured.length);
    }
    return resolved;
  }
  const char* dir = GlobalSettings.GetValue("WEB-DIR");
  if (dir == nullptr || *dir == 0) return BmStr();
  return ResolveDotSegments(JoinPath(GetAppDirectoryPath(), BmStr::FromText(dir)));
}

int KvTrans::MapRequestToFile(BmStr* out) {
  const BmStr path = url.path;
  XmApplication* app = GetCurrentApplication();
  const uint64_t mapping_count = app != nullptr ? app->listenerConfig.webDirMappings.count : 0;
  for (uint64_t i = 0; i < mapping_count; ++i) {
    const WebDirMapping& mapping = *app->listenerConfig.webDirMappings[i];
    const BmStr& prefix = mapping.urlPrefix;
    if (prefix.IsEmpty() || !HasPrefix(path.Text(), prefix.Text())) continue;
    const char* tail = path.Text() + prefix.length;
    if (prefix.data[prefix.length - 1] != '/' && *tail != '/') continue;
    std::string raw_rest = *tail == '/' ? tail : std::string("/") + tail;
    BmStr rest;
    if (int status = DecodeRequestPath(BmStr::FromText(raw_rest.c_str()), &rest)) {
      (void)SendBadRequest();  // a refused path is the client's fault
      return status;
    }
    *out = JoinPathToBase(mapping.directory, rest);
    return 0;
  }
  BmStr base;
  if (HasPrefix(path.Text(), "/qarso_web/") || HasPrefix(path.Text(), "/qaw/") ||
      HasPrefix(path.Text(), "/ext_web/")) {
    base = GetAppDirectoryPath();
  } else {
    base = CurrentWebDirectory();
  }
  if (base.IsEmpty()) return RaiseError("Web directory has not been specified");
  if (strcmp(path.Text(), "/") == 0) {
    *out = JoinPathToBase(base, BmStr::FromText("default.htm"));
    if (!PathExists(out->Text())) *out = JoinPathToBase(base, BmStr::FromText("default.html"));
    return 0;
  }
  BmStr rest;
  if (int status = DecodeRequestPath(path, &rest)) {
    (void)SendBadRequest();
    return status;
  }
  *out = JoinPathToBase(base, rest);
  return 0;
}

void KvTrans::AddCacheControl() {
  const WebSettings& settings = GetWebSettings();
  if (!settings.hasCacheControlMaxAge) return;
  if (respHeaders.Find("Cache-Control") != nullptr) return;
  std::string value = "max-age=" + std::to_string(settings.cacheControlMaxAge) + ",must-revalidate";
  AddRespHeader("Cache-Control", value.c_str());
}

int KvTrans::CheckModified(const DateTime& modified) {
  if (MethodIsGetOrPost(method) && hasIfModifiedSince &&
      CompareDateTimes(modified, ifModifiedSince) <= 0) {
    (void)SendNotModified();
    return 2;
  }
  if (MethodReads(method)) {
    SetRespHeader("Last-Modified", FormatRfc822DateGmt(modified).Text());
  }
  return 0;
}

int KvTrans::CopyFileBody(TFile* stream, const BmStr& path, uint64_t offset, uint64_t length) {
  int status = 0;
  if (offset != 0 && stream->SetIOPos(static_cast<int64_t>(offset), 0) != 0) {
    // A stream that cannot seek: the bytes before the range are read and dropped.
    std::string skip(kFilePiece, '\0');
    for (uint64_t left = offset; left > 0 && status == 0;) {
      uint64_t count = 0;
      status = stream->Read(skip.data(), left < skip.size() ? left : skip.size(), &count);
      left -= count;
    }
  }
  std::string buffer;
  buffer.resize(length < kFilePiece ? length : kFilePiece);
  for (uint64_t left = length; left > 0 && status == 0;) {
    uint64_t want = left < buffer.size() ? left : buffer.size();
    uint64_t count = 0;
    status = stream->Read(buffer.data(), want, &count);
    if (status == 7) status = RaiseError(StrConcatText("File ended early: ", path));
    if (status == 0) status = WriteResp(buffer.data(), count);
    left -= count;
  }
  return status;
}

int KvTrans::SendFileBody(const OpenStaticFile& file, const BmStr& path, uint64_t offset,
                          uint64_t length) {
  // A plain connection takes the file straight from the page cache; TLS,
  // a logged request and small files go through the body writer (a small
  // file's kept bytes without a read).
  const bool direct = !isHttps && tcpConn != nullptr && !logThisRequest &&
                      !bodyWriter_->chunked() && length > kInlineFileBytes;
  if (direct) {
    if (int status = CommitHead()) return status;
    if (int status = conn->FlushOutput()) return status;
    return SendFileToSocket(tcpConn->socket(), file.fd, offset, length, path);
  }
  if (const std::string* kept = file.Kept()) return WriteResp(kept->data() + offset, length);
  std::unique_ptr<char[]> buffer(new char[length < kFilePiece ? length : kFilePiece]);
  for (uint64_t left = length; left > 0;) {
    const uint64_t want = left < kFilePiece ? left : kFilePiece;
    ssize_t count = pread(file.fd, buffer.get(), want, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return StatusFromErrno(errno);
    if (count == 0) return RaiseError(StrConcatText("File ended early: ", path));
    if (int status = WriteResp(buffer.get(), static_cast<uint64_t>(count))) return status;
    offset += static_cast<uint64_t>(count);
    left -= static_cast<uint64_t>(count);
  }
  return 0;
}

int KvTrans::SendStaticFile(const BmUrl& file_url) {
  if (!MethodReads(method)) return SendStatusPage(405, kFileMethods);
  BmStr path;
  int status = FileUrlDiskPath(file_url, &path);
  // A disk file served lately costs one stat: the open-file cache's. A
  // mounted or mapped path, a refused name and anything the cache does not
  // hold open take the layered road.
  OpenStaticFileRef file;
  if (status == 0 && IsPlainDiskPath(path) && !HasScriptFileName(path) &&
      OpenCachedFile(path, &file) == 0) {
    if (hasIfModifiedSince && CompareDateTimes(file->modified, ifModifiedSince) <= 0) {
      return SendNotModified();
    }
    return SendFileAnswer(file_url, path, file->modifiedText, file, nullptr, file->size);
  }
  BmFileInfo info;
  if (status == 0) status = GetFileInfo(path, &info);
  if (status != 0) {
    (void)SendNotFound();
    return RaiseError(StrConcat(file_url.ToText(), BmStr::FromText(" - 404 Not found")));
  }
  if (info.isDirectory || HasScriptFileName(path)) {
    (void)SendForbidden();
    return 3;
  }
  if (hasIfModifiedSince && CompareDateTimes(info.modified, ifModifiedSince) <= 0) {
    return SendNotModified();
  }
  TFile* stream = nullptr;
  uint64_t size = 0;
  if (OpenCachedFile(path, &file) == 0) {
    size = file->size;
  } else {
    if ((status = file_url.Load(UrlLoadOptions(), &stream)) != 0) {
      WriteLogLine(web_internal::kMainLog,
                   StrConcatText("Unable to open file ", file_url.ToText()).Text(), 255);
      return status;
    }
    status = stream->GetStreamSize(&size);
    if (status != 0) {
      (void)stream->Close();  // a read-only stream: nothing to lose
      return status;
    }
  }
  return SendFileAnswer(file_url, path, FormatRfc822DateGmt(info.modified).Text(), file, stream,
                        size);
}

int KvTrans::SendFileAnswer(const BmUrl& file_url, const BmStr& path, const char* modified,
                            const OpenStaticFileRef& file, TFile* stream, uint64_t size) {
  auto close_stream = [&stream] {
    if (stream != nullptr) (void)stream->Close();  // a read-only stream: nothing to lose
    stream = nullptr;
  };
  int status = SetRespWriteMode(0);
  // The part of the file a Range asks for; an If-Range of another date
  // asks for the whole file.
  const char* if_range = reqHeaders.GetValue("If-Range");
  uint64_t first = 0;
  uint64_t last = size == 0 ? 0 : size - 1;
  ByteRangeKind range = ByteRangeKind::kWhole;
  if (if_range == nullptr || strcmp(if_range, modified) == 0) {
    range = ParseByteRange(reqHeaders.GetValue("Range"), size, &first, &last);
  }
  if (status == 0 && range == ByteRangeKind::kUnsatisfiable) {
    SetRespHeader("Content-Range", ("bytes */" + std::to_string(size)).c_str());
    close_stream();
    return SendStatusPage(416, nullptr);
  }
  if (status == 0) {
    respStatus = range == ByteRangeKind::kPart ? 206 : 200;
    respStatusText = BmStr::FromText(range == ByteRangeKind::kPart ? "Partial Content" : "OK");
    SetRespHeader("Last-Modified", modified);
    SetRespHeader("Accept-Ranges", "bytes");
    if (range == ByteRangeKind::kPart) {
      const std::string value = "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                "/" + std::to_string(size);
      SetRespHeader("Content-Range", value.c_str());
    }
    // Only the file's own type goes out: a type a handler set before does
    // not describe these bytes.
    respContentType = ContentTypeOfPath(file_url.path);
    if (respContentType.IsEmpty()) {
      NameValuePair* pair = respHeaders.Find("Content-Type");
      if (pair != nullptr) pair->value.Free();
    }
    hasContentLength = true;
    respContentLength = size == 0 ? 0 : last - first + 1;
    AddCacheControl();
    status = WriteRespHeaders(false);
  }
  // The hosted web host may send a whole file itself; a part of one is
  // always copied, since the host is handed only the path.
  auto by_host = GetServerServiceHooks().static_files_by_middleware;
  if (status == 0 && !headRequest && range == ByteRangeKind::kWhole && by_host != nullptr &&
      by_host(this)) {
    status = WriteRespStaticFile(path);
  } else if (status == 0 && !headRequest) {
    SetActivityName("Writing static response body...", true);
    status = stream == nullptr ? SendFileBody(*file, path, first, respContentLength)
                               : CopyFileBody(stream, path, first, respContentLength);
  }
  close_stream();
  return status;
}

// A page without code is a file held in the page cache: it is answered as
// a static file is, to GET and HEAD only, with ranges and the same
// If-Modified-Since rule.
int KvTrans::SendCachedPage(const PageSnapshot& page) {
  if (!MethodReads(method)) return SendStatusPage(405, kFileMethods);
  if (hasIfModifiedSince && CompareDateTimes(page.fileTime, ifModifiedSince) <= 0) {
    return SendNotModified();
  }
  const BmStr modified = FormatRfc822DateGmt(page.fileTime);
  const uint64_t size = page.text.length;
  const char* if_range = reqHeaders.GetValue("If-Range");
  uint64_t first = 0;
  uint64_t last = size == 0 ? 0 : size - 1;
  ByteRangeKind range = ByteRangeKind::kWhole;
  if (if_range == nullptr || strcmp(if_range, modified.Text()) == 0) {
    range = ParseByteRange(reqHeaders.GetValue("Range"), size, &first, &last);
  }
  if (range == ByteRangeKind::kUnsatisfiable) {
    SetRespHeader("Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return SendStatusPage(416, nullptr);
  }
  const bool part = range == ByteRangeKind::kPart;
  respStatus = part ? 206 : 200;
  respStatusText = BmStr::FromText(part ? "Partial Content" : "OK");
  SetRespHeader("Last-Modified", modified.Text());
  SetRespHeader("Accept-Ranges", "bytes");
  AddCacheControl();
  // The deflated copy goes only to clients that take deflate, and never
  // as a part: a range counts the page's own bytes.
  const char* accept = reqHeaders.GetValue("Accept-Encoding");
  bool send_deflated =
      !part && page.compressed && accept != nullptr && strstr(accept, "deflate") != nullptr;
  const void* bytes = send_deflated ? static_cast<const void*>(page.zbody.data) : page.text.Text();
  uint64_t length = send_deflated ? page.zbody.size : size;
  if (send_deflated) SetRespHeader("Content-Encoding", "deflate");
  if (part) {
    bytes = page.text.Text() + first;
    length = last - first + 1;
    const std::string value =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    SetRespHeader("Content-Range", value.c_str());
  }
  hasContentLength = true;
  respContentLength = length;
  if (int status = WriteRespHeaders(false)) return status;
  if (headRequest) return 0;
  SetActivityName("Writing cached response body...", true);
  return WriteResp(bytes, length);
}

namespace {

// A client API v2 action: its row's class at the gate, then its handler;
// an action's refusals come as JSON errors. A name without a row passes
// the gate as a login's, so that only a caller who may use the API learns
// which names exist.
int DispatchClientApiV2Action(KvTrans* trans, const BmStr& name) {
  const ClientApiV2Action action = FindClientApiV2Action(name);
  auto gate = GetWebDispatchTable().pass_access_gate;
  if (gate == nullptr) return trans->SendForbidden();
  if (action.handler != nullptr) trans->useJsonFault = true;
  const AccessClass access = action.handler != nullptr ? action.access : AccessClass::kLogin;
  // An answered gate (the login challenge, 403) keeps the connection.
  if (int status = gate(trans, access)) return status == 2 && trans->headersSent ? 0 : status;
  if (action.handler == nullptr) {
    return RaiseError(StrConcatText("Unknown client v2 API method: ", name));
  }
  return action.handler(trans);
}

}  // namespace

bool KvTrans::DispatchToHandlers(int* status) {
  const BmStr& path = url.path;
  const WebDispatchTable& table = GetWebDispatchTable();
  if (HasPrefix(path.Text(), "/api/qarso/") && table.client_api != nullptr) {
    *status = table.client_api(this);
    return true;
  }
  if (HasPrefix(path.Text(), "/api/qarso2/")) {
    *status = DispatchClientApiV2Action(this, BmStr::FromText(path.Text() + 12));
    return true;
  }
  if (HasPrefix(path.Text(), "/api/cluster/") && table.cluster_api != nullptr) {
    *status = table.cluster_api(this);
    return true;
  }
  bool handled = false;
  *status = table.url_handlers != nullptr ? table.url_handlers(this, &handled)
                                          : DispatchUrlHandlers(path, this, &handled);
  if (handled || *status != 0) return true;
  if (table.list_code_library_apis != nullptr && table.code_library_api != nullptr) {
    std::vector<CodeLibraryApiBase> apis;
    table.list_code_library_apis(&apis);
    for (const CodeLibraryApiBase& api : apis) {
      if (!ApiBaseServesPath(api.basePath, path)) continue;
      *status = table.code_library_api(this, api.library);
      return true;
    }
  }
  if (table.web_service != nullptr) {
    *status = table.web_service(this, &handled);
    if (handled || *status != 0) return true;
  }
  return false;
}

int KvTrans::DispatchRequest() {
  // The page run takes OnWebRequest's ActiveThread from this environment.
  JsEnvironment env;
  if (int status = InitRequestEnvironment(&env)) return status;
  {
    int status = CallOnWebRequest(this, &env);
    if (status == 2) return 0;
    if (status != 0) return status;
    if (headersSent) return 0;
  }
  if (int status = 0; DispatchToHandlers(&status)) return status;
  if (handlerUrl.scheme.IsEmpty()) {
    BmStr path;
    if (int status = MapRequestToFile(&path)) return status;
    handlerUrl = FilePathToFileUrl(path.Text());
  }
  if (respContentType.IsEmpty()) {
    respContentType = ContentTypeOfPath(handlerUrl.path);
    if (respContentType.IsEmpty()) respContentType = BmStr::FromText("application/binary");
  }
  if (IsActiveContent(this, respContentType, handlerUrl)) {
    PageRef page;
    if (int status = GetPageCache().Load(this, handlerUrl, false, &page)) return status;
    if (page->code) return RunActivePage(this, page, &env);
    return SendCachedPage(*page);
  }
  return SendStaticFile(handlerUrl);
}
