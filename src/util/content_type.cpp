/*
 * Looks up content types by the end of a path, and suffixes by content type, each by a linear scan
 * of its own constant table. ContentTypeForPath does the path lookup that GetStdContentType and
 * NormalizeContentType rest on; ContentTypeToSuffix reads the other table. A round trip need not
 * give the same suffix back: ".jpeg" leads to "image/jpeg", and that leads to ".jpg".
 */
#include "util/content_type.h"

#include <cstring>
#include <string>
#include <string_view>

#include "util/bm_url.h"

namespace {

struct SuffixType {
  // Must be in lower case and include the dot, since only the path is lowered before the
  // comparison.
  const char* suffix;
  const char* type;
};

// Tested in order; the first suffix that ends the path wins.
constexpr SuffixType kSuffixTypes[] = {
    {".txt", "text/plain"},
    {".smm", "text/smml"},
    {".smc", "text/smcl"},
    {".smd", "text/smml-data"},
    {".sms", "text/smml-screen"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".asp", "text/html"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".xhtml", "application/xhtml+xml"},
    {".xml", "text/xml"},
    {".xms", "text/qarso-screen"},
    {".css", "text/css"},
    {".js", "application/x-javascript"},
    {".xsl", "text/xml"},
    {".xaml", "application/xaml+xml"},
    {".xap", "application/x-silverlight-app"},
    {".xbap", "application/x-ms-xbap"},
    {".mp4", "video/mp4"},
    {".opf", "application/oebps-package+xml"},
    {".3g2", "video/3gpp2"},
    {".3gp", "video/3gpp"},
    {".aac", "audio/x-aac"},
    {".aif", "audio/x-aiff"},
    {".apk", "application/vnd.android.package-archive"},
    {".asf", "video/x-ms-asf"},
    {".swf", "application/x-shockwave-flash"},
    {".mp3", "audio/mpeg"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".spx", "audio/ogg"},
    {".wav", "audio/wav"},
    {".avi", "video/x-msvideo"},
    {".f4v", "video/x-flv"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".ogv", "video/ogg"},
    {".webm", "video/webm"},
    {".wmv", "video/x-ms-wmv"},
    {".eot", "application/vnd.ms-fontobject"},
    {".woff", "application/font-woff"},
    {".ttf", "application/x-font-truetype"},
    {".otf", "application/x-font-opentype"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".rtf", "application/rtf"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// Independent of the suffix table: ".tiff" has no type there.
constexpr SuffixType kTypeSuffixes[] = {
    {".txt", "text/plain"}, {".htm", "text/html"}, {".bmp", "image/bmp"},
    {".gif", "image/gif"},  {".jpg", "image/jpeg"}, {".png", "image/png"},
    {".tiff", "image/tiff"},
};

}  // namespace

BmStr ContentTypeForPath(const BmStr& path) {
  std::string lowered(path.Text(), path.length);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A view into lowered, which must stay alive and unchanged during the scan.
  const std::string_view p = lowered;
  for (const SuffixType& row : kSuffixTypes) {
    const std::string_view suffix = row.suffix;
    // The size test keeps the subtraction from wrapping when the path is shorter than the suffix.
    // The dot is part of the match, so "a.xhtml" does not match ".html", and a bare ".png" matches
    // as a whole path.
    if (p.size() >= suffix.size() && p.substr(p.size() - suffix.size()) == suffix) {
      return BmStr::FromText(row.type);
    }
  }
  return BmStr();
}

BmStr BmUrl::GetStdContentType() const { return ContentTypeForPath(path); }

BmStr ContentTypeToSuffix(const BmStr& type) {
  if (type.Text()[0] == '.') return type;
  const std::string_view t(type.Text(), type.length);
  for (const SuffixType& row : kTypeSuffixes) {
    // The whole text must be equal, so "IMAGE/PNG" or "text/html; charset=utf-8" finds no row.
    if (t == row.type) return BmStr::FromText(row.suffix);
  }
  return BmStr();
}

BmStr NormalizeContentType(const BmStr& text) {
  // ".png" goes to the lookup and gives "image/png", while "image/png" is returned as it is. A
  // leading dot sends even a text with a '/' to the lookup, such as "./a.png".
  if (!text.IsEmpty() && text.Text()[0] != '.' && std::memchr(text.Text(), '/', text.length)) {
    return text;
  }
  return ContentTypeForPath(text);
}
