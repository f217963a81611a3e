/*
 * Reads and edits registry keys held in the platform's registry store. An open RegKey is no live
 * handle: it keeps root, view, access and path, a read loads the root's tree afresh, and an edit
 * runs inside UpdateRegistryRoot, so a key deleted after it was opened shows up as ENOENT at its
 * next use. Inner helpers speak errno values, which the outer functions turn into statuses.
 * kHkeyAuto is no root of the store: functions that accept it choose between the machine's and the
 * user's tree themselves.
 */
#include "host/reg_key.h"

#include <errno.h>
#include <strings.h>

#include <cstring>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "host/system_text.h"
#include "platform/registry_store.h"

// The open key's fields, for the functions of this file only.
struct RegKeyAccessor {
  // Marks the key open without asking the store, so the caller must have found or created the node
  // first.
  static void Fill(RegKey* key, uint32_t root, bool view32, uint32_t access, std::string path) {
    key->open_ = true;
    key->root_ = root;
    key->view32_ = view32;
    key->access_ = access;
    key->path_ = std::move(path);
  }
  static bool Open(const RegKey& key) { return key.open_; }
  static uint32_t Root(const RegKey& key) { return key.root_; }
  static bool View32(const RegKey& key) { return key.view32_; }
  static uint32_t Access(const RegKey& key) { return key.access_; }
  static const std::string& Path(const RegKey& key) { return key.path_; }
};

namespace {

using platform::RegistryNode;
using platform::RegistryRoot;
using platform::RegistryTree;

struct RootName {
  const char* prefix;
  uint32_t root;
};
// Each prefix includes its backslash, so a root's name alone, such as "HKEY_USERS", matches
// nothing and ParseRegKeyPath refuses it.
constexpr RootName kRootNames[] = {
    {"HKEY_AUTO\\", kHkeyAuto},
    {"HKEY_CURRENT_USER\\", kHkeyCurrentUser},
    {"HKEY_USERS\\", kHkeyUsers},
    {"HKEY_LOCAL_MACHINE\\", kHkeyLocalMachine},
    {"HKEY_CLASSES_ROOT\\", kHkeyClassesRoot},
};

// Limit for a text read by ReadValue, counted as UTF-16 with its terminator: 2047 units just fit,
// as (2047 + 1) * 2 = 4096.
constexpr size_t kValueBufferBytes = 4096;

// kHkeyAuto has no case here and gives false, which the callers turn into EBADF; it must be
// resolved to a real root before.
bool StoreRoot(uint32_t root, RegistryRoot* out) {
  switch (root) {
    case kHkeyClassesRoot:
      *out = RegistryRoot::kClassesRoot;
      return true;
    case kHkeyCurrentUser:
      *out = RegistryRoot::kCurrentUser;
      return true;
    case kHkeyLocalMachine:
      *out = RegistryRoot::kLocalMachine;
      return true;
    case kHkeyUsers:
      *out = RegistryRoot::kUsers;
      return true;
    default:
      return false;
  }
}

bool IsView32(uint32_t flags) { return (flags & (kRegView32 | kRegView32Alt)) != 0; }

std::string SystemPath(const BmStr& subkey) { return ProcessToSystemText(subkey.Text()); }

// The key's node in a freshly loaded tree: 0, or an errno value.
int LoadKey(const RegKey& key, uint32_t needed, RegistryTree* tree, RegistryNode** node) {
  if (!RegKeyAccessor::Open(key)) return EBADF;
  // All the needed bits must be present, not just one of them: needed 3 against access 1 leaves 1
  // and gives EACCES.
  if ((RegKeyAccessor::Access(key) & needed) != needed) return EACCES;
  RegistryRoot root;
  if (!StoreRoot(RegKeyAccessor::Root(key), &root)) return EBADF;
  int error = platform::LoadRegistryRoot(root, tree);
  if (error != 0) return error;
  *node = tree->Find(RegKeyAccessor::View32(key), RegKeyAccessor::Path(key));
  // The node lies inside the tree, so the caller must keep the tree alive for as long as it uses
  // the node.
  return *node != nullptr ? 0 : ENOENT;
}

// Changes the key's node under the store's write lock.
template <typename Edit>
int EditKey(const RegKey& key, uint32_t needed, Edit edit) {
  if (!RegKeyAccessor::Open(key)) return EBADF;
  if ((RegKeyAccessor::Access(key) & needed) != needed) return EACCES;
  RegistryRoot root;
  if (!StoreRoot(RegKeyAccessor::Root(key), &root)) return EBADF;
  // The node is looked up inside the update, so the edit meets the tree as it stands under the
  // lock and not an earlier copy.
  return platform::UpdateRegistryRoot(root, [&](RegistryTree& tree) {
    RegistryNode* node = tree.Find(RegKeyAccessor::View32(key), RegKeyAccessor::Path(key));
    if (node == nullptr) return ENOENT;
    int error = edit(*node);
    // A refused edit, such as removing a value that is not there, leaves the tree unmarked.
    if (error == 0) tree.changed = true;
    return error;
  });
}

// Creates or opens a key; an errno value on failure, nothing raised.
int CreateKeyRaw(uint32_t root, const std::string& path, bool view32, bool is_volatile,
                 RegKey* key) {
  RegistryRoot store_root;
  if (!StoreRoot(root, &store_root)) return EBADF;
  int error = platform::UpdateRegistryRoot(store_root, [&](RegistryTree& tree) {
    return tree.Create(view32, path, is_volatile, false, nullptr);
  });
  // On failure the key stays as it was passed in, so CreateRegKey can try a second root with the
  // same object.
  if (error == 0 && key != nullptr) {
    RegKeyAccessor::Fill(key, root, view32, kRegAllAccess, path);
  }
  return error;
}

int DeleteKeyRaw(uint32_t root, const std::string& path, bool view32) {
  RegistryRoot store_root;
  if (!StoreRoot(root, &store_root)) return EBADF;
  return platform::UpdateRegistryRoot(
      store_root, [&](RegistryTree& tree) { return tree.Delete(view32, path); });
}

// Unlike RaiseRegistryError, this keeps the plain status of a missing key and only attaches the
// key's name.
int MappedWithRegKey(int code, uint32_t root, const BmStr& subkey) {
  int status = StatusFromErrno(code);
  BmStr name = GetRootKeyName(root, subkey);
  return AddErrorParamText(status, "RegKey", name.Text());
}

// An integer value's data: a zero byte, the type letter, the bytes.
bool IsTypedData(const std::string& data) { return !data.empty() && data[0] == '\0'; }

std::string TypedData(char type, uint64_t value, size_t bytes) {
  std::string data(1, '\0');
  data.push_back(type);
  // The lowest byte goes first: 258 as a 4-byte 'D' is stored as 0, 'D', 2, 1, 0, 0.
  for (size_t i = 0; i < bytes; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return data;
}

// The UTF-16 unit of a text of at most one character below U+10000 (0 for
// the empty text), decoded from its UTF-8 form.
uint32_t SingleUtf16Unit(const std::string& utf8) {
  if (utf8.empty()) return 0;
  const auto lead = static_cast<unsigned char>(utf8[0]);
  // Four-byte forms are not handled: ReadDword's length check turns them away before. For E2 82 AC
  // the length is 3 and the unit grows from 0x2 over 0x82 to 0x20AC.
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
  uint32_t unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
  for (size_t i = 1; i < length && i < utf8.size(); ++i) {
    unit = (unit << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  }
  return unit;
}

// The value's bytes as the system would hand them over, read into at most
// 4 bytes: 0, ENOENT for a missing value, EOVERFLOW for larger data.
int ReadDword(const RegKey& key, const BmStr& value_name, uint32_t* value) {
  RegistryTree tree;
  RegistryNode* node = nullptr;
  if (int error = LoadKey(key, kRegQueryValue, &tree, &node)) return error;
  const std::string* data = node->FindValue(SystemPath(value_name));
  if (data == nullptr) return ENOENT;
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (IsTypedData(*data)) {
    // The 2 stands for the zero byte and the type letter. A 'D' value leaves 4 bytes and fits; a
    // 'Q' value leaves 8 and gives EOVERFLOW, however small its number is.
    if (data->size() - 2 > sizeof bytes) return EOVERFLOW;
    std::memcpy(bytes, data->data() + 2, data->size() - 2);
  } else {
    // A text is its UTF-16 form and the terminator: only one unit fits.
    if ((platform::Utf16Length(*data) + 1) * 2 > sizeof bytes) return EOVERFLOW;
    // The text is not parsed as a number: "1" reads as 49, its UTF-16 unit 0x0031, and the upper
    // two bytes are the terminator's zeros. The empty text reads as 0.
    const uint32_t unit = SingleUtf16Unit(*data);
    bytes[0] = static_cast<uint8_t>(unit & 0xFF);
    bytes[1] = static_cast<uint8_t>(unit >> 8);
  }
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return 0;
}

int SetTypedValue(const RegKey& key, const BmStr& value_name, const std::string& data) {
  std::string name = SystemPath(value_name);
  int error = EditKey(key, kRegSetValue, [&](RegistryNode& node) {
    node.SetValue(name, data);
    return 0;
  });
  if (error == 0) return 0;
  // The message names the value and carries the system's status inside; the key's path is not
  // attached.
  BmStr message = StrConcatText("Unable to set registry value: ", value_name);
  return RaiseErrorWithInner(message.Text(), StatusFromErrno(error));
}

// The value's text when the key holds it; false when it does not or the
// key cannot be read.
bool ReadValue(const RegKey& key, const BmStr& value_name, BmStr* out) {
  RegistryTree tree;
  RegistryNode* node = nullptr;
  if (LoadKey(key, kRegQueryValue, &tree, &node) != 0) return false;
  const std::string* data = node->FindValue(SystemPath(value_name));
  // An integer value counts as absent here, so under kHkeyAuto GetRegStrValue goes on to the
  // machine's key.
  if (data == nullptr || IsTypedData(*data)) return false;
  // Stored as the UTF-16 text and its terminator.
  if ((platform::Utf16Length(*data) + 1) * 2 > kValueBufferBytes) {
    // Too long a text reads as empty but still counts as found, so GetRegStrValue does not fall
    // back to the machine's key.
    out->Free();
    return true;
  }
  *out = SystemToProcessText(data->data(), data->size());
  return true;
}

}  // namespace

// Splits a full path into root and rest, ignoring the case of the root's name: "hkey_users\Soft"
// gives kHkeyUsers and "Soft". Without a match neither output is touched.
int ParseRegKeyPath(const BmStr& path, uint32_t* root, BmStr* subkey) {
  const char* text = path.Text();
  for (const RootName& entry : kRootNames) {
    size_t n = strlen(entry.prefix);
    if (path.length >= n && strncasecmp(text, entry.prefix, n) == 0) {
      *root = entry.root;
      // The rest is built aside, so subkey keeps its old value when memory runs out.
      BmStr rest;
      if (rest.AssignBytes(text + n, path.length - n) != 0) return kStatusOutOfMemory;
      *subkey = std::move(rest);
      return 0;
    }
  }
  return RaiseError("Unknown root registry key");
}

BmStr GetRootKeyName(uint32_t root, const BmStr& subkey) {
  const char* prefix = "";
  for (const RootName& entry : kRootNames) {
    // kHkeyAuto and unknown roots get no prefix, so the result is then the bare subkey.
    if (entry.root == root && root != kHkeyAuto) prefix = entry.prefix;
  }
  return StrConcatText(prefix, subkey);
}

int RaiseRegistryError(int code, uint32_t root, const BmStr& subkey) {
  int status = StatusFromErrno(code);
  // ENOENT would otherwise be reported as a missing file.
  if (status == kStatusFileNotFound) status = RaiseError("Registry key is not found");
  BmStr name = GetRootKeyName(root, subkey);
  return AddErrorParamText(status, "RegKey", name.Text());
}

int OpenRegKey(uint32_t root, const BmStr& subkey, uint32_t flags, uint32_t access, RegKey* key) {
  // Closed first, so that after a failure the key is not still open on its former target.
  key->Close();
  RegistryRoot store_root;
  if (!StoreRoot(root, &store_root)) return RaiseRegistryError(EBADF, root, subkey);
  RegistryTree tree;
  int error = platform::LoadRegistryRoot(store_root, &tree);
  std::string path = SystemPath(subkey);
  // The tree serves only to prove that the key exists; it is dropped on return, and the key keeps
  // just the path.
  if (error == 0 && tree.Find(IsView32(flags), path) == nullptr) error = ENOENT;
  if (error != 0) return RaiseRegistryError(error, root, subkey);
  // The access is recorded as asked for, not checked with the store; LoadKey and EditKey compare
  // it with what each operation needs.
  RegKeyAccessor::Fill(key, root, IsView32(flags), access, std::move(path));
  return 0;
}

int CreateRegKey(uint32_t root, const BmStr& subkey, uint32_t flags, RegKey* key) {
  key->Close();
  std::string path = SystemPath(subkey);
  bool view32 = IsView32(flags);
  if (root == kHkeyAuto) {
    // The machine's tree comes first, and any failure there leads to the user's. After a success
    // the user's key is removed, because the reading functions look there first and would find its
    // old values.
    if (CreateKeyRaw(kHkeyLocalMachine, path, view32, false, key) == 0) {
      (void)DeleteKeyRaw(kHkeyCurrentUser, path, view32);  // best effort, as documented
      return 0;
    }
    int error = CreateKeyRaw(kHkeyCurrentUser, path, view32, false, key);
    return error == 0 ? 0 : StatusFromErrno(error);
  }
  int error = CreateKeyRaw(root, path, view32, (flags & kRegVolatile) != 0, key);
  return error == 0 ? 0 : MappedWithRegKey(error, root, subkey);
}

int DeleteRegKey(uint32_t root, const BmStr& subkey, uint32_t flags) {
  int error = DeleteKeyRaw(root, SystemPath(subkey), IsView32(flags));
  return error == 0 ? 0 : RaiseRegistryError(error, root, subkey);
}

int DeleteRegKeyIfEmpty(uint32_t root, const BmStr& subkey, uint32_t flags) {
  RegKey key;
  int status = OpenRegKey(root, subkey, flags, kRegEnumerateSubKeys, &key);
  if (status != 0) return status;
  BmStr first;
  // Index 0 is enough to learn whether there is a subkey. Values do not count: a key that holds
  // values but no subkeys is deleted.
  bool has_subkey = EnumRegSubKey(key, 0, &first) == 0;
  key.Close();
  if (has_subkey) return kStatusNotSupported;
  return DeleteRegKey(root, subkey, flags);
}

BmStr QueryRegStrValue(const RegKey& key, const BmStr& value_name) {
  BmStr text;
  (void)ReadValue(key, value_name, &text);  // missing reads as empty
  return text;
}

BmStr GetRegStrValue(uint32_t root, const BmStr& subkey, uint32_t flags, const BmStr& value_name) {
  RegKey key;
  BmStr text;
  if (root == kHkeyAuto) {
    // The user's value wins; a user key that lacks the value falls back to
    // the machine's, so a value written through HKEY_AUTO reads back.
    if (OpenRegKey(kHkeyCurrentUser, subkey, flags, kRegRead, &key) == 0 &&
        ReadValue(key, value_name, &text)) {
      return text;
    }
    // The key may still be open on the user's side here; OpenRegKey closes it before it turns to
    // the machine's.
    root = kHkeyLocalMachine;
  }
  // A key that cannot be opened gives the empty text, so the caller cannot tell it from an empty
  // value.
  if (OpenRegKey(root, subkey, flags, kRegRead, &key) != 0) return text;
  (void)ReadValue(key, value_name, &text);
  return text;
}

int SetRegValue(const RegKey& key, const BmStr& value_name, const BmStr& text) {
  std::string name = SystemPath(value_name);
  // A text is stored without the leading zero byte, which is how the readers tell it from an
  // integer.
  std::string data = ProcessToSystemText(text.Text());
  int error = EditKey(key, kRegSetValue, [&](RegistryNode& node) {
    node.SetValue(name, data);
    return 0;
  });
  if (error == 0) return 0;
  int status = StatusFromErrno(error);
  BmStr message = StrConcatText("Unable to set registry value: ", value_name);
  return RaiseErrorWithInner(message.Text(), status);
}

int WriteRegValue(uint32_t root, const BmStr& subkey, uint32_t flags, const BmStr& value_name,
                  const BmStr& text) {
  RegKey key;
  if (root == kHkeyAuto) {
    std::string path = SystemPath(subkey);
    bool view32 = IsView32(flags);
    // Only a failure to create the machine's key leads to the user's tree; once that key exists, a
    // failed write is returned as it is.
    if (CreateKeyRaw(kHkeyLocalMachine, path, view32, false, &key) == 0) {
      int status = SetRegValue(key, value_name, text);
      if (status != 0) return status;
      RegKey user;
      RegistryTree tree;
      RegistryRoot user_root = RegistryRoot::kCurrentUser;
      // A leftover user value would hide the new one from GetRegStrValue. Just this value goes,
      // while the user's other values stay, unlike in CreateRegKey. Looking in the tree directly
      // raises no error when the user has no such key.
      if (platform::LoadRegistryRoot(user_root, &tree) == 0 && tree.Find(view32, path) != nullptr) {
        RegKeyAccessor::Fill(&user, kHkeyCurrentUser, view32, kRegSetValue, path);
        (void)DeleteRegValue(user, value_name);  // a missing value is fine
      }
      return 0;
    }
    int error = CreateKeyRaw(kHkeyCurrentUser, path, view32, false, &key);
    if (error != 0) return StatusFromErrno(error);
    return SetRegValue(key, value_name, text);
  }
  int status = CreateRegKey(root, subkey, flags, &key);
  if (status != 0) return status;
  return SetRegValue(key, value_name, text);
}

int GetRegDwordValue(uint32_t root, const BmStr& subkey, uint32_t flags, const BmStr& value_name,
                     uint32_t* value) {
  RegKey key;
  if (root == kHkeyAuto) {
    // The choice falls by key, not by value: once the user's key opens, the machine's is not
    // asked, even if the value is missing, which differs from GetRegStrValue.
    root = OpenRegKey(kHkeyCurrentUser, subkey, flags, kRegRead, &key) == 0 ? kHkeyCurrentUser
                                                                            : kHkeyLocalMachine;
  }
  // Already open when the user's key was found above, so it is not opened twice.
  if (!key.IsOpen()) {
    if (int status = OpenRegKey(root, subkey, flags, kRegRead, &key)) return status;
  }
  const int error = ReadDword(key, value_name, value);
  return error == 0 ? 0 : RaiseRegistryError(error, root, subkey);
}

int SetRegDwordValue(const RegKey& key, const BmStr& value_name, uint32_t value) {
  return SetTypedValue(key, value_name, TypedData('D', value, 4));
}

int SetRegQwordValue(const RegKey& key, const BmStr& value_name, uint64_t value) {
  return SetTypedValue(key, value_name, TypedData('Q', value, 8));
}

int WriteRegDwordValue(uint32_t root, const BmStr& subkey, uint32_t flags,
                       const BmStr& value_name, uint32_t value) {
  RegKey key;
  // Under kHkeyAuto this also tries to remove the user's key once the machine's is made, which
  // leads the next GetRegDwordValue to the value written here.
  if (int status = CreateRegKey(root, subkey, flags, &key)) return status;
  return SetRegDwordValue(key, value_name, value);
}

// The cause is not kept: a missing value, a closed key and a missing access right all give
// kStatusNotSupported.
int DeleteRegValue(const RegKey& key, const BmStr& value_name) {
  std::string name = SystemPath(value_name);
  int error = EditKey(key, kRegSetValue,
                      [&](RegistryNode& node) { return node.RemoveValue(name) ? 0 : ENOENT; });
  return error == 0 ? 0 : kStatusNotSupported;
}

// The tree is loaded anew for each call, so an index holds only while the subkeys stay the same;
// changes between calls can make a listing skip or repeat names.
int EnumRegSubKey(const RegKey& key, uint32_t index, BmStr* name) {
  RegistryTree tree;
  RegistryNode* node = nullptr;
  // A key that cannot be read ends the listing just as an index past the last subkey does.
  if (LoadKey(key, kRegEnumerateSubKeys, &tree, &node) != 0 || index >= node->subkeys.size()) {
    return kStatusEndOfData;
  }
  const std::string& text = node->subkeys[index]->name;
  *name = SystemToProcessText(text.data(), text.size());
  return 0;
}

int CreateNewRegKey(uint32_t root, const BmStr& subkey, uint32_t flags,
                    const std::vector<std::pair<BmStr, BmStr>>& values) {
  RegistryRoot store_root;
  if (!StoreRoot(root, &store_root)) return MappedWithRegKey(EBADF, root, subkey);
  std::string path = SystemPath(subkey);
  // The key and its values are made in one update, so another writer cannot come in between them,
  // and an error from Create returns before any value is set.
  int error = platform::UpdateRegistryRoot(store_root, [&](RegistryTree& tree) {
    RegistryNode* node = nullptr;
    int created = tree.Create(IsView32(flags), path, (flags & kRegVolatile) != 0, true, &node);
    if (created != 0) return created;
    for (const auto& [name, text] : values) {
      node->SetValue(SystemPath(name), ProcessToSystemText(text.Text()));
    }
    // SetValue works on the node alone, so the tree is marked here, as EditKey does after its
    // edit.
    tree.changed = true;
    return 0;
  });
  return error == 0 ? 0 : MappedWithRegKey(error, root, subkey);
}
