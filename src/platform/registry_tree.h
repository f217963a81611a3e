// The key tree of one registry root, in memory and in its file form.
//
// Stands in for the system registry's keys and string values. A root holds
// two trees: the main tree and the 32-bit view. Keys whose first component
// is "SOFTWARE" (any case) live apart in each view; every other key is
// shared, so a path outside SOFTWARE names the same key in both views.
// Names compare without case (Unicode simple upper-case mapping of the
// Basic Multilingual Plane) and keep the case they were created with. A
// key's subkeys are kept in that order, so enumeration by index is stable
// while nothing changes. Values are texts; the system's other value types
// do not exist here. Functions return 0 or an errno value.
//
// File form, UTF-8, one record per line ending in '\n':
//   line 1  "tarvo-registry 1"
//   "key <view> <path>"        view "64" (main) or "32"; path: the escaped
//                              components joined by '\' (empty: the root)
//   "volatile <boot id>"       optional, right after its key line
//   "value <name> <data>"      a value of the key above
//   last    "end"
// Every field that carries a text is "=" followed by the text with each
// byte below 0x21, '%', '\' and 0x7F written as "%XX" (upper-case hex).
// Invariants: a key line comes after its parent's; a key appears once; a
// file without the "end" line is rejected as damaged (EIO).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct RegistryNode {
  std::string name;
  std::u16string folded;  // name in upper case, the sort and search key
  bool is_volatile = false;
  std::string boot_id;  // of a volatile key: the boot that created it
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<RegistryNode>> subkeys;

  const std::string* FindValue(std::string_view value_name) const;
  void SetValue(std::string_view value_name, std::string_view data);
  bool RemoveValue(std::string_view value_name);
  RegistryNode* FindSubkey(std::string_view subkey_name) const;
};

class RegistryTree {
 public:
  // The key at path in the chosen view, or null.
  RegistryNode* Find(bool view32, std::string_view path);
  // Creates the key and its missing parents. With exclusive, EEXIST when
  // the key exists. New keys are volatile when asked; *created tells
  // whether the last component was new.
  [[nodiscard]] int Create(bool view32, std::string_view path, bool is_volatile, bool exclusive,
                           RegistryNode** out, bool* created = nullptr);
  // Deletes a key without subkeys: ENOENT when missing, EACCES when it
  // has subkeys or is the root itself.
  [[nodiscard]] int Delete(bool view32, std::string_view path);

  std::string Serialize() const;
  // Replaces the tree with the file's; volatile keys whose boot id differs
  // from current_boot_id are left out with their subkeys. EIO for a
  // damaged file (the tree is then empty).
  [[nodiscard]] int Parse(std::string_view bytes, std::string_view current_boot_id);

  bool changed = false;
  // Given to keys created volatile.
  std::string boot_id;

 private:
  RegistryNode* TreeFor(bool view32, std::string_view path);

  RegistryNode main_;
  RegistryNode view32_;
};

// The upper-case form under which names compare.
std::u16string FoldRegistryName(std::string_view name);

// Path components split at '\'; empty components are dropped.
std::vector<std::string_view> SplitRegistryPath(std::string_view path);

// The number of UTF-16 units of a UTF-8 text.
size_t Utf16Length(std::string_view utf8);

}  // namespace platform
