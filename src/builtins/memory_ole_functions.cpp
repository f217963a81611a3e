/*
 * Reports and gives back process memory, and takes apart OLE objects held in binary text.
 * ParseStoredOleObject wraps the text in a stream, lets ReadStoredOleObject consume the headers in
 * their stored order, and then cuts the data out of the original text at the position the stream
 * reached. The header readers share that stream and depend on its position, so none of their
 * reads, skips included, can be dropped or reordered.
 */
#include "builtins/memory_ole_functions.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/bm_alloc.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "platform/environment.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "web/web_session_list.h"

namespace {

constexpr uint64_t kOleSignature = 0x1C15;
// Also guarantees that the four 16-bit fields read at offsets 8 to 15 lie inside the header.
constexpr uint64_t kMinHeaderSize = 20;
constexpr uint64_t kMaxClassName = 4096;

// Low byte first: the bytes 15 1C give 0x1C15.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int ReadLe16(TFile* stream, uint64_t* value) {
  uint8_t bytes[2];
  if (int status = stream->ReadExact(bytes, 2)) return status;
  *value = Le16(bytes);
  return 0;
}

// The outer header: its class name, checked against the header's size.
int ReadOuterHeader(TFile* stream, BmStr* class_name) {
  uint64_t signature = 0;
  uint64_t header_size = 0;
  if (int status = ReadLe16(stream, &signature)) return status;
  if (signature != kOleSignature) return 13;
  if (int status = ReadLe16(stream, &header_size)) return status;
  // Checked before anything is read, so a size below the fixed fields never
  // turns into a huge read.
  if (header_size < kMinHeaderSize) return 13;
  // The buffer covers the whole header, although its first 4 bytes were consumed above, so that
  // stored offsets, which count from the header's start, index it directly. With a size of 20, 16
  // bytes are read to position 4.
  std::vector<uint8_t> header(header_size);
  if (int status = stream->ReadExact(header.data() + 4, header_size - 4)) return status;
  const uint64_t name_length = Le16(&header[8]);
  const uint64_t class_length = Le16(&header[10]);
  const uint64_t name_offset = Le16(&header[12]);
  const uint64_t class_offset = Le16(&header[14]);
  // Each operand is at most 65535 and the sums are 64-bit, so they cannot wrap past this test.
  if (name_offset + name_length > header_size || class_offset + class_length > header_size) {
    return 13;
  }
  return class_name->AssignBytes(&header[class_offset], class_length);
}

// Skips by reading, so a stream that ends too early is reported here and not at a later field.
int SkipBytes(TFile* stream, uint64_t n) {
  std::vector<uint8_t> bytes(n);
  return stream->ReadExact(bytes.data(), n);
}

// Reads the packager record that follows the inner header. Its last field replaces the dataSize
// already read, so the size covers the packaged file alone and not the record around it.
int ReadPackage(TFile* stream, StoredOleObject* object) {
  BmStr ignored;
  if (int status = SkipBytes(stream, 2)) return status;
  if (int status = stream->ReadZStr(&object->fileName)) return status;
  if (int status = stream->ReadZStr(&ignored)) return status;
  if (int status = SkipBytes(stream, 8)) return status;
  if (int status = stream->ReadZStr(&ignored)) return status;
  return stream->ReadUInt32LE(&object->dataSize);
}

void AddText(JsObject* object, const char* name, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  object->AddProperty(MemberNameTable().InternText(name), value);
}

}  // namespace

int ReadStoredOleObject(TFile* stream, StoredOleObject* object) {
  if (int status = ReadOuterHeader(stream, &object->className)) return status;
  if (int status = SkipBytes(stream, 8)) return status;  // version, format
  // The inner class name decides the packager record; the outer one is
  // what the caller sees.
  uint64_t length = 0;
  if (int status = stream->ReadUInt32LE(&length)) return status;
  if (length == 0 || length > kMaxClassName) return 13;
  BmStr inner;
  if (int status = stream->ReadZStr(&inner)) return status;
  // The stored length counts the terminating zero: "Package" has 7 characters and must be stored
  // as 8. A mismatch means the fields are out of step.
  if (inner.length + 1 != length) return 13;
  if (int status = SkipBytes(stream, 8)) return status;  // topic and item lengths
  if (int status = stream->ReadUInt32LE(&object->dataSize)) return status;
  if (strcasecmp(inner.Text(), "Package") == 0) return ReadPackage(stream, object);
  return 0;
}

TARVO_BUILTIN(GetCurProcessUsedMemorySizeFunction) {
  (void)env, (void)atom, (void)args, (void)position;
  uint64_t bytes = 0;
  // A failed query answers 0, not an error.
  if (!platform::GetWorkingSetBytes(&bytes)) bytes = 0;
  result->SetInteger(static_cast<int64_t>(bytes));
  return 0;
}

TARVO_BUILTIN(CollectMemoryFunction) {
  (void)env, (void)atom, (void)position;
  bool force = false;
  // An argument that does not convert counts as not forced. Only a forced call also drops the web
  // sessions, which affects more than the calling thread.
  if (args->count > 0 && (*args)[0]->ToBool(&force) != 0) force = false;
  CollectThreadMemory(force ? 1 : 0);
  if (force) DropAllWebSessions();
  result->SetBool(true);
  return 0;
}

TARVO_BUILTIN(ParseStoredOleObjectFunction) {
  (void)env, (void)atom, (void)position;
  if (args->count == 0) return 16;
  const BmStr data = (*args)[0]->ToStr();
  auto* stream = new TReadBufFile(data.Text(), data.length);
  StoredOleObject object;
  int status = ReadStoredOleObject(stream, &object);
  // Must be taken before Release, after which the stream may be gone.
  const uint64_t position_reached = status == 0 ? stream->position() : 0;
  stream->Release();
  if (status != 0) return status;
  // The first comparison keeps the subtraction from wrapping. With 100 bytes and headers ending at
  // 40, a dataSize up to 60 passes and 61 answers 3.
  if (data.length < position_reached || data.length - position_reached < object.dataSize) return 3;
  BmStr bytes;
  if (int assigned = bytes.AssignBytes(data.Text() + position_reached, object.dataSize)) {
    return assigned;
  }
  JsObject* answer = JsObject::New();
  if (answer == nullptr) return 5;
  AddText(answer, "Class", object.className);
  AddText(answer, "FileName", object.fileName);
  AddText(answer, "Data", bytes);
  result->SetObject(answer);
  return 0;
}
