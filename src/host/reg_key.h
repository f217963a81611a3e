// Registry keys and string values, by root and subkey path.
//
// Key paths are texts such as "HKEY_LOCAL_MACHINE\Software\Kavro": a root
// name with its backslash, then the subkey. Subkey paths, value names and
// values are texts in the process code page. The keys live in the
// platform's key store (platform/registry_store.h); system codes here are
// errno values, mapped through StatusFromErrno.
//
// Failures raise into the thread's current error with the full key name as
// its "RegKey" parameter where stated. Reads never fail: a missing key or
// value reads as the empty text. No state is kept between calls; any
// thread may call; the store serialises concurrent changes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_str.h"

// Root handles. HKEY_AUTO is a pseudo root: reads look at the current
// user first, writes go to the machine first.
enum RegRootKey : uint32_t {
  kHkeyClassesRoot = 0x80000000u,
  kHkeyCurrentUser = 0x80000001u,
  kHkeyLocalMachine = 0x80000002u,
  kHkeyUsers = 0x80000003u,
  kHkeyAuto = 0x89000001u,
};

// Flags passed through from the script functions.
enum RegKeyFlags : uint32_t {
  kRegView32 = 0x1,     // the 32-bit view (keys under SOFTWARE)
  kRegView32Alt = 0x2,  // the same
  kRegVolatile = 0x10,  // new keys vanish at the next restart of the machine
};

// Access rights of an open key.
enum RegKeyAccess : uint32_t {
  kRegQueryValue = 0x1,
  kRegSetValue = 0x2,
  kRegCreateSubKey = 0x4,
  kRegEnumerateSubKeys = 0x8,
  kRegRead = kRegQueryValue | kRegEnumerateSubKeys,
  kRegAllAccess = 0xF,
};

// An open key: the caller's handle, closed when destroyed or by Close.
// It names the key by path; operations on a key deleted meanwhile fail
// as for a missing key.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }

 private:
  friend struct RegKeyAccessor;
  bool open_ = false;
  uint32_t root_ = 0;
  bool view32_ = false;
  uint32_t access_ = 0;
  std::string path_;  // UTF-8, components joined by '\'
};

// Matches the path's beginning, without case, against "HKEY_AUTO\",
// "HKEY_CURRENT_USER\", "HKEY_USERS\", "HKEY_LOCAL_MACHINE\" and
// "HKEY_CLASSES_ROOT\" in that order; the rest (possibly empty) is the
// subkey. No match raises "Unknown root registry key" (8).
[[nodiscard]] int ParseRegKeyPath(const BmStr& path, uint32_t* root, BmStr* subkey);

// The root's name with its backslash (nothing for HKEY_AUTO or an unknown
// handle), followed by the subkey.
BmStr GetRootKeyName(uint32_t root, const BmStr& subkey);

// Maps an errno value; a missing key (ENOENT) raises "Registry key is not
// found" (8). The resulting error gets RegKey.
[[nodiscard]] int RaiseRegistryError(int code, uint32_t root, const BmStr& subkey);

// Opens a key of a real root with the given rights (and the view the flags
// ask for). Failures go through RaiseRegistryError.
[[nodiscard]] int OpenRegKey(uint32_t root, const BmStr& subkey, uint32_t flags, uint32_t access,
                             RegKey* key);

// Creates or opens a key with full access. HKEY_AUTO creates it under the
// machine root (never volatile) and removes the current user's key of the
// same path when that has no subkeys; when the machine key cannot be
// created, under the current user (whose failure carries no RegKey). Other
// roots: volatile with kRegVolatile; failures carry RegKey.
[[nodiscard]] int CreateRegKey(uint32_t root, const BmStr& subkey, uint32_t flags, RegKey* key);

// Deletes a key without subkeys; failures go through RaiseRegistryError
// (a key with subkeys: 19).
[[nodiscard]] int DeleteRegKey(uint32_t root, const BmStr& subkey, uint32_t flags);

// 3 when the key has a subkey (nothing changes); otherwise DeleteRegKey.
// Values do not count.
[[nodiscard]] int DeleteRegKeyIfEmpty(uint32_t root, const BmStr& subkey, uint32_t flags);

// The value's text; empty when it is missing, unreadable, or its data (the
// UTF-16 text and its terminator) is larger than 4096 bytes.
BmStr QueryRegStrValue(const RegKey& key, const BmStr& value_name);

// Reads one value. Through HKEY_AUTO: the current user's key when it holds
// the value, else the machine's. When no key opens, the open's error stays
// current and the result is empty.
BmStr GetRegStrValue(uint32_t root, const BmStr& subkey, uint32_t flags, const BmStr& value_name);

// Writes a string value. Failure raises "Unable to set registry value: "
// and the name (8) with the mapped status's error inside.
[[nodiscard]] int SetRegValue(const RegKey& key, const BmStr& value_name, const BmStr& text);

// Creates the key when needed and writes the value. Through HKEY_AUTO: to
// the machine's key, then the current user's value of that name is
// removed; to the current user's key when the machine's cannot be created.
[[nodiscard]] int WriteRegValue(uint32_t root, const BmStr& subkey, uint32_t flags,
                                const BmStr& value_name, const BmStr& text);

// Integer values. The store keeps texts, so an integer value is kept as a
// zero byte, its type letter ('D' for 4 bytes, 'Q' for 8) and its bytes,
// least significant first: no text holds a zero byte, and the string
// readers take such a value as missing.
//
// Reads the value into 4 bytes as the system hands data over: an integer
// of 4 bytes, or a text whose UTF-16 form with its terminator fits (one
// character at most). Through HKEY_AUTO the current user's key when it
// opens, else the machine's. A key that does not open, a missing value
// ("Registry key is not found") and data longer than 4 bytes raise with
// RegKey; the type is not checked.
[[nodiscard]] int GetRegDwordValue(uint32_t root, const BmStr& subkey, uint32_t flags,
                                   const BmStr& value_name, uint32_t* value);
// Write an integer value of 4 or 8 bytes; failure raises as SetRegValue.
[[nodiscard]] int SetRegDwordValue(const RegKey& key, const BmStr& value_name, uint32_t value);
[[nodiscard]] int SetRegQwordValue(const RegKey& key, const BmStr& value_name, uint64_t value);
// Creates the key with CreateRegKey (through HKEY_AUTO: the machine's, the
// current user's key of that path removed) and writes the 4-byte value.
[[nodiscard]] int WriteRegDwordValue(uint32_t root, const BmStr& subkey, uint32_t flags,
                                     const BmStr& value_name, uint32_t value);

// 0, or 3 when the value cannot be deleted (missing included).
[[nodiscard]] int DeleteRegValue(const RegKey& key, const BmStr& value_name);

// The name of the subkey at index (subkeys in a stable order while nothing
// changes); 7 past the last one or when the key is gone.
[[nodiscard]] int EnumRegSubKey(const RegKey& key, uint32_t index, BmStr* name);

// Creates a key that must not exist yet, together with its values, in one
// step: no other process sees it without them. 9 when the key exists;
// other failures carry RegKey. No HKEY_AUTO.
[[nodiscard]] int CreateNewRegKey(uint32_t root, const BmStr& subkey, uint32_t flags,
                                  const std::vector<std::pair<BmStr, BmStr>>& values);
