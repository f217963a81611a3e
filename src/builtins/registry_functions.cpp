/*
 * Script built-ins that read, write, list and delete registry keys and values through the host's
 * key store. Each handler checks the argument count, splits the path into a root and a subkey,
 * reads the view options into KeyArgs, and then makes the host call. The view flags can carry
 * kBothViews, which is meant for this code alone, so StoreFlags strips it before a host call.
 * Opening and deleting here resolve HKEY_AUTO themselves, by trying the current user's root before
 * the machine's. Failure statuses go back to the caller unchanged, except that bad options are
 * wrapped in an error naming the argument.
 */
#include "builtins/registry_functions.h"

#include <cstring>
#include <string>

#include "app/xm_doc_def_object.h"
#include "base/thread_error.h"
#include "builtins/array_walk.h"
#include "builtins/script_values.h"
#include "host/reg_key.h"
#include "script/js_environment.h"
#include "util/name_value_list.h"
#include "util/option_list.h"

namespace {

// Beyond the view flags of the key store: read again in the 32-bit view
// when the default view finds nothing.
constexpr uint32_t kBothViews = 0x100;
// Caps the child name loop at 1048576 rounds, so it ends even if the store keeps answering.
constexpr uint32_t kMaxChildNames = 1u << 20;

// A name that is absent, or has another value such as "0", is off; case matters.
bool OptionOn(const NameValueList& options, const char* name) {
  const char* value = options.GetValue(name);
  return value != nullptr &&
         (*value == 0 || std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

// The view flags of the options argument at index (absent: the default).
int ReadViewFlags(JsArgList* args, uint32_t index, uint32_t* flags) {
  *flags = 0;
  if (args->count <= index) return 0;
  NameValueList options;
  if (int status = ReadOptionList(*(*args)[index], &options)) {
    // The index counts from 0 and the message from 1: options at index 2 are reported as "#3".
    const std::string message = "Invalid argument #" + std::to_string(index + 1);
    return RaiseErrorWithInner(message.c_str(), status);
  }
  // The order sets the precedence when several options are on: the two 32-bit names win over
  // "Prefer64View", which wins over "UseBoth3264Views". With the last two both on, the flags are 0
  // and no second view is tried.
  if (OptionOn(options, "UseAlt3264View") || OptionOn(options, "Prefer32View")) {
    *flags = kRegView32;
  } else if (OptionOn(options, "Prefer64View")) {
    *flags = 0;
  } else if (OptionOn(options, "UseBoth3264Views")) {
    *flags = kBothViews;
  }
  return 0;
}

// The count. Who may call is the row's class (builtin_function_table.cpp):
// the two value readers are open to unrestricted code, the rest ask for
// system access.
int CheckRegistryCall(JsArgList* args, JsEnvironment* env, uint32_t count, bool changes) {
  (void)env, (void)changes;
  return args->count < count ? 16 : 0;
}

// One key as the script named it. The flags are the raw result of ReadViewFlags, so they must pass
// through StoreFlags before they reach the host.
struct KeyArgs {
  uint32_t root = 0;
  BmStr subkey;
  uint32_t flags = 0;
};

// Reads argument 0 without a count test, so the handler must have checked for at least one
// argument. The options may be absent at options_index.
int ReadKeyArgs(JsArgList* args, uint32_t options_index, KeyArgs* key) {
  if (int status = ParseRegKeyPath((*args)[0]->ToStr(), &key->root, &key->subkey)) return status;
  return ReadViewFlags(args, options_index, &key->flags);
}

// Keeps only the 32-bit view flag; kBothViews alone becomes 0, the default view.
uint32_t StoreFlags(uint32_t flags) { return flags & kRegView32; }

// Opens for reading: through HKEY_AUTO the current user's key, else the
// machine's.
int OpenForReading(const KeyArgs& key, uint32_t flags, RegKey* open) {
  if (key.root != kHkeyAuto) return OpenRegKey(key.root, key.subkey, flags, kRegRead, open);
  // Any failure on the user's key, not just a missing one, moves on to the machine's key, and that
  // second status is the one reported.
  if (OpenRegKey(kHkeyCurrentUser, key.subkey, flags, kRegRead, open) == 0) return 0;
  return OpenRegKey(kHkeyLocalMachine, key.subkey, flags, kRegRead, open);
}

// Any failure to open counts as "does not exist"; the status itself is dropped.
bool KeyExists(const KeyArgs& key, uint32_t flags) {
  RegKey open;
  return OpenForReading(key, flags, &open) == 0;
}

// Through HKEY_AUTO the current user's key goes first, then the machine's;
// the call succeeds when either went.
template <typename Remove>
int RemoveKey(const KeyArgs& key, Remove remove) {
  const uint32_t flags = StoreFlags(key.flags);
  if (key.root != kHkeyAuto) return remove(key.root, key.subkey, flags);
  const int user = remove(kHkeyCurrentUser, key.subkey, flags);
  // Status 3 from the user's root ends the call before the machine's key is touched.
  if (user == 3) return 3;
  const int machine = remove(kHkeyLocalMachine, key.subkey, flags);
  // If both fail, the machine's status is reported. A user status of 0 with a machine status of 2
  // gives 0; 2 and then 5 gives 5.
  return user == 0 || machine == 0 ? 0 : machine;
}

}  // namespace

TARVO_BUILTIN(GetSysRegStrValueFunction) {
  (void)atom, (void)position;
  if (int status = CheckRegistryCall(args, env, 2, false)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 2, &key)) return status;
  const BmStr name = (*args)[1]->ToStr();
  BmStr value = GetRegStrValue(key.root, key.subkey, StoreFlags(key.flags), name);
  // Empty text is the only sign of "nothing found" here, so a value that exists but is empty also
  // leads to the second read.
  if (value.length == 0 && (key.flags & kBothViews) != 0) {
    value = GetRegStrValue(key.root, key.subkey, kRegView32, name);
  }
  SetStrResult(result, value);
  return 0;
}

TARVO_BUILTIN(SetSysRegStrValueFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckRegistryCall(args, env, 3, true)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 3, &key)) return status;
  // StoreFlags drops kBothViews, so a write goes to one view only: the default one, unless a
  // 32-bit option is on.
  return WriteRegValue(key.root, key.subkey, StoreFlags(key.flags), (*args)[1]->ToStr(),
                       (*args)[2]->ToStr());
}

TARVO_BUILTIN(GetSysRegIntegerValueFunction) {
  (void)atom, (void)position;
  if (int status = CheckRegistryCall(args, env, 2, false)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 2, &key)) return status;
  uint32_t value = 0;
  // On failure the status goes back and the result stays unset, so a missing value is not mistaken
  // for 0.
  if (int status = GetRegDwordValue(key.root, key.subkey, StoreFlags(key.flags),
                                    (*args)[1]->ToStr(), &value)) {
    return status;
  }
  result->SetInteger(value);
  return 0;
}

// The value is kept in 4 bytes: the integer's low 32 bits.
TARVO_BUILTIN(SetSysRegIntegerValueFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckRegistryCall(args, env, 3, true)) return status;
  KeyArgs key;
  if (int status = ParseRegKeyPath((*args)[0]->ToStr(), &key.root, &key.subkey)) return status;
  int64_t value = 0;
  // The value is converted before the options are read, so when both are bad the value's status is
  // the one reported. Nothing has been written at that point.
  if (int status = (*args)[2]->ToInt64(&value)) return status;
  if (int status = ReadViewFlags(args, 3, &key.flags)) return status;
  // The cast keeps the low 32 bits: -1 is written as 4294967295, and 4294967297 as 1.
  return WriteRegDwordValue(key.root, key.subkey, StoreFlags(key.flags), (*args)[1]->ToStr(),
                            static_cast<uint32_t>(value));
}

TARVO_BUILTIN(SysRegKeyExistsFunction) {
  (void)atom, (void)position;
  if (int status = CheckRegistryCall(args, env, 1, true)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 1, &key)) return status;
  bool exists = KeyExists(key, StoreFlags(key.flags));
  // The 32-bit view is tried only after the first one misses, and each try covers both roots for
  // HKEY_AUTO.
  if (!exists && (key.flags & kBothViews) != 0) exists = KeyExists(key, kRegView32);
  result->SetBool(exists);
  return 0;
}

TARVO_BUILTIN(RemoveSysRegKeyFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckRegistryCall(args, env, 1, true)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 1, &key)) return status;
  return RemoveKey(key, [](uint32_t root, const BmStr& subkey, uint32_t flags) {
    return DeleteRegKey(root, subkey, flags);
  });
}

TARVO_BUILTIN(RemoveEmptySysRegKeyFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckRegistryCall(args, env, 1, true)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 1, &key)) return status;
  // Shares RemoveKey's order and status rules with the plain removal; only the host call made per
  // root differs.
  return RemoveKey(key, [](uint32_t root, const BmStr& subkey, uint32_t flags) {
    return DeleteRegKeyIfEmpty(root, subkey, flags);
  });
}

TARVO_BUILTIN(GetSysRegKeyChildNamesFunction) {
  (void)atom, (void)position;
  if (int status = CheckRegistryCall(args, env, 1, true)) return status;
  KeyArgs key;
  if (int status = ReadKeyArgs(args, 1, &key)) return status;
  RegKey open;
  // Only one key is listed: for HKEY_AUTO, the user's key if it opens, and the machine's children
  // are not merged in.
  if (int status = OpenForReading(key, StoreFlags(key.flags), &open)) return status;
  ResultArray names;
  if (int status = names.Create()) return status;
  for (uint32_t index = 0; index < kMaxChildNames; ++index) {
    BmVariant name;
    BmStr text;
    // Any nonzero status ends the list, the normal end after the last subkey included; the names
    // gathered so far are still the answer.
    if (EnumRegSubKey(open, index, &text) != 0) break;
    name.SetString(text);
    if (int status = names.Take(&name)) return status;
  }
  return names.Answer(result);
}
