// Fixed replies and the error response of a failed request.
#include <cstring>
#include <string>

#include "base/charset.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/ui_text.h"
#include "elements/elem_xml.h"
#include "host/app_charset_name.h"
#include "util/html_text.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

// Backslash before '"' and '\', \t \n \r for the three controls.
std::string JsonEscape(const BmStr& text) {
  std::string out;
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

BmStr ToUtf8(const BmStr& text) {
  BmStr out;
  EncodeCharsetStr(&out, 65001, text);
  return out;
}

// Every CR and LF (so a CR LF pair becomes "%0D%0A") and every other
// control byte but tab as its percent code: a message must not split or
// break the header line that carries it.
std::string EncodeLineBreaks(const BmStr& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<unsigned char>(text.data[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Characters of an error message that its headers carry.
constexpr uint32_t kErrorHeaderChars = 4096;

const char* CharsetOfCodePage(uint64_t code_page) {
  switch (code_page) {
    case 1251:
      return "windows-1251";
    case 20866:
      return "koi8-r";
    case 65001:
      return "utf-8";
    default:
      return "";
  }
}

const char* ReasonPhrase(int code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace

int KvTrans::SendBadRequest() { return SendStatusPage(400, nullptr); }

int KvTrans::SendStatusPage(int code, const char* allow) {
  if (headersSent) return 0;
  deflate = false;  // a fixed answer replaces whatever a handler began
  respWriteMode = 0;
  respStatus = code;
  respStatusText = BmStr::FromText(ReasonPhrase(code));
  if (allow != nullptr) SetRespHeader("Allow", allow);
  std::string body = "<html><body><b>" + std::to_string(code) + " " + ReasonPhrase(code) +
                     "</b></body></html>\r\n";
  respContentType = BmStr::FromText("text/html; charset=utf-8");
  hasContentLength = true;
  respContentLength = body.size();
  if (WriteRespHeaders(false) == 0) (void)WriteResp(body.data(), body.size());  // failures show in the close
  return 0;
}

int KvTrans::SendNotFound() {
  if (headersSent) return 0;
  respStatus = 404;
  respStatusText = BmStr::FromText("Not Found");
  BmStr page = HtmlEncodeDocument(BmStr::FromText("404 - Not found"));
  if (!deflate) {
    // The page below, whatever type the URL's suffix suggested, with its
    // length so that the connection may stay.
    respContentType = StrConcatText("text/html; charset=", GetAppCharsetName());
    hasContentLength = true;
    respContentLength = page.length;
  }
  if (WriteRespHeaders(false) == 0) (void)WriteResp(page.Text(), page.length);
  return 0;
}

int KvTrans::RespWriteModeFromName(const BmStr& name) {
  for (int mode = 0; mode <= 2; ++mode) {
    if (strcmp(name.Text(), RespWriteModeName(mode)) == 0) return mode;
  }
  return -1;
}

const char* KvTrans::RespWriteModeName(int mode) {
  static const char* const kModes[] = {"direct", "buffered", "single"};
  return mode >= 0 && mode <= 2 ? kModes[mode] : "";
}

int KvTrans::SendWrongAuth(const BmStr& options) {
  if (isExternalAuth) return 0;  // no challenge for a provider's caller
  NameValueList list;
  if (int status = list.ParsePairs(std::string_view(options.Text(), options.length), ';', '=', true,
                                   false)) {
    return status;
  }
  // Settings-style truth: present and empty, "1" or "true".
  auto on = [](const NameValuePair* pair) {
    const char* value = pair->value.Text();
    return *value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
  };
  const NameValuePair* ntlm = list.Find("ntlm");
  const NameValuePair* basic = list.Find("basic");
  return SendAuthRequired(basic == nullptr || on(basic), ntlm != nullptr && on(ntlm));
}

int KvTrans::SendRedirect(const BmStr& location, int code) {
  BmUrl target;
  if (int status = target.Parse(location.Text(), url)) return status;
  respStatus = code;
  respStatusText = BmStr::FromText("Object Moved");
  SetRespHeader("Location", target.ToText().Text());
  (void)WriteRespHeaders(false);  // the flush at the end reports a lost client
  return 0;
}

int KvTrans::SendAuthRequired(bool offer_basic, bool offer_ntlm) {
  if (headersSent) return 0;
  respStatus = 401;
  respStatusText = BmStr::FromText("Authorization required");
  if (offer_basic) AddRespHeader("WWW-Authenticate", "Basic realm=\"/\"");
  if (offer_ntlm && (isWebClient || !offer_basic)) AddRespHeader("WWW-Authenticate", "NTLM");
  std::string body;
  if (useJsonFault) {
    respContentType = BmStr::FromText("application/json");
    BmStr message = BmStr::FromText("Authorization required");
    if (!authLogin.IsEmpty()) {
      message = GetUiText("errors.invalid_login", "");
      if (strcmp(message.Text(), "errors.invalid_login") == 0) message.Free();
    }
    body = "{\"status\":\"error\",\"error\":{\"message\":\"" + JsonEscape(ToUtf8(message)) + "\"}}";
  }
  hasContentLength = true;
  respContentLength = body.size();
  if (WriteRespHeaders(false) == 0 && !body.empty()) (void)WriteResp(body.data(), body.size());
  return 0;
}

int KvTrans::SendPayloadTooLarge(const BmStr& message) {
  bodyRefused_ = true;
  keepAlive = false;
  if (!headersSent) {
    respWriteMode = 0;
    respStatus = 413;
    respStatusText = BmStr::FromText("Payload Too Large");
    hasContentLength = true;
    respContentLength = 0;
    (void)WriteRespHeaders(true);  // the connection closes whatever the write did
  }
  return RaiseError(message);
}

int KvTrans::SendForbidden() {
  if (headersSent) return 2;
  respStatus = 403;
  respStatusText = BmStr::FromText("Forbidden");
  // No body follows: an empty answer that claims a deflate encoding is no
  // deflate stream at all.
  deflate = false;
  hasContentLength = true;
  respContentLength = 0;
  (void)WriteRespHeaders(false);
  return 2;
}

int KvTrans::SendNotModified() {
  if (headersSent) return 0;
  respStatus = 304;
  respStatusText = BmStr::FromText("Not Modified");
  hasContentLength = true;
  respContentLength = 0;
  (void)WriteRespHeaders(false);
  return 0;
}

BmStr ClientErrorText(const BmStr& text) {
  if (GetWebSettings().fullErrorTexts) return text;
  const std::string in(text.Text(), text.length);
  std::string out;
  for (size_t i = 0; i < in.size();) {
    size_t start = std::string::npos;
    if (in.compare(i, 8, "file:///") == 0) {
      start = i + 7;
    } else if (in[i] == '/' && in.compare(i, 2, "//") != 0 &&
               (i == 0 || strchr(" \t(\"'=\n", in[i - 1]) != nullptr)) {
      start = i;
    }
    if (start == std::string::npos) {
      out += in[i++];
      continue;
    }
    size_t end = in.find_first_of(" \t\r\n,)\"'", start);
    if (end == std::string::npos) end = in.size();
    const std::string path = in.substr(start, end - start);
    const size_t slash = path.rfind('/');
    // One segment ("/tarvo_info") names no folder of this machine.
    if (slash == 0 || path.find('/', 1) == std::string::npos) {
      out.append(in, i, end - i);
    } else {
      out += path.substr(slash + 1);
    }
    i = end;
  }
  return BmStr::FromText(out.c_str());
}

void KvTrans::SendErrorResponse(int t) {
  if (!deflate) respWriteMode = 0;
  keepAlive = false;  // a failed request ends its connection: the page ends with it
  // A document past the element budget is the client's too large body.
  if (faultStatusCode == 0 && TakeElemNodeBudgetSpent()) faultStatusCode = 413;
  if (faultStatusCode != 0) {
    respStatus = faultStatusCode;
    respStatusText = BmStr::FromText(ReasonPhrase(faultStatusCode));
  } else {
    respStatus = faultIsBadRequest ? 400 : 500;
    respStatusText = BmStr::FromText(faultIsBadRequest ? "Bad Request" : "Internal Server Error");
  }
  if (useSoapFault) {
    const char* type = reqHeaders.GetValue("Content-Type");
    BmStr main = GetHeaderMainValue(type != nullptr ? type : "");
    std::string value = main.EqualsNoCase(BmStr::FromText("application/soap+xml"))
                            ? "application/soap+xml; charset="
                            : "text/xml; charset=";
    value += CharsetOfCodePage(reqCodePage);
    respContentType = BmStr::FromText(value.c_str());
  } else if (useJsonFault) {
    respContentType = BmStr::FromText("application/json");
  } else {
    // The HTML page below, whatever type the URL's suffix suggested.
    respContentType = StrConcatText("text/html; charset=", GetAppCharsetName());
  }
  BmErrorInfo* error = CurrentErrorFor(t);
  bool user_facing = error != nullptr ? (error->user_error != 0 || error->final_user_error != 0)
                                      : IsUserErrorCode(t);
  // The log keeps the whole text; clients get it without server paths.
  BmStr full = ClientErrorText(GetFailureText(t));
  BmStr user = ClientErrorText(GetFailureUserText(t));
  BmStr message = user_facing ? (useJsonFault ? user : StrConcatText("$USER:", user)) : full;
  // Clients and proxies refuse header lines past some kilobytes, and a deep
  // recursion's call stack runs to hundreds: the headers carry the head of
  // the message, the log and the page all of it.
  BmStr head = message;
  if (head.length > kErrorHeaderChars) head.Truncate(kErrorHeaderChars);
  auto add_error_headers = [&] {
    if (useJsonFault) return;
    SetRespHeader("X-Error-Msg", EncodeMimeHeaderText(head).Text());
    SetRespHeader("X-Error-Message", EncodeLineBreaks(head).c_str());
  };
  add_error_headers();
  // With deflate on the body is collected and flushed with its length, so a
  // compressed error body is not lost.
  if (!deflate) {
    int status = WriteRespHeaders(true);
    if (status == 3) {
      // A handler's header was refused: the answer goes out without them,
      // and without a content type the handler set (a line break in it
      // would refuse this head too).
      respHeaders.Clear();
      AddRespHeader("Server", "QARSO");
      if (!useSoapFault && !useJsonFault) respContentType.Free();
      add_error_headers();
      status = WriteRespHeaders(true);
    }
    if (status != 0) return;
  }
  std::string body;
  if (useSoapFault) {
    BmStr converted;
    EncodeCharsetStr(&converted, reqCodePage, full);
    body = "<Fault><faultcode>Server</faultcode><faultstring>";
    body += XmlEscapeText(converted.Text(), true).Text();
    body += "</faultstring></Fault>";
  } else if (useJsonFault) {
    body = "{\"status\":\"error\",\"error\":{\"message\":\"" + JsonEscape(ToUtf8(message)) + "\"}}";
  } else {
    Ref<BmBlock> escaped = Ref<BmBlock>::Adopt(new BmBlock);
    HtmlEscapeText(user, escaped.get());
    body = "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=";
    body += GetAppCharsetName().Text();
    body += "\"><body><b>";
    body.append(reinterpret_cast<const char*>(escaped->data), escaped->size);
    body += "</b></body>\r\n<!--";
    for (int i = 0; i < 50; ++i) body += "PADDING ";
    body += "-->\r\n</html>";
  }
  (void)WriteResp(body.data(), body.size());  // failures show in the loop's close
  if (deflate) (void)FlushResponse();
}
