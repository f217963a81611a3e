/*
 * Holds one root as two trees of named keys, one per view, and turns them into line-based text and
 * back. Lookup, creation and deletion first choose a tree from the view and the first path part,
 * then walk down one part at a time. Names compare by their folded form, and sibling keys stay
 * sorted by it for binary search. Parse relies on the order Serialize writes: a key line before
 * its volatile and value lines, and a parent before its subkeys.
 */
#include "platform/registry_tree.h"

#include <errno.h>

#include <algorithm>

#include "platform/case_mapping.h"
#include "platform/code_page.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "tarvo-registry 1";

bool IsSoftwareKey(std::string_view first) { return FoldRegistryName(first) == u"SOFTWARE"; }

// Covers the characters that give the text its structure: the blank between fields, the newline
// between lines, the backslash between path parts and the percent sign itself. Bytes from 0x80 up
// pass unchanged, so UTF-8 names stay as they are.
bool NeedsEscape(unsigned char c) { return c < 0x21 || c == '%' || c == '\\' || c == 0x7F; }

// For example, "a b%" becomes "a%20b%25".
void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
}

int UpperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field "=<escaped>" back to its text; false when malformed.
bool Unescape(std::string_view field, std::string* out) {
  out->clear();
  // The leading '=' keeps an empty text from being an empty field: a bare "=" reads back as the
  // empty string.
  if (field.empty() || field[0] != '=') return false;
  size_t i = 1;
  while (i < field.size()) {
    size_t percent = field.find('%', i);
    if (percent == std::string_view::npos) percent = field.size();
    out->append(field.data() + i, percent - i);
    if (percent == field.size()) break;
    // The second digit must still lie inside the field: in "=%4" percent is 1 and the size 3, so 3
    // >= 3 refuses it.
    if (percent + 2 >= field.size()) return false;
    int high = UpperHexDigit(field[percent + 1]);
    int low = UpperHexDigit(field[percent + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i = percent + 3;
  }
  return true;
}

void AppendPath(std::string* out, const std::vector<const RegistryNode*>& chain) {
  out->push_back('=');
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) out->push_back('\\');
    AppendEscaped(out, chain[i]->name);
  }
}

// Walks depth first, with chain holding the keys from just below the root down to node. The root
// has no name, so it gets a key line, with an empty path, only when it has values.
void SerializeNode(const RegistryNode& node, const char* view,
                   std::vector<const RegistryNode*>* chain, std::string* out) {
  if (!chain->empty() || !node.values.empty()) {
    *out += "key ";
    *out += view;
    out->push_back(' ');
    AppendPath(out, *chain);
    out->push_back('\n');
    if (node.is_volatile) {
      *out += "volatile =";
      AppendEscaped(out, node.boot_id);
      out->push_back('\n');
    }
    for (const auto& [name, data] : node.values) {
      *out += "value =";
      AppendEscaped(out, name);
      *out += " =";
      AppendEscaped(out, data);
      out->push_back('\n');
    }
  }
  for (const auto& sub : node.subkeys) {
    chain->push_back(sub.get());
    SerializeNode(*sub, view, chain, out);
    chain->pop_back();
  }
}

// A stale key goes with its whole subtree, whatever the flags of the keys below it. The node
// passed in is not tested itself, so the root of a tree stays.
void PruneStaleVolatile(RegistryNode* node, std::string_view boot_id) {
  auto& subs = node->subkeys;
  subs.erase(std::remove_if(subs.begin(), subs.end(),
                            [&](const std::unique_ptr<RegistryNode>& sub) {
                              return sub->is_volatile && sub->boot_id != boot_id;
                            }),
             subs.end());
  for (auto& sub : subs) PruneStaleVolatile(sub.get(), boot_id);
}

// Keeps empty fields, so a doubled blank changes the field count and Parse refuses the line. Even
// an empty line gives one field, which lets Parse read fields[0] unchecked.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) blank = line.size();
    fields.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return fields;
}

}  // namespace

// Gives the form in which names are compared: "Software" and "SOFTWARE" both fold to the latter.
// Pure ASCII names are upper-cased directly, without a conversion call.
std::u16string FoldRegistryName(std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::u16string folded(name.size(), u'\0');
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      folded[i] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return folded;
  }
  // Valid UTF-8 never yields more UTF-16 units than it has bytes, so this is room enough.
  std::u16string wide(name.size() + 1, u'\0');
  size_t units = name.empty() ? 0
                              : MultiByteToWide(kCodePageUtf8, name.data(), name.size(),
                                                wide.data(), wide.size());
  wide.resize(units);
  UpperCaseWide(wide.data(), wide.size());
  return wide;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
// "\A\\B\" gives A and B. The parts point into path and must not outlive its text.
std::vector<std::string_view> SplitRegistryPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t sep = path.find('\\', start);
    if (sep == std::string_view::npos) sep = path.size();
    if (sep > start) parts.push_back(path.substr(start, sep - start));
    start = sep + 1;
  }
  return parts;
}

// Counts units without converting, taking the text as well-formed. The two bytes C3 A9 count 1,
// for the lead byte; a four-byte form starting with F0 counts 2.
size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (c >= 0xF0) ++units;           // four-byte forms need a surrogate pair
  }
  return units;
}

// Searches in stored order, since values, unlike subkeys, are not sorted. The result points at the
// stored text, so it must not be used after the value is removed.
const std::string* RegistryNode::FindValue(std::string_view value_name) const {
  std::u16string folded_name = FoldRegistryName(value_name);
  for (const auto& [name, data] : values) {
    if (FoldRegistryName(name) == folded_name) return &data;
  }
  return nullptr;
}

// An existing value keeps its place and the spelling of its name; only the data is replaced.
void RegistryNode::SetValue(std::string_view value_name, std::string_view data) {
  std::u16string folded_name = FoldRegistryName(value_name);
  for (auto& [name, old] : values) {
    if (FoldRegistryName(name) == folded_name) {
      old.assign(data);
      return;
    }
  }
  values.emplace_back(std::string(value_name), std::string(data));
}

bool RegistryNode::RemoveValue(std::string_view value_name) {
  std::u16string folded_name = FoldRegistryName(value_name);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (FoldRegistryName(it->first) == folded_name) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

RegistryNode* RegistryNode::FindSubkey(std::string_view subkey_name) const {
  std::u16string key = FoldRegistryName(subkey_name);
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), key,
                             [](const std::unique_ptr<RegistryNode>& node,
                                const std::u16string& k) { return node->folded < k; });
  // lower_bound stops at the first name not less than key, which may be a different, larger one,
  // hence the comparison.
  return it != subkeys.end() && (*it)->folded == key ? it->get() : nullptr;
}

// The views differ only below SOFTWARE: with view32 set, "Software\X" is looked up in view32_, but
// "System\X" and the empty path in main_.
RegistryNode* RegistryTree::TreeFor(bool view32, std::string_view path) {
  if (!view32) return &main_;
  auto parts = SplitRegistryPath(path);
  return !parts.empty() && IsSoftwareKey(parts[0]) ? &view32_ : &main_;
}

RegistryNode* RegistryTree::Find(bool view32, std::string_view path) {
  RegistryNode* node = TreeFor(view32, path);
  for (std::string_view part : SplitRegistryPath(path)) {
    node = node->FindSubkey(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Makes each missing key along the path. New keys all take is_volatile, while existing ones keep
// their own flag. An empty path yields the root with created false, or EEXIST when exclusive is
// set.
int RegistryTree::Create(bool view32, std::string_view path, bool is_volatile, bool exclusive,
                         RegistryNode** out, bool* created) {
  RegistryNode* node = TreeFor(view32, path);
  bool last_new = false;
  for (std::string_view part : SplitRegistryPath(path)) {
    RegistryNode* sub = node->FindSubkey(part);
    last_new = sub == nullptr;
    if (sub == nullptr) {
      auto fresh = std::make_unique<RegistryNode>();
      fresh->name.assign(part);
      fresh->folded = FoldRegistryName(part);
      fresh->is_volatile = is_volatile;
      if (is_volatile) fresh->boot_id = boot_id;
      // The node stays at its heap address when the unique_ptr is moved into the list, so this
      // pointer remains valid.
      sub = fresh.get();
      auto it = std::lower_bound(node->subkeys.begin(), node->subkeys.end(), fresh->folded,
                                 [](const std::unique_ptr<RegistryNode>& n,
                                    const std::u16string& k) { return n->folded < k; });
      node->subkeys.insert(it, std::move(fresh));
      changed = true;
    }
    node = sub;
  }
  // If the last key was there, so were all its parents, so this failure leaves the tree unchanged.
  if (exclusive && !last_new) return EEXIST;
  if (created != nullptr) *created = last_new;
  if (out != nullptr) *out = node;
  return 0;
}

// Removes a key and its values, but only when it has no subkeys. EACCES also answers an empty
// path, as a root cannot be deleted; a missing key or parent gives ENOENT.
int RegistryTree::Delete(bool view32, std::string_view path) {
  auto parts = SplitRegistryPath(path);
  if (parts.empty()) return EACCES;
  RegistryNode* parent = TreeFor(view32, path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->FindSubkey(parts[i]);
    if (parent == nullptr) return ENOENT;
  }
  std::u16string key = FoldRegistryName(parts.back());
  auto& subs = parent->subkeys;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if ((*it)->folded != key) continue;
    if (!(*it)->subkeys.empty()) return EACCES;
    subs.erase(it);
    changed = true;
    return 0;
  }
  return ENOENT;
}

std::string RegistryTree::Serialize() const {
  std::string out(kHeader);
  out.push_back('\n');
  std::vector<const RegistryNode*> chain;
  SerializeNode(main_, "64", &chain, &out);
  SerializeNode(view32_, "32", &chain, &out);
  out += "end\n";
  return out;
}

// Replaces both trees with the content of bytes. A malformed line empties them again and returns
// EIO, so a caller never gets half a file. The tree's own boot_id is left alone.
int RegistryTree::Parse(std::string_view bytes, std::string_view current_boot_id) {
  main_ = RegistryNode();
  view32_ = RegistryNode();
  changed = false;
  auto fail = [this]() {
    main_ = RegistryNode();
    view32_ = RegistryNode();
    return EIO;
  };
  size_t pos = 0;
  bool header = false;
  bool ended = false;
  RegistryNode* current = nullptr;
  RegistryNode* last_tree = nullptr;
  RegistryNode* last_parent = nullptr;
  std::string last_parent_path;
  std::string text;
  std::string data;
  while (pos < bytes.size()) {
    size_t eol = bytes.find('\n', pos);
    if (eol == std::string_view::npos) return fail();  // a cut-off last line
    std::string_view line = bytes.substr(pos, eol - pos);
    pos = eol + 1;
    if (ended) return fail();
    if (!header) {
      if (line != kHeader) return fail();
      header = true;
      continue;
    }
    auto fields = SplitFields(line);
    if (fields[0] == "end" && fields.size() == 1) {
      ended = true;
    } else if (fields[0] == "key" && fields.size() == 3 &&
               (fields[1] == "64" || fields[1] == "32")) {
      if (!Unescape(fields[2], &text)) return fail();
      RegistryNode* tree = fields[1] == "32" ? &view32_ : &main_;
      auto parts = SplitRegistryPath(text);
      // Siblings follow each other: remember the last parent looked up.
      std::string_view parent_path(text);
      // parts.back() points into text, so the difference is the offset of the last name: for
      // "A\B\C" it is 4, and the parent path is "A\B\".
      parent_path = parts.empty() ? std::string_view()
                                  : parent_path.substr(0, parts.back().data() - text.data());
      RegistryNode* parent = tree;
      if (tree == last_tree && parent_path == last_parent_path) {
        // Still valid, because nodes live on the heap and none is removed before the pruning at
        // the end.
        parent = last_parent;
      } else {
        for (size_t i = 0; i + 1 < parts.size() && parent != nullptr; ++i) {
          parent = parent->FindSubkey(parts[i]);
        }
        last_tree = tree;
        last_parent_path.assign(parent_path);
        last_parent = parent;
      }
      if (parent == nullptr) return fail();  // parents come first
      if (parts.empty()) {
        current = tree;
        continue;
      }
      // Compares folded names, so two siblings that differ only in case also make the file
      // damaged.
      if (parent->FindSubkey(parts.back()) != nullptr) return fail();
      auto fresh = std::make_unique<RegistryNode>();
      fresh->name.assign(parts.back());
      fresh->folded = FoldRegistryName(parts.back());
      current = fresh.get();
      auto it = std::lower_bound(parent->subkeys.begin(), parent->subkeys.end(), fresh->folded,
                                 [](const std::unique_ptr<RegistryNode>& n,
                                    const std::u16string& k) { return n->folded < k; });
      parent->subkeys.insert(it, std::move(fresh));
    } else if (fields[0] == "volatile" && fields.size() == 2 && current != nullptr) {
      if (!Unescape(fields[1], &text)) return fail();
      current->is_volatile = true;
      current->boot_id = text;
    } else if (fields[0] == "value" && fields.size() == 3 && current != nullptr) {
      if (!Unescape(fields[1], &text) || !Unescape(fields[2], &data)) return fail();
      current->values.emplace_back(text, data);
    } else {
      return fail();
    }
  }
  // Catches a file that is empty or was cut off exactly between two lines.
  if (!ended) return fail();
  // Pruning leaves changed false, so stale keys stay in the file until some edit rewrites it. When
  // the boot id is unknown, volatile keys are kept.
  if (!current_boot_id.empty()) {
    PruneStaleVolatile(&main_, current_boot_id);
    PruneStaleVolatile(&view32_, current_boot_id);
  }
  return 0;
}

}  // namespace platform
