/*
 * Answers whether a path or an automation class name may be used, from two flags and two lists
 * kept in one process-wide record. Reading the settings replaces both flags and both lists, and
 * the checks then compare text against them. Directories pass through NormalisePath when they are
 * added and paths when they are checked, so both sides of a comparison have the same form.
 */
#include "host/sys_access.h"

#include <cstring>
#include <string>
#include <vector>

#include "util/name_value_list.h"
#include "util/temp_file_name.h"

namespace {

struct SysAccess {
  bool restricted_sys = false;
  bool restricted_files = false;
  std::vector<std::string> ole_objects;
  std::vector<std::string> directories;  // normalised, without a trailing '/'
};

SysAccess& Access() {
  static SysAccess* access = new SysAccess();  // lives for the process
  return *access;
}

// '/' separators, "." and ".." resolved, no trailing '/'. A ".." above the
// root keeps the path out of every directory.
bool NormalisePath(const char* path, std::string* out) {
  std::vector<std::string> parts;
  std::string part;
  bool absolute = path[0] == '/' || path[0] == '\\';
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  // "/a/./b/../c/" gives "/a/c". When no segment is left, "/a/.." gives "/" and "a/.." gives the
  // empty text.
  out->assign(absolute ? "/" : "");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out->push_back('/');
    out->append(parts[i]);
  }
  return true;
}

bool IsOn(const char* value) {
  return value[0] == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
}

}  // namespace

void SetRestrictedSysAccess(bool on) { Access().restricted_sys = on; }
bool RestrictedSysAccess() { return Access().restricted_sys; }

void AddAllowedOleObject(const BmStr& name) {
  Access().ole_objects.emplace_back(name.Text(), name.length);
}

void ClearAllowedOleObjects() { Access().ole_objects.clear(); }

bool IsOleObjectAllowed(const BmStr& name) {
  if (!Access().restricted_sys) return true;
  for (const std::string& entry : Access().ole_objects) {
    if (entry.size() == name.length && memcmp(entry.data(), name.Text(), name.length) == 0) {
      return true;
    }
  }
  return false;
}

void SetRestrictedFileAccess(bool on) { Access().restricted_files = on; }

void AddAllowedDirectory(const BmStr& path) {
  std::string dir;
  if (NormalisePath(path.Text(), &dir)) Access().directories.push_back(dir);
}

void ClearAllowedDirectories() { Access().directories.clear(); }

SysAccessHooks& GetSysAccessHooks() {
  static SysAccessHooks hooks;
  return hooks;
}

int CheckPathAllowed(const BmStr& path) {
  // The hook is asked first, so with one set neither the flag nor the list kept here matters.
  if (auto check = GetSysAccessHooks().check_path_allowed) return check(path);
  if (!Access().restricted_files) return 0;
  std::string normal;
  // NormalisePath stops at the first zero byte, so a path with one inside would be judged by its
  // front part alone.
  if (memchr(path.Text(), 0, path.length) != nullptr || !NormalisePath(path.Text(), &normal)) {
    return 21;
  }
  for (const std::string& dir : Access().directories) {
    if (normal == dir) return 0;
    // The character after the prefix must be a separator: "/data" admits "/data/x" but not
    // "/database/x". The root already ends in '/', so it needs no such test.
    if (normal.size() > dir.size() && normal.compare(0, dir.size(), dir) == 0 &&
        (dir == "/" || normal[dir.size()] == '/')) {
      return 0;
    }
  }
  return 21;
}

int ReadSysAccessSettings(const NameValueList& settings, const BmStr& program_dir) {
  const char* restricted = settings.GetValue("RESTRICTED-SYS-ACCESS");
  const bool on = restricted != nullptr && IsOn(restricted);
  SetRestrictedSysAccess(on);
  ClearAllowedOleObjects();
  for (const NameValuePair* pair : settings.pairs) {
    if (strcmp(pair->name.Text(), "ALLOW-OLE-OBJECT") == 0) AddAllowedOleObject(pair->value);
  }
  ClearAllowedDirectories();
  SetRestrictedFileAccess(on);
  if (!on) return 0;
  // An empty folder would become an empty entry, which is a prefix of every path and would admit
  // each absolute one.
  if (!program_dir.IsEmpty()) AddAllowedDirectory(program_dir);
  BmStr temp_dir;
  // On failure the restriction is already on, with at most the program's folder allowed.
  if (int status = GetTempDir(&temp_dir)) return status;
  AddAllowedDirectory(temp_dir);
  return 0;
}
