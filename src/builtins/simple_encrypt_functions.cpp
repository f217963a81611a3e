#include "builtins/simple_encrypt_functions.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/bm_block.h"
#include "builtins/script_values.h"
#include "util/global_settings.h"
#include "util/text_scrambler.h"

namespace {

// The pass phrase of installations that set none; texts made under it stay
// readable everywhere that keeps it.
constexpr char kDefaultPassPhrase[] = "QwRmbvxcpa<hLPsku,fgdMeOrwqBvjkslz.";
constexpr uint64_t kMaxKeyLength = 128;

// "SIMPLE-ENCRYPT-KEY" when set and not empty, else the default.
BmStr DefaultKey() {
  const char* setting = GlobalSettings.GetValue("SIMPLE-ENCRYPT-KEY");
  return BmStr::FromText(setting != nullptr && *setting != 0 ? setting : kDefaultPassPhrase);
}

// Argument 2 when given, else the default key; 3 for an empty key or one
// longer than the work block of stored texts.
int TakeKey(JsArgList* args, BmStr* key) {
  *key = args->count > 1 ? (*args)[1]->ToStr() : DefaultKey();
  return key->length == 0 || key->length > kMaxKeyLength ? 3 : 0;
}

// Byte j XOR key byte j mod n.
std::string XorWithKey(const char* bytes, uint64_t n, const BmStr& key) {
  std::string out(bytes, n);
  for (uint64_t j = 0; j < n; ++j) out[j] = static_cast<char>(out[j] ^ key.Text()[j % key.length]);
  return out;
}

int AnswerBytes(BmVariant* result, const std::string& bytes) {
  BmStr text;
  if (int status = text.AssignBytes(bytes.data(), bytes.size())) return status;
  SetStrResult(result, std::move(text));
  return 0;
}

int DecryptSimple(const BmStr& text, const BmStr& key, BmVariant* result) {
  BmBlock block;
  if (int status = text.DecodeBase64(&block)) return status;
  BmStr bytes;
  block.DetachStr(&bytes);
  return AnswerBytes(result, XorWithKey(bytes.Text(), bytes.length, key));
}

}  // namespace

TARVO_BUILTIN(StrSimpleEncryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmStr key;
  if (int status = TakeKey(args, &key)) return status;
  const BmStr text = (*args)[0]->ToStr();
  const std::string bytes = XorWithKey(text.Text(), text.length, key);
  SetStrResult(result, EncodeBase64(bytes.data(), bytes.size()));
  return 0;
}

TARVO_BUILTIN(StrSimpleDecryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmStr key;
  if (int status = TakeKey(args, &key)) return status;
  return DecryptSimple((*args)[0]->ToStr(), key, result);
}

TARVO_BUILTIN(StrStdEncryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  const BmStr text = ScrambleToText((*args)[0]->ToStr());
  if (text.length == 0) return 5;
  SetStrResult(result, text);
  return 0;
}

// The scrambled form, or the older simple form under the default key.
TARVO_BUILTIN(StrStdDecryptFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  const BmStr text = (*args)[0]->ToStr();
  if (text.length < 3 || std::memcmp(text.Text(), "$1$", 3) != 0) {
    return DecryptSimple(text, DefaultKey(), result);
  }
  BmStr plain;
  if (int status = UnscrambleText(text, &plain)) return status;
  SetStrResult(result, std::move(plain));
  return 0;
}
