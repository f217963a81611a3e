/*
 * Hashes passwords, computes digests and checksums, converts bytes to and from hexadecimal text,
 * and orders script values. The byte functions read their input through TakeBytes, work on a local
 * buffer, and answer either raw bytes through AnswerBytes or a printable form in hexadecimal or
 * Base64. Min and Max share AnswerExtreme, and Compare exposes the same ordering. Checking a
 * password reverses the Base64 step of making its hash, so those two must change together.
 */
#include "builtins/digest_functions.h"

#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/bm_block.h"
#include "builtins/script_values.h"
#include "host/runtime_helpers.h"
#include "net/open_ssl.h"
#include "util/crc32.h"
#include "util/md5_context.h"
#include "util/md5_crypt.h"
#include "util/password_hash.h"
#include "util/sha1_context.h"

namespace {

// Both numbers are fixed by the 64-bit FNV-1a algorithm; changing either would make new hashes
// differ from stored ones.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// The first argument's bytes; 16 without one.
int TakeBytes(JsArgList* args, uint32_t count, BmStr* bytes) {
  // count is the number of arguments the caller needs, not of bytes: passing 2 lets it index the
  // second argument afterwards without another check.
  if (args->count < count) return 16;
  *bytes = (*args)[0]->ToStr();
  return 0;
}

// Takes a length because raw digests may contain zero bytes, which would cut off text that ends at
// the first zero.
int AnswerBytes(BmVariant* result, const void* bytes, uint64_t n) {
  BmStr text;
  if (int status = text.AssignBytes(bytes, n)) return status;
  SetStrResult(result, std::move(text));
  return 0;
}

// The 16 in the parameter is not enforced by the compiler, which sees a plain pointer, so callers
// must supply that much room.
void Md5Of(const BmStr& bytes, uint8_t digest[16]) {
  Md5Context md5;
  md5.UpdateLong(bytes.Text(), bytes.length);
  md5.Final(digest);
}

// SHA-1 over any length: the one-shot routine takes a 32-bit count.
int Sha1Of(const BmStr& bytes, uint8_t digest[20]) {
  // Above 2147483647 the narrowed count would be wrong, so the call fails with 3 and digest is
  // left unfilled.
  if (bytes.length > INT32_MAX) return 3;
  ComputeSha1(bytes.Text(), static_cast<int32_t>(bytes.length), digest);
  return 0;
}

// The lowest (sign -1) or highest (sign 1) argument, the first of equal
// ones; Max starts below everything, so undefined never wins over a value.
int AnswerExtreme(JsArgList* args, int sign, bool start_with_first, BmVariant* result) {
  if (args->count == 0) return 16;
  BmVariant best;
  if (start_with_first) best = *(*args)[0];
  // Min has to start from the first argument: a blank start sorts below the real values and would
  // win. Max can start blank and so looks at argument 0 as well.
  for (uint32_t i = start_with_first ? 1 : 0; i < args->count; ++i) {
    // The sign turns one test into both searches. For Min of 5, 3, 3 the first 3 compares below 5,
    // and the negative result times -1 is positive, so it wins; the second 3 compares equal, gives
    // 0 and changes nothing.
    if (BmVariant::Compare(*(*args)[i], best, false) * sign > 0) best = *(*args)[i];
  }
  if (best.kind == kKindObject && best.object != nullptr) best.object->AddRef();
  *result = std::move(best);
  return 0;
}

}  // namespace

TARVO_BUILTIN(PasswordHashFunction) {
  (void)atom, (void)env, (void)position;
  BmStr password;
  if (int status = TakeBytes(args, 1, &password)) return status;
  // An empty password is a success with empty text, kept apart from the empty record below, which
  // means that hashing failed and gives 5.
  if (password.length == 0) {
    SetStrResult(result, BmStr());
    return 0;
  }
  const BmStr record = MakePasswordHash(password);
  if (record.length == 0) return 5;
  // The record is binary, so scripts get it as Base64; PasswordVerifyFunction decodes it before
  // checking.
  SetStrResult(result, EncodeBase64(record.Text(), record.length));
  return 0;
}

TARVO_BUILTIN(PasswordVerifyFunction) {
  (void)atom, (void)env, (void)position;
  BmStr password;
  if (int status = TakeBytes(args, 2, &password)) return status;
  BmBlock block;
  // Stored text that is not Base64 cannot match any password, so the answer is false and not an
  // error.
  if ((*args)[1]->ToStr().DecodeBase64(&block) != 0) {
    result->SetBool(false);
    return 0;
  }
  BmStr record;
  block.DetachStr(&record);
  result->SetBool(CheckPasswordHash(password, record));
  return 0;
}

TARVO_BUILTIN(HexDataFunction) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  SetStrResult(result,
               BinaryToHexText(reinterpret_cast<const uint8_t*>(bytes.Text()), bytes.length));
  return 0;
}

TARVO_BUILTIN(DataFromHexFunction) {
  (void)atom, (void)env, (void)position;
  BmStr text;
  if (int status = TakeBytes(args, 1, &text)) return status;
  // HexTextToBinary is given no size, so the buffer is measured from the text first: "abcd" gets 3
  // bytes for its 2. The extra byte means that even empty text has a buffer to point to.
  std::vector<uint8_t> bytes(text.length / 2 + 1);
  if (HexTextToBinary(text.Text(), bytes.data()) != 0) return 0;  // undefined for bad text
  return AnswerBytes(result, bytes.data(), text.length / 2);
}

TARVO_BUILTIN(MinFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerExtreme(args, -1, true, result);
}

TARVO_BUILTIN(MaxFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerExtreme(args, 1, false, result);
}

TARVO_BUILTIN(CompareFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  // The same comparison, with the same last argument, as in AnswerExtreme, so its order agrees
  // with Min and Max.
  result->SetInteger(BmVariant::Compare(*(*args)[0], *(*args)[1], false));
  return 0;
}

TARVO_BUILTIN(CRCFunction) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  // The checksum routine takes a 32-bit count; longer input fails with 3, as a narrowed count
  // would cover only part of it.
  if (bytes.length > UINT32_MAX) return 3;
  result->SetInteger(Crc32(bytes.Text(), static_cast<uint32_t>(bytes.length)));
  return 0;
}

// Up to the first zero byte, as the stored hashes were made.
TARVO_BUILTIN(FNV1a64Function) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  uint64_t hash = kFnvOffsetBasis;
  for (const char* p = bytes.Text(); *p != 0; ++p) {
    // The xor comes before the multiplication, which is what sets FNV-1a apart from FNV-1. The
    // cast keeps bytes from 0x80 up from being sign-extended into the upper bits, and the product
    // is meant to wrap at 64 bits.
    hash = (hash ^ static_cast<uint8_t>(*p)) * kFnvPrime;
  }
  // Scripts see a signed number, so a hash with its top bit set is negative: empty text gives the
  // offset basis, shown as -3750763034362895579.
  result->SetInteger(static_cast<int64_t>(hash));
  return 0;
}

TARVO_BUILTIN(Md5Function) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  uint8_t digest[16];
  Md5Of(bytes, digest);
  return AnswerBytes(result, digest, sizeof digest);
}

TARVO_BUILTIN(Md5HexFunction) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  uint8_t digest[16];
  Md5Of(bytes, digest);
  // The same digest as Md5Function, as 32 hexadecimal characters in place of 16 raw bytes.
  SetStrResult(result, BinaryToHexText(digest, sizeof digest));
  return 0;
}

TARVO_BUILTIN(PamMd5Function) {
  (void)atom, (void)env, (void)position;
  BmStr password;
  if (int status = TakeBytes(args, 1, &password)) return status;
  const BmStr hash = MakePamMd5(password);
  // An empty hash signals failure. Unlike PasswordHashFunction, an empty password has no answer of
  // its own here and is hashed like any other.
  if (hash.length == 0) return 5;
  SetStrResult(result, hash);
  return 0;
}

TARVO_BUILTIN(CheckPamMd5Function) {
  (void)atom, (void)env, (void)position;
  BmStr password;
  if (int status = TakeBytes(args, 2, &password)) return status;
  result->SetBool(CheckPamMd5(password, (*args)[1]->ToStr()));
  return 0;
}

TARVO_BUILTIN(SHA1Function) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  uint8_t digest[20];
  if (int status = Sha1Of(bytes, digest)) return status;
  return AnswerBytes(result, digest, sizeof digest);
}

TARVO_BUILTIN(SHA1Base64Function) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  uint8_t digest[20];
  if (int status = Sha1Of(bytes, digest)) return status;
  // The 20 bytes become 28 Base64 characters, padding included.
  SetStrResult(result, EncodeBase64(digest, sizeof digest));
  return 0;
}

TARVO_BUILTIN(SHA256Function) {
  (void)atom, (void)env, (void)position;
  BmStr bytes;
  if (int status = TakeBytes(args, 1, &bytes)) return status;
  // OpenSSL has to be loaded before the EVP call below; the MD5 and SHA-1 built-ins do without
  // this step.
  if (int status = LoadOpenSslLibraries()) return status;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest returns 1 on success, the reverse of the zero statuses used elsewhere. The buffer
  // has room for the longest digest OpenSSL offers, and n comes back as 32 for SHA-256, so just
  // those bytes are answered.
  if (EVP_Digest(bytes.Text(), bytes.length, digest, &n, EVP_sha256(), nullptr) != 1) return 3;
  return AnswerBytes(result, digest, n);
}
