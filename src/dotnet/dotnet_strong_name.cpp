/*
 * Checks a .NET assembly's strong-name signature against a public key held in a file. Both files
 * are read whole; ParseImage turns the PE headers into checked file offsets, ReadKey builds an
 * OpenSSL key, HashImage digests the signed bytes and OpenSSL compares the result with the stored
 * signature. HashImage does no bounds tests of its own, so it may run only on the same bytes that
 * ParseImage accepted. Unreadable, malformed and mismatched input all end in the same false.
 */
#include "dotnet/dotnet_strong_name.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/open_ssl.h"

namespace {

constexpr size_t kMaxAssembly = 256u << 20;
constexpr size_t kMaxKeyBlob = 4096;

// The limit is inclusive: with 4096, a file of 4096 bytes passes and one of 4097 fails. On false,
// out may hold part of the file.
bool ReadWhole(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  out->clear();
  uint8_t buffer[65536];
  bool ok = true;
  while (size_t n = fread(buffer, 1, sizeof(buffer), file)) {
    if (out->size() + n > limit) {
      ok = false;
      break;
    }
    out->insert(out->end(), buffer, buffer + n);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (ferror(file)) ok = false;
  fclose(file);
  return ok;
}

// Testing at first keeps the subtraction from wrapping, and at + 2 is never formed. In 10 bytes,
// offset 8 is the last that works.
bool U16(const std::vector<uint8_t>& b, size_t at, uint32_t* v) {
  if (at > b.size() || b.size() - at < 2) return false;
  *v = b[at] | (b[at + 1] << 8);
  return true;
}

// The top byte is widened to unsigned before its shift, as 0x80 << 24 does not fit an int.
bool U32(const std::vector<uint8_t>& b, size_t at, uint32_t* v) {
  if (at > b.size() || b.size() - at < 4) return false;
  *v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  return true;
}

struct Section {
  uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

// The parts of a PE image the signature covers and where it lies.
struct SignedImage {
  size_t headers_end = 0;  // the headers' bytes without the padding after them
  size_t checksum_at = 0;
  size_t certificate_entry_at = 0;
  std::vector<Section> sections;
  size_t signature_at = 0;
  size_t signature_size = 0;
};

// Maps an address in the loaded image to its place in the file. With a section at address 0x2000,
// raw offset 0x200 and raw size 0x1000, rva 0x2050 gives 0x250. The whole range must lie in the
// section's raw bytes, and size is compared with raw_size first so that their difference cannot
// wrap.
bool FileOffset(const SignedImage& image, uint32_t rva, uint32_t size, size_t* offset) {
  for (const Section& s : image.sections) {
    uint32_t span = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address <= span &&
        size <= s.raw_size && rva - s.virtual_address <= s.raw_size - size) {
      *offset = static_cast<size_t>(s.raw_offset) + (rva - s.virtual_address);
      return true;
    }
  }
  return false;
}

bool ParseImage(const std::vector<uint8_t>& b, SignedImage* image) {
  uint32_t pe = 0, sections = 0, optional_size = 0, magic = 0, signature = 0;
  if (!U32(b, 0x3C, &pe) || !U32(b, pe, &signature) || signature != 0x00004550) return false;
  size_t coff = size_t{pe} + 4;
  if (!U16(b, coff + 2, &sections) || !U16(b, coff + 16, &optional_size)) return false;
  size_t optional = coff + 20;
  if (!U16(b, optional, &magic) || (magic != 0x10B && magic != 0x20B)) return false;
  // PE32+ (0x20B) has wider fields before the directories than PE32 (0x10B), so they start 16
  // bytes later.
  size_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint32_t directory_count = 0;
  // The count is the field just before the directories; 15 are needed because the CLI header is
  // entry 14.
  if (!U32(b, directories - 4, &directory_count) || directory_count < 15) return false;
  if (directories + 16 * 8 > optional + optional_size) return false;
  image->checksum_at = optional + 64;
  image->certificate_entry_at = directories + 4 * 8;
  size_t table = optional + optional_size;
  if (sections == 0 || sections > 96) return false;
  image->headers_end = table + size_t{sections} * 40;
  // Also keeps HashImage's header copy within the file.
  if (image->headers_end > b.size()) return false;
  for (uint32_t i = 0; i < sections; ++i) {
    size_t at = table + size_t{i} * 40;
    Section s{};
    if (!U32(b, at + 8, &s.virtual_size) || !U32(b, at + 12, &s.virtual_address) ||
        !U32(b, at + 16, &s.raw_size) || !U32(b, at + 20, &s.raw_offset)) {
      return false;
    }
    if (s.raw_offset > b.size() || s.raw_size > b.size() - s.raw_offset) return false;
    // Section data inside the headers would be hashed twice; a section with no file bytes may give
    // any offset within the file.
    if (s.raw_offset < image->headers_end && s.raw_size != 0) return false;
    image->sections.push_back(s);
  }
  // The digest depends on order: sections are hashed as they lie in the file, not as the table
  // lists them.
  std::sort(image->sections.begin(), image->sections.end(),
            [](const Section& a, const Section& c) { return a.raw_offset < c.raw_offset; });
  uint32_t cli_rva = 0, cli_size = 0;
  size_t cli = 0;
  // At least 72 bytes, the CLI header's size, so the signature's address and size at 32 and 36 lie
  // inside the mapped range.
  if (!U32(b, directories + 14 * 8, &cli_rva) || !U32(b, directories + 14 * 8 + 4, &cli_size) ||
      cli_size < 72 || !FileOffset(*image, cli_rva, cli_size, &cli)) {
    return false;
  }
  uint32_t sig_rva = 0, sig_size = 0;
  if (!U32(b, cli + 32, &sig_rva) || !U32(b, cli + 36, &sig_size) || sig_size == 0 ||
      !FileOffset(*image, sig_rva, sig_size, &image->signature_at)) {
    return false;
  }
  image->signature_size = sig_size;
  return true;
}

// SHA-1 of the headers (checksum and certificate entry read as zero) and of
// every section's bytes but the signature.
void HashImage(const std::vector<uint8_t>& b, const SignedImage& image, uint8_t digest[20]) {
  std::vector<uint8_t> headers(b.begin(), b.begin() + static_cast<ptrdiff_t>(image.headers_end));
  // Both fields can change after strong-name signing, for instance when a certificate is attached.
  // ParseImage placed them before the section table, so they lie within this copy.
  memset(&headers[image.checksum_at], 0, 4);
  memset(&headers[image.certificate_entry_at], 0, 8);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, headers.data(), headers.size());
  size_t sig_end = image.signature_at + image.signature_size;
  for (const Section& s : image.sections) {
    size_t begin = s.raw_offset, end = size_t{s.raw_offset} + s.raw_size;
    // FileOffset put the signature wholly inside one section. For a section from 0x200 to 0x1200
    // and 128 signature bytes at 0x300, the hash takes 0x200 to 0x2FF, then 0x380 to 0x11FF.
    if (image.signature_at >= begin && sig_end <= end) {
      EVP_DigestUpdate(ctx, b.data() + begin, image.signature_at - begin);
      EVP_DigestUpdate(ctx, b.data() + sig_end, end - sig_end);
    } else {
      EVP_DigestUpdate(ctx, b.data() + begin, end - begin);
    }
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
}

// The RSA key of a public-key blob: algorithm ids and a length, then
// PUBLICKEYBLOB ("RSA1", bit length, exponent, little-endian modulus).
EVP_PKEY* ReadKey(const std::vector<uint8_t>& blob, size_t* modulus_size) {
  uint32_t inner = 0, magic = 0, bits = 0, exponent = 0;
  // The lengths must agree exactly: a 1024-bit key has 128 modulus bytes, so the blob is 160 long
  // and inner is 148. The size test stands before blob[12] because that index is not checked by
  // itself.
  if (!U32(blob, 8, &inner) || inner + 12 != blob.size() || blob.size() < 32 || blob[12] != 0x06 ||
      !U32(blob, 20, &magic) || magic != 0x31415352 || !U32(blob, 24, &bits) ||
      !U32(blob, 28, &exponent) || bits % 8 != 0 || bits < 512 || bits > 16384 ||
      blob.size() != 32 + bits / 8) {
    return nullptr;
  }
  *modulus_size = bits / 8;
  std::vector<uint8_t> modulus(blob.begin() + 32, blob.end());
  // BN_bin2bn reads the most significant byte first.
  std::reverse(modulus.begin(), modulus.end());
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_new();
  EVP_PKEY* key = nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (n != nullptr && e != nullptr && build != nullptr && BN_set_word(e, exponent) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e)) {
    // The builder refers to n and e until this call, so they are freed only afterwards.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) > 0) {
      if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  // These calls accept null, so each failure above can fall through to them. The caller owns the
  // returned key.
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return key;
}

}  // namespace

bool VerifyDotNetStrongName(const std::string& assembly_path, const std::string& key_path) {
  if (LoadOpenSslLibraries() != 0) return false;
  std::vector<uint8_t> image_bytes, key_blob;
  SignedImage image;
  if (!ReadWhole(assembly_path, kMaxAssembly, &image_bytes) ||
      !ReadWhole(key_path, kMaxKeyBlob, &key_blob) || !ParseImage(image_bytes, &image)) {
    return false;
  }
  size_t modulus_size = 0;
  EVP_PKEY* key = ReadKey(key_blob, &modulus_size);
  if (key == nullptr) return false;
  bool ok = false;
  // An RSA signature is as long as its modulus, so another size cannot match and the hashing is
  // spared.
  if (image.signature_size == modulus_size) {
    uint8_t digest[20];
    HashImage(image_bytes, image, digest);
    // The image stores the signature little-endian.
    std::vector<uint8_t> signature(image_bytes.begin() + static_cast<ptrdiff_t>(image.signature_at),
                                   image_bytes.begin() + static_cast<ptrdiff_t>(image.signature_at +
                                                                                image.signature_size));
    std::reverse(signature.begin(), signature.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Only 1 from EVP_PKEY_verify means a match; 0 is a mismatch and a negative value an error, so
    // a plain truth test would accept errors.
    ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0 &&
         EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, sizeof(digest)) == 1;
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  return ok;
}
