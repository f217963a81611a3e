// AdjustHtmlText: cleaning HTML before it is stored or shown.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/char_tables.h"
#include "base/t_file.h"
#include "html_output.h"
#include "html_tag_match.h"
#include "util/bm_url.h"
#include "util/compound_html.h"
#include "util/html_entity.h"
#include "util/html_tag_reader.h"
#include "util/url_scheme_table.h"
#include "util/web_html.h"

namespace {

// References that browsers decode in attribute values and that spell the
// characters of a scheme, beyond those the shared entity table knows.
struct SchemeEntity {
  const char* name;
  char character;
};
constexpr SchemeEntity kSchemeEntities[] = {
    {"colon", ':'}, {"Tab", '\t'}, {"NewLine", '\n'}, {"sol", '/'}, {"period", '.'},
};

// The value as a browser reads it for a URL, lower-cased: numeric
// references decoded with or without ';' (and with "x" or "X"), named ones
// through the tables (an unknown named reference with ';' is left out), and
// every byte up to the blank removed, since URL parsing drops white space and
// control bytes around and inside a scheme.
std::string UrlSkeleton(const char* value, uint64_t code_page) {
  std::string out;
  auto put = [&out](const char* bytes, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[k]);
      if (b > 0x20) out += static_cast<char>(tolower(b));
    }
  };
  const char* p = value;
  while (*p != 0) {
    if (*p != '&') {
      put(p++, 1);
      continue;
    }
    if (p[1] == '#') {
      const char* q = p + 2;
      const bool hex = *q == 'x' || *q == 'X';
      if (hex) ++q;
      uint64_t number = 0;
      const char* digits = q;
      while (hex ? isxdigit(static_cast<unsigned char>(*q)) != 0 : (*q >= '0' && *q <= '9')) {
        const int d = *q <= '9' ? *q - '0' : (tolower(static_cast<unsigned char>(*q)) - 'a' + 10);
        number = number > 0x10FFFF ? number : number * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        ++q;
      }
      if (q == digits) {
        put(p++, 1);
        continue;
      }
      if (*q == ';') ++q;
      // Only ASCII can spell a scheme; anything else stands as one byte
      // that no scheme holds.
      const char c = number < 0x80 ? static_cast<char>(number) : '\x80';
      put(&c, 1);
      p = q;
      continue;
    }
    const char* name = p + 1;
    const char* q = name;
    while (isalnum(static_cast<unsigned char>(*q)) != 0) ++q;
    if (*q != ';' || q == name || q - name > 29) {
      put(p++, 1);
      continue;
    }
    const std::string entity(name, static_cast<size_t>(q - name));
    bool known = false;
    for (const SchemeEntity& e : kSchemeEntities) {
      if (entity == e.name) {
        put(&e.character, 1);
        known = true;
      }
    }
    char character[kHtmlEntityMaxBytes];
    uint64_t length = 0;
    if (!known && LookupHtmlEntity(code_page, entity.c_str(), character, &length) == 0) {
      put(character, length);
    }
    p = q + 1;
  }
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

void RemoveFirstAttr(HtmlTagReader* reader, const char* name) {
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    if (StrCompareNoCase(reader->Attrs[i].name, name) == 0) {
      reader->RemoveAttr(i);
      return;
    }
  }
}

void RemoveScriptAttributes(HtmlTagReader* reader) {
  uint64_t i = 0;
  while (i < reader->AttrCount) {
    const HtmlAttr& attr = reader->Attrs[i];
    if (strncasecmp(attr.name, "on", 2) == 0 ||
        IsScriptAttributeValue(attr.value, reader->CodePage)) {
      reader->RemoveAttr(i);
    } else {
      ++i;
    }
  }
}

// Elements whose content goes with them, and tags that go alone.
bool StartsSkippedElement(const HtmlTagReader& reader) {
  return TagIsOneOf(reader, {"script", "object", "applet", "iframe", "noembed"});
}

bool IsDroppedTag(HtmlTagReader* reader) {
  if (TagIsOneOf(*reader, {"embed", "frame", "base"})) return true;
  if (!TagIs(*reader, "meta")) return false;
  const HtmlAttr* equiv = reader->FindAttr("http-equiv");
  return equiv != nullptr && UrlSkeleton(equiv->value, reader->CodePage) == "refresh";
}

// The URL path from its last '.' on, unless a '\' follows the dot. A suffix
// holding bytes that do not belong in a file name gives none.
BmStr UrlPathExtension(const BmUrl& url) {
  const char* path = url.path.Text();
  const char* dot = strrchr(path, '.');
  if (dot == nullptr || strchr(dot, '\\') != nullptr) return BmStr();
  for (const char* p = dot; *p != 0; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b <= 0x20 || strchr("\"'<>&", *p) != nullptr) return BmStr();
  }
  return BmStr::FromText(dot);
}

// Only web images are fetched: a page must not make the server read its
// own files or other local resources.
bool IsWebScheme(const BmStr& scheme) {
  return strcasecmp(scheme.Text(), "http") == 0 || strcasecmp(scheme.Text(), "https") == 0;
}

int FetchUrl(const BmUrl& url, BmBlock* data) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions{}, &stream)) return status;
  int status = stream->ReadAllTo(data);
  (void)stream->Close();  // a reading stream has nothing left to lose
  return status;
}

}  // namespace

bool IsScriptAttributeValue(const char* value, uint64_t code_page) {
  const std::string s = UrlSkeleton(value, code_page);
  for (const char* scheme : {"javascript:", "vbscript:", "livescript:"}) {
    if (s.find(scheme) != std::string::npos) return true;
  }
  if (StartsWith(s, "javascript")) return true;
  return StartsWith(s, "data:") &&
         !(StartsWith(s, "data:image/") && !StartsWith(s, "data:image/svg"));
}

void AdjustHtmlImage(HtmlTagReader* reader, const AdjustHtmlOptions& options) {
  if (options.remove_small_images) {
    const uint64_t width = reader->GetAttrInt("width");
    const uint64_t height = reader->GetAttrInt("height");
    if ((width >= 1 && width <= 5) || (height >= 1 && height <= 5) ||
        (width == 88 && height == 31)) {
      RemoveFirstAttr(reader, "src");
      return;
    }
  }
  if (!options.bind_ext_data) return;
  const HtmlAttr* src = reader->FindAttr("src");
  if (src == nullptr) return;
  const char* value = src->value;
  if (value[0] == '/' && value[1] == '/') {
    RemoveFirstAttr(reader, "src");
    return;
  }
  if (!IsAbsoluteUrlText(value) && strcmp(reader->SourceUrl.scheme.Text(), "http") != 0) return;
  BmUrl url;
  BmBlock data;
  if (url.Parse(value, reader->SourceUrl) != 0 || !IsWebScheme(url.scheme) ||
      FetchUrl(url, &data) != 0) {
    RemoveFirstAttr(reader, "src");
    return;
  }
  BmStr name;
  if (reader->AddAttachment(data, UrlPathExtension(url).Text(), &name) != 0 ||
      name.length > strlen(value) || reader->SetAttr("src", name.Text()) != 0) {
    RemoveFirstAttr(reader, "src");
  }
}

void AdjustHtmlText(TFile* in, BmBlock* out, const AdjustHtmlOptions& options) {
  HtmlTagReader reader;
  reader.RawScript = true;
  if (reader.LoadText(in) != 0) return;
  bool had_end = false;
  bool after_skip = false;
  int status = reader.NextKeptToken();
  while (status == 0) {
    if (!after_skip && TagIs(reader, "html")) {
      const HtmlAttr* source = reader.FindAttr("x-source-url");
      if (source != nullptr && reader.SourceUrl.Parse(source->value, BmUrl::Empty()) != 0) {
        reader.SourceUrl.Clear();
      }
    }
    after_skip = false;
    if (options.remove_scripts && StartsSkippedElement(reader)) {
      const BmStr end_tag = StrConcatText("/", BmStr::FromText(reader.TagName));
      do {
        status = reader.NextKeptToken();
      } while (status == 0 && !(reader.IsTag() && strcasecmp(reader.TagName, end_tag.Text()) == 0));
      if (status != 0) break;
      status = reader.NextKeptToken();
      after_skip = true;
      continue;
    }
    bool drop = false;
    if (options.remove_scripts && reader.IsTag()) {
      drop = IsDroppedTag(&reader);
      RemoveScriptAttributes(&reader);
    }
    if (options.adjust_margins) ApplyHtmlLayoutRepairs(&reader);
    if (options.bind_ext_data && TagIs(reader, "link")) drop = true;
    if (!drop && (TagIs(reader, "img") || TagIs(reader, "v:imagedata"))) {
      if (options.remove_empty_images && reader.FindAttr("src") == nullptr) {
        drop = true;
      } else {
        AdjustHtmlImage(&reader, options);
      }
    }
    if (!drop && TagIs(reader, "/html")) {
      reader.WriteAttachments(out);
      had_end = true;
    }
    if (options.remove_scripts && !reader.IsTag() &&
        reader.TokenKind != HtmlTagReader::kTokenText) {
      drop = true;
    }
    if (!drop) reader.WriteToken(out);
    status = reader.NextKeptToken();
  }
  if (!had_end) reader.WriteAttachments(out);
}
