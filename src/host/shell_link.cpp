/*
 * Builds the text of a desktop entry from a target, arguments and an icon, and writes it in place
 * of a Windows shell link. Paths and arguments are converted to the system's encoding first, so
 * the text builder works on system strings only.
 */
#include "host/shell_link.h"

#include <strings.h>

#include <string>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "host/system_text.h"
#include "platform/atomic_file.h"

namespace {

// The string escapes of desktop entry values.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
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

// A program path as one quoted Exec word; '%' doubled so it is no field
// code.
std::string QuoteExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string DoublePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string MakeDesktopEntryText(const std::string& name, const std::string& target,
                                 const std::string& arguments, const std::string& icon_path) {
  std::string exec = QuoteExecWord(target);
  // The arguments are appended unquoted so that they can still form several words; the caller must
  // already have quoted any word that contains blanks.
  if (!arguments.empty()) exec += " " + arguments;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) + "\n";
  // Quoting comes before value escaping because a reader undoes the escapes first. The target
  // /opt/a$b is quoted as "/opt/a\$b" and stored as "/opt/a\\$b". A percent sign is doubled in the
  // arguments too.
  text += "Exec=" + EscapeValue(DoublePercent(exec)) + "\n";
  if (!icon_path.empty()) text += "Icon=" + EscapeValue(icon_path) + "\n";
  return text;
}

int CreateShellLinkFile(const BmStr& link_path, const BmStr& target, const BmStr& arguments,
                        const BmStr& icon_path) {
  if (target.length == 0) return kStatusNotSupported;
  std::string path = ProcessPathToSystem(link_path.Text());
  constexpr size_t kLnk = 4;
  // "/home/u/Report.LNK" becomes "/home/u/Report.desktop". The size test keeps the pointer inside
  // the text and leaves a bare ".lnk" as it is.
  if (path.size() > kLnk && strcasecmp(path.c_str() + path.size() - kLnk, ".lnk") == 0) {
    path.replace(path.size() - kLnk, kLnk, ".desktop");
  }
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last suffix goes, so "a.b.desktop" is named "a.b"; a name whose only dot comes first
  // is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);

  std::string text = MakeDesktopEntryText(name, ProcessPathToSystem(target.Text()),
                                          ProcessToSystemText(arguments.Text()),
                                          ProcessPathToSystem(icon_path.Text()));
  // The mode includes the execute bits, which some desktops require before they launch an entry.
  int error = platform::WriteFileAtomically(path, text, 0755);
  if (error == 0) return 0;
  int status = StatusFromErrno(error);
  // The file itself need not exist beforehand, so "not found" points to its folder.
  std::string named = status == kStatusFileNotFound ? folder : path;
  BmStr shown = SystemToProcessText(named.data(), named.size());
  return AddErrorParamText(status, "FilePath", shown.Text());
}
