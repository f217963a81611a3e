/*
 * Turns a set of named, dated byte blocks into one scrambled byte string and back. Loading checks
 * the header, unscrambles the key, collects the body in memory, unscrambles that in place and then
 * cuts it into entries. Writing goes the other way and builds the whole body first, because its
 * length precedes it on the stream. Both directions share the key and the entry list, and a load
 * replaces these only after the last entry has parsed. Lookup, opening and adding work on the same
 * list.
 */
#include "storage/bm_file_package.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "host/unique_id.h"
#include "util/key_xor.h"

namespace {

// Load compares all six bytes, so a different value in either of the last two is refused just like
// wrong letters.
constexpr char kMagic[6] = {'X', 'P', 'K', 'G', 0x00, 0x01};
// 0x00, an empty name's zero byte, the date (7) and the data size (4).
constexpr uint64_t kMinEntryBytes = 1 + 1 + 7 + 4;
// The body arrives in pieces of this size, so a body length larger than the
// data costs no more memory than the data itself.
constexpr uint64_t kBodyChunk = 65536;

// The block is reference-counted, so it is released, not deleted. It may be null, because
// ParseEntry and AddEntry can fail before an entry has its block.
void FreeEntry(FilePackageEntry* entry) {
  if (entry->data != nullptr) entry->data->Release();
  delete entry;
}

void FreeEntries(TArray<FilePackageEntry*>* list) {
  for (FilePackageEntry* entry : *list) FreeEntry(entry);
  list->Free();
}

// The bytes 00 00 01 02 give 258. Each shifted byte is widened to unsigned first, so a high first
// byte cannot shift into the sign bit of an int.
uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBE32(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Reads exactly n body bytes, growing the block only by what arrives.
int ReadBody(TFile* stream, uint64_t n, BmBlock* body) {
  // When the stream knows how much it has left, a body length beyond that fails here before a byte
  // is read or reserved.
  uint64_t left = 0;
  if (stream->IsSizeKnown(&left) && left < n) return kStatusInvalidFormat;
  uint8_t chunk[4096];
  while (body->size < n) {
    uint64_t want = n - body->size;
    if (want > sizeof(chunk)) want = sizeof(chunk);
    uint64_t got = 0;
    int status = stream->Read(chunk, want, &got);
    if (status == kStatusEndOfData) return kStatusInvalidFormat;  // the length lied
    if (status != 0) return status;
    if (body->capacity - body->size < got) {
      // With full reads and n = 100000, the first reservation is 65536 bytes and the second the
      // remaining 34464. The room is at least as large as the piece just read, since got exceeds
      // neither 4096 nor what is still missing.
      uint64_t room = n - body->size < kBodyChunk ? n - body->size : kBodyChunk;
      if (body->Reserve(room)) return kStatusOutOfMemory;
    }
    uint64_t written = 0;
    if (body->Write(chunk, got, &written)) return kStatusOutOfMemory;
  }
  return 0;
}

// A cursor over the unscrambled body.
struct BodyReader {
  const uint8_t* p;
  uint64_t left;

  // Comparing n with left before moving p keeps the cursor inside the body. A refused call changes
  // neither p, left nor *out.
  bool Take(uint64_t n, const uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

// Reads one entry at the cursor. On failure the entry may be half filled; ParseBody still owns it
// and frees it.
int ParseEntry(BodyReader* body, FilePackageEntry* entry) {
  const uint8_t* field = nullptr;
  if (!body->Take(1, &field)) return kStatusEndOfData;
  if (field[0] != 0) return kStatusInvalidFormat;
  // The search is bounded by the bytes left, so a name without its zero byte is refused, not read
  // past the end. An empty name finds the zero at once and has length 0.
  const void* zero = memchr(body->p, 0, body->left);
  if (zero == nullptr) return kStatusInvalidFormat;
  uint64_t name_length = static_cast<const uint8_t*>(zero) - body->p;
  if (entry->name.AssignBytes(body->p, name_length)) return kStatusOutOfMemory;
  (void)body->Take(name_length + 1, &field);  // the zero byte was found inside
  if (!body->Take(7 + 4, &field)) return kStatusEndOfData;
  entry->date = DateTime{};
  // The year's high byte comes first: 0x07 and 0xE8 give 7 * 256 + 232 = 2024.
  entry->date.year = static_cast<uint16_t>((field[0] << 8) | field[1]);
  entry->date.month = field[2];
  entry->date.day = field[3];
  entry->date.hour = field[4];
  entry->date.minute = field[5];
  entry->date.second = field[6];
  // Neither zone nor weekday travels: a loaded date is local, without weekday.
  entry->date.SetZone(DateTime::kLocalZone);
  // The size follows the seven date bytes in the same 11-byte field. It is checked against the
  // rest of the body before the block is allocated.
  uint32_t size = GetBE32(field + 7);
  if (size > body->left) return kStatusInvalidFormat;
  // An entry of size 0 gets a block too, which stays empty.
  entry->data = new (std::nothrow) BmBlock();
  if (entry->data == nullptr) return kStatusOutOfMemory;
  uint64_t written = 0;
  if (size != 0 && entry->data->Write(body->p, size, &written)) return kStatusOutOfMemory;
  (void)body->Take(size, &field);  // checked above
  return 0;
}

int ParseBody(const BmBlock& body, TArray<FilePackageEntry*>* out) {
  BodyReader reader{body.data, body.size};
  const uint8_t* field = nullptr;
  if (!reader.Take(4, &field)) return kStatusEndOfData;
  uint32_t count = GetBE32(field);
  // Each entry takes at least 13 bytes, so 20 remaining bytes allow 20 / 13 = 1 entry and a count
  // of 2 is refused before the loop. Dividing avoids the overflow that multiplying the count could
  // bring.
  if (count > reader.left / kMinEntryBytes) return kStatusInvalidFormat;
  for (uint32_t i = 0; i < count; ++i) {
    auto* entry = new (std::nothrow) FilePackageEntry();
    if (entry == nullptr) return kStatusOutOfMemory;
    int status = ParseEntry(&reader, entry);
    // Once appended, the entry belongs to the list and Load frees it if a later one fails. Until
    // then it is freed here, so no entry is freed twice.
    if (status == 0) status = out->Append(entry);
    if (status != 0) {
      FreeEntry(entry);
      return status;
    }
  }
  return 0;
}

void WriteBytes(TFile* stream, const void* bytes, uint64_t n) {
  uint64_t written = 0;
  stream->status = stream->Write(bytes, n, &written);
}

}  // namespace

JsMethodTable BmFilePackage::methods;

BmFilePackage* BmFilePackage::New() { return new (std::nothrow) BmFilePackage(); }

BmFilePackage::~BmFilePackage() {
  FreeEntries(&entries);
  key.Free();
}

BmStr BmFilePackage::GetClassName() const { return BmStr::FromText("BmFilePackage"); }

int BmFilePackage::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                              const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool BmFilePackage::HasMember(uint64_t atom, bool* is_method) {
  // The getter table is empty: to scripts the package offers only methods, and its key and entries
  // are not members.
  static const JsGetterTable no_getters{};
  return HasMemberInTables(no_getters, methods, atom, is_method);
}

int BmFilePackage::Load(TFile* stream) {
  uint8_t header[7];
  if (int status = stream->ReadExact(header, sizeof(header))) return status;
  // A key length of 0 is refused here, which leaves 1 to 255, the range that key_bytes can hold.
  if (memcmp(header, kMagic, sizeof(kMagic)) != 0 || header[6] == 0) return kStatusInvalidFormat;
  uint8_t key_bytes[255];
  uint32_t key_length = header[6];
  if (int status = stream->ReadExact(key_bytes, key_length)) return status;
  // Undoes the position XOR of Write: a key byte 0x41 at index 3 is stored as 0x42, and 0x42 ^ 3
  // is 0x41 again.
  for (uint32_t i = 0; i < key_length; ++i) key_bytes[i] ^= static_cast<uint8_t>(i);
  uint8_t length_bytes[4];
  if (int status = stream->ReadExact(length_bytes, sizeof(length_bytes))) return status;
  BmStr loaded_key;
  if (loaded_key.AssignBytes(key_bytes, key_length)) return kStatusOutOfMemory;

  BmBlock* body = new (std::nothrow) BmBlock();
  if (body == nullptr) return kStatusOutOfMemory;
  // Entries gather in a local list, so a failure halfway frees only these and leaves the package's
  // own entries alone.
  TArray<FilePackageEntry*> loaded;
  int status = ReadBody(stream, GetBE32(length_bytes), body);
  if (status == 0) {
    // XOR with the same key is its own inverse, so this is the same call that Write makes. It must
    // run before ParseBody, which expects plain bytes.
    XorBufferWithKey(body->data, body->data, body->size, loaded_key);
    status = ParseBody(*body, &loaded);
  }
  body->Release();
  if (status != 0) {
    FreeEntries(&loaded);
    return status;
  }
  // Nothing can return an error from here on. The old entries go first; the swap then leaves the
  // local list with the emptied array.
  FreeEntries(&entries);
  std::swap(entries.data, loaded.data);
  std::swap(entries.count, loaded.count);
  key = std::move(loaded_key);
  return 0;
}

void BmFilePackage::Write(TFile* stream) {
  // The key is made once and kept in the package, so later writes reuse it, and a loaded package
  // is written with the key it came with.
  if (key.length == 0) {
    uint8_t made[kOwnKeyLength];
    for (uint8_t& byte : made) byte = static_cast<uint8_t>(RandomInRangeCoarse(0, 255));
    if (key.AssignBytes(made, sizeof(made))) {
      stream->status = kStatusOutOfMemory;
      return;
    }
  }
  uint8_t header[7 + 255];
  memcpy(header, kMagic, sizeof(kMagic));
  header[6] = static_cast<uint8_t>(key.length);
  for (uint32_t i = 0; i < key.length; ++i) {
    header[7 + i] = static_cast<uint8_t>(static_cast<uint8_t>(key.data[i]) ^ i);
  }
  WriteBytes(stream, header, 7 + key.length);

  // The body is built in a block of its own, because its length must be written ahead of it and
  // the XOR runs over the finished bytes.
  BmBlock* body = new (std::nothrow) BmBlock();
  if (body == nullptr) {
    stream->status = kStatusOutOfMemory;
    return;
  }
  uint8_t number[4];
  PutBE32(number, entries.count);
  WriteBytes(body, number, 4);
  for (const FilePackageEntry* entry : entries) {
    // This zero byte opens the entry, and ParseEntry refuses any other value there. The one after
    // the name ends it.
    WriteBytes(body, "", 1);
    WriteBytes(body, entry->name.data != nullptr ? entry->name.data : "", entry->name.length);
    WriteBytes(body, "", 1);
    body->WriteDateTime(entry->date);
    uint64_t size = entry->data != nullptr ? entry->data->size : 0;
    PutBE32(number, size);
    WriteBytes(body, number, 4);
    if (size != 0) WriteBytes(body, entry->data->data, size);
  }
  if (body->status != 0) {
    stream->status = body->status;
  } else {
    XorBufferWithKey(body->data, body->data, body->size, key);
    PutBE32(number, body->size);
    WriteBytes(stream, number, 4);
    if (stream->status == 0 && body->size != 0) WriteBytes(stream, body->data, body->size);
  }
  body->Release();
}

FilePackageEntry* BmFilePackage::FindEntry(const BmStr& name) const {
  for (FilePackageEntry* entry : entries) {
    // Lengths are compared first, so memcmp never reads past the shorter name. Two empty names
    // match without it, since their data may be null.
    if (entry->name.length == name.length &&
        (name.length == 0 || memcmp(entry->name.data, name.data, name.length) == 0)) {
      return entry;
    }
  }
  return nullptr;
}

int BmFilePackage::OpenEntry(const BmStr& name, TFile** out) const {
  *out = nullptr;
  const FilePackageEntry* entry = FindEntry(name);
  if (entry == nullptr) return kStatusNotFound;
  // The bytes are copied so that the reader does not depend on the entry. An entry without data
  // opens as an empty reader.
  BmBlock copy;
  if (entry->data != nullptr && entry->data->size != 0) {
    uint64_t written = 0;
    if (copy.Write(entry->data->data, entry->data->size, &written)) return kStatusOutOfMemory;
  }
  auto* reader = new (std::nothrow) TReadBufFile(copy.data, copy.size, true);
  if (reader == nullptr) return kStatusOutOfMemory;
  // The reader has taken over the buffer. The local block must forget it, or its destructor would
  // free memory still in use.
  copy.data = nullptr;
  copy.size = copy.capacity = 0;
  *out = reader;
  return 0;
}

int BmFilePackage::AddEntry(FilePackageEntry** out) {
  *out = nullptr;
  auto* entry = new (std::nothrow) FilePackageEntry();
  if (entry == nullptr) return kStatusOutOfMemory;
  entry->data = new (std::nothrow) BmBlock();
  // The entry is not in the list on either failure, so it is freed here, with or without its
  // block.
  if (entry->data == nullptr || entries.Append(entry) != 0) {
    FreeEntry(entry);
    return kStatusOutOfMemory;
  }
  *out = entry;
  return 0;
}
