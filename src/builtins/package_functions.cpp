/*
 * Encrypts and decrypts packages, either with a key the script passes in or with one application
 * key held for the whole process. Both ways end in the same Encrypt and Decrypt helpers, which
 * work in a local block and fill the result only on success. InitAppLevelEncryption has to succeed
 * before the AppLevel functions work: it derives the key from an owner's pass phrase and publishes
 * it. Until then those two raise an error. A published key record is not changed afterwards, only
 * replaced.
 */
#include "builtins/package_functions.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "net/encrypted_package.h"
#include "net/open_ssl.h"
#include "script/js_environment.h"
#include "util/global_settings.h"

namespace {

// 32 bytes are the 256 bits of an AES-256 key.
constexpr uint64_t kKeyLength = 32;
// Part of the key's derivation: another number gives another key, and packages made with the
// earlier one would no longer open.
constexpr int kAppKeyIterations = 5;

// The owners' pass phrases and the salt of the application key; settings
// replace them, the defaults keep packages of older installations readable.
struct OwnerPhrase {
  const char* owner;
  const char* setting;
  const char* phrase;
};
constexpr OwnerPhrase kOwners[] = {
    {"morvent", "APP-LEVEL-KEY-MORVENT", "20368429"},
    {"tekana", "APP-LEVEL-KEY-TEKANA", "30492816"},
};
constexpr uint64_t kDefaultAppKeySalt = 0x5A3C9E17D2408B61ULL;

// The application key as one immutable record: a new key replaces the
// record whole, so a thread that encrypts meanwhile keeps the one it took.
struct AppKey {
  int cipher = kCipherAes256Cbc;
  uint8_t key[kKeyLength] = {};
};
// Holds a null pointer until the first successful initialisation, which is how the AppLevel
// functions tell that there is no key.
std::atomic<std::shared_ptr<const AppKey>> app_key;

// A setting that is present but empty counts as unset.
const char* SettingOr(const char* name, const char* fallback) {
  const char* value = GlobalSettings.GetValue(name);
  return value != nullptr && *value != 0 ? value : fallback;
}

// "APP-LEVEL-KEY-SALT": 16 hexadecimal digits; anything else the default.
uint64_t AppKeySalt() {
  const char* text = GlobalSettings.GetValue("APP-LEVEL-KEY-SALT");
  // Sixteen hexadecimal digits fill 64 bits exactly, so the conversion below cannot overflow.
  if (text == nullptr || std::strlen(text) != 16) return kDefaultAppKeySalt;
  char* end = nullptr;
  const uint64_t salt = std::strtoull(text, &end, 16);
  // The conversion must have used the whole text: with a "g" as the last character, end points at
  // it and the default is taken.
  return end != nullptr && *end == 0 ? salt : kDefaultAppKeySalt;
}

int AnswerBlock(BmVariant* result, BmBlock* block) {
  BmStr bytes;
  block->DetachStr(&bytes);
  SetStrResult(result, std::move(bytes));
  return 0;
}

int Encrypt(const BmStr& data, int cipher, const void* key, uint64_t key_length,
            BmVariant* result) {
  // EncryptPackage takes a 32-bit length, so longer data is refused with 3 rather than having its
  // length cut by the cast.
  if (data.length > INT32_MAX) return 3;
  BmBlock package;
  if (int status = EncryptPackage(data.Text(), static_cast<int32_t>(data.length), cipher, key,
                                  key_length, &package)) {
    return status;
  }
  return AnswerBlock(result, &package);
}

int Decrypt(const BmStr& package, int cipher, const void* key, uint64_t key_length,
            BmVariant* result) {
  BmBlock plain;
  if (int status =
          DecryptPackage(package.Text(), package.length, cipher, key, key_length, &plain)) {
    return status;
  }
  return AnswerBlock(result, &plain);
}

// Reads the argument without looking at the count, so callers check that first.
int CipherArg(JsArgList* args, uint32_t index, int* cipher) {
  return CheckCipherName((*args)[index]->ToStr().Text(), cipher);
}

std::shared_ptr<const AppKey> CurrentAppKey() { return app_key.load(std::memory_order_acquire); }

int NotInitialised() { return RaiseError("App level encryption has not been not initialized"); }

}  // namespace

TARVO_BUILTIN(PackageEncryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int cipher = 0;
  if (int status = CipherArg(args, 1, &cipher)) return status;
  const BmStr key = (*args)[2]->ToStr();
  // The bytes of the key text are the key as they stand; nothing is derived from them here.
  return Encrypt((*args)[0]->ToStr(), cipher, key.Text(), key.length, result);
}

// The counterpart of PackageEncrypt: package, cipher name, key.
TARVO_BUILTIN(PackageDecryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int cipher = 0;
  if (int status = CipherArg(args, 1, &cipher)) return status;
  const BmStr key = (*args)[2]->ToStr();
  return Decrypt((*args)[0]->ToStr(), cipher, key.Text(), key.length, result);
}

// The arguments are password, cipher name, salt and iteration count.
TARVO_BUILTIN(GeneratePrivateKeyFromPasswordFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 4) return 16;
  int cipher = 0;
  if (int status = CipherArg(args, 1, &cipher)) return status;
  int64_t salt = 0;
  int64_t count = 0;
  if (int status = (*args)[2]->GetInt64(&salt)) return status;
  if (int status = (*args)[3]->ToInt64(&count)) return status;
  // The upper bound keeps the cast to int below exact, and at least one iteration is required.
  if (count < 1 || count > INT32_MAX) return 3;
  BmBlock key;
  // The salt's bits are reused as unsigned, so -1 stands for 2^64 - 1.
  if (int status = DeriveKeyFromPassPhrase(cipher, (*args)[0]->ToStr(), static_cast<uint64_t>(salt),
                                           static_cast<int>(count), &key)) {
    return status;
  }
  return AnswerBlock(result, &key);
}

TARVO_BUILTIN(InitAppLevelEncryptionFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  BmObject* settings = nullptr;
  if (int status = (*args)[0]->ToObjectOfClass("JsObject", &settings)) return status;
  BmStr owner;
  if (int status = BmObject::GetStrProperty(settings, "owner", &owner)) return status;
  const OwnerPhrase* found = nullptr;
  for (const OwnerPhrase& candidate : kOwners) {
    // The lengths are compared first, so memcmp stays within the candidate's text and a mere
    // prefix does not match.
    if (owner.length == std::strlen(candidate.owner) &&
        std::memcmp(owner.Text(), candidate.owner, owner.length) == 0) {
      found = &candidate;
    }
  }
  if (found == nullptr) return 3;
  // From here on a failure returns before the store at the end, so a key set by an earlier call
  // stays in force.
  if (int status = LoadOpenSslLibraries()) return status;
  BmBlock derived;
  if (int status = DeriveKeyFromPassPhrase(
          kCipherAes256Cbc, BmStr::FromText(SettingOr(found->setting, found->phrase)), AppKeySalt(),
          kAppKeyIterations, &derived)) {
    return status;
  }
  // The copy below reads exactly 32 bytes, so the derived key must have that size.
  if (derived.size != kKeyLength) return RaiseError("Invalid generated key length");
  auto key = std::make_shared<AppKey>();
  std::memcpy(key->key, derived.data, kKeyLength);
  // The release store pairs with the acquire load in CurrentAppKey: a thread that sees the new
  // pointer also sees the key bytes copied before it.
  app_key.store(std::move(key), std::memory_order_release);
  return 0;
}

TARVO_BUILTIN(AppLevelEncryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  // This local reference keeps the record alive through the encryption even if another thread
  // replaces the key meanwhile.
  const std::shared_ptr<const AppKey> key = CurrentAppKey();
  if (key == nullptr) return NotInitialised();
  return Encrypt((*args)[0]->ToStr(), key->cipher, key->key, kKeyLength, result);
}

TARVO_BUILTIN(AppLevelDecryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  // The key is the one current at this call, so a package made under another owner's key needs
  // that owner initialised again.
  const std::shared_ptr<const AppKey> key = CurrentAppKey();
  if (key == nullptr) return NotInitialised();
  return Decrypt((*args)[0]->ToStr(), key->cipher, key->key, kKeyLength, result);
}
