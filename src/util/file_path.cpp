/*
 * Splits and joins path texts by scanning bytes. Splitting cuts a view of the input at a separator
 * or dot and copies the piece into a new text. Results that may still hold a backslash go through
 * ToPathText or, in JoinPathText, an equal loop. The four joining functions share Join and differ
 * in the two enum values they pass; each refuses an empty folder first, which Join relies on.
 */
#include "util/file_path.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/str_view.h"

namespace {

BmStr ToPathText(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return BmStr::FromText(text.c_str());
}

bool EndsWithSeparator(std::string_view text) {
  return !text.empty() && IsPathSeparator(text.back());
}

enum class EmptyPath { kFolderUnchanged, kFolderWithSeparator };
enum class LeadingSlash { kAbsolute, kAppended };

// The shared rule of the joining family; the caller has refused an empty
// folder.
std::string Join(std::string_view dir, std::string_view path, EmptyPath empty, LeadingSlash slash) {
  if (path.empty() && empty == EmptyPath::kFolderUnchanged) return std::string(dir);
  // Tests '/' alone, so a path beginning with a backslash is still appended: "/a" and "\b" give
  // "/a/b".
  if (!path.empty() && path[0] == '/' && slash == LeadingSlash::kAbsolute) {
    return std::string(path);
  }
  if (!path.empty() && IsPathSeparator(path[0])) path.remove_prefix(1);
  std::string out(dir);
  if (!EndsWithSeparator(dir)) out += '/';
  out += path;
  return out;
}

}  // namespace

int GetFileName(const BmStr& path, BmStr* name) {
  std::string_view text = View(path);
  if (text.empty()) return 12;
  if (IsPathSeparator(text.back())) {
    text.remove_suffix(1);
    // A second separator means an empty last component, so "a//" is refused; "/" is refused
    // because nothing is left.
    if (text.empty() || IsPathSeparator(text.back())) return 12;
  }
  size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  *name = ToPathText(std::string(text));
  return 0;
}

BmStr GetFileNameText(const BmStr& path) {
  BmStr name;
  if (GetFileName(path, &name) != 0) name.Free();
  return name;
}

int GetParentDirOf(const BmStr& path, BmStr* parent) {
  std::string_view text = View(path);
  if (text.empty()) return 12;
  // For "/" this leaves an empty text, so the search below finds nothing and the result is 12.
  if (IsPathSeparator(text.back())) text.remove_suffix(1);
  size_t slash = text.find_last_of("/\\");
  if (slash == std::string_view::npos) return 12;
  // The cut would give an empty text here; the parent of "/a" is the root itself.
  if (slash == 0) {
    *parent = BmStr::FromText("/");
    return 0;
  }
  std::string_view head = text.substr(0, slash);
  // "//server/share" names a share; "//server" alone is no folder.
  if (IsPathSeparator(text[0]) && head.find_last_of("/\\") == 1) return 12;
  *parent = ToPathText(std::string(head));
  return 0;
}

BmStr GetParentDirOrEmpty(const BmStr& path) {
  BmStr parent;
  if (GetParentDirOf(path, &parent) != 0) parent.Free();
  return parent;
}

BmStr GetFileSuffix(const BmStr& path) {
  std::string_view text = View(path);
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return BmStr();
  // A dot in a folder name starts no suffix: "/a.d/file" gives an empty text.
  if (text.find_first_of("/\\", dot) != std::string_view::npos) return BmStr();
  return BmStr::FromText(std::string(text.substr(dot)).c_str());
}

BmStr AppendPathSeparator(const BmStr& path) {
  std::string text(View(path));
  // An empty path stays empty; adding '/' would turn it into the root.
  if (!text.empty() && !EndsWithSeparator(text)) text += '/';
  return ToPathText(std::move(text));
}

BmStr JoinPath(const BmStr& dir, const BmStr& path) {
  if (dir.IsEmpty()) return BmStr();
  return ToPathText(
      Join(View(dir), View(path), EmptyPath::kFolderUnchanged, LeadingSlash::kAbsolute));
}

BmStr JoinPathToBase(const BmStr& dir, const BmStr& path) {
  if (dir.IsEmpty()) return BmStr();
  return ToPathText(
      Join(View(dir), View(path), EmptyPath::kFolderWithSeparator, LeadingSlash::kAbsolute));
}

BmStr JoinPathWithSeparator(const BmStr& dir, const BmStr& name) {
  if (dir.IsEmpty()) return BmStr();
  return ToPathText(
      Join(View(dir), View(name), EmptyPath::kFolderWithSeparator, LeadingSlash::kAppended));
}

int JoinPathText(const char* dir, const char* path, char* out, size_t cap) {
  // Clearing comes before dir and path are read, so neither may point into out.
  if (cap > 0) out[0] = '\0';
  if (dir == nullptr || dir[0] == '\0') return 12;
  std::string joined = Join(dir, path != nullptr ? path : "", EmptyPath::kFolderWithSeparator,
                            LeadingSlash::kAbsolute);
  // The terminator counts: "a" and "b" make "a/b", which needs a cap of 4.
  if (joined.size() + 1 > cap) return 12;
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  memcpy(out, joined.c_str(), joined.size() + 1);
  return 0;
}
