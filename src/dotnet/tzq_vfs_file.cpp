#include "dotnet/tzq_vfs_file.h"

#include <cstring>

#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "dotnet/dotnet_object.h"
#include "script/js_binary.h"
#include "script/js_standard_environments.h"

namespace {

// Owns the object a result may hold: BmVariant never releases one.
struct StreamResult {
  BmVariant value;
  ~StreamResult() {
    if (value.kind == kKindObject && value.object != nullptr) value.object->Release();
  }
};

// A list over the caller's values, borrowed for one call.
class LentArgs {
 public:
  LentArgs(BmVariant* values, uint64_t count) {
    for (uint64_t i = 0; i < count && i < kMax; ++i) pointers_[i] = &values[i];
    list.data = pointers_;
    list.count = count < kMax ? count : kMax;
  }
  ~LentArgs() {
    list.data = nullptr;
    list.count = 0;
  }
  LentArgs(const LentArgs&) = delete;
  LentArgs& operator=(const LentArgs&) = delete;

  VariantArray list;

 private:
  static constexpr uint64_t kMax = 2;
  BmVariant* pointers_[kMax] = {};
};

// The binary of a read's answer: its block, or null for any other value.
JsBinary* BinaryOf(const BmVariant& value) {
  return value.kind == kKindObject ? dynamic_cast<JsBinary*>(value.object) : nullptr;
}

}  // namespace

TZQVFSFile::~TZQVFSFile() { CloseManaged(); }

void TZQVFSFile::CloseManaged() {
  DotNetCoreObject* file = file_;
  if (file == nullptr) return;
  file_ = nullptr;
  StreamResult ignored;
  VariantArray none;
  // Nothing to tell a caller about a file that is going anyway.
  (void)file->InvokeMethod("Close", &none, &GlobalEnvironment(), JsSourcePos{}, &ignored.value);
  file->Release();  // the managed handle goes back with the wrapper
}

int TZQVFSFile::Call(const char* method, VariantArray* args, BmVariant* result) {
  if (file_ == nullptr) return 3;
  VariantArray none;
  return file_->InvokeMethod(method, args != nullptr ? args : &none, &GlobalEnvironment(),
                             JsSourcePos{}, result);
}

int TZQVFSFile::Close() {
  CloseManaged();
  Release();
  return 0;
}

int TZQVFSFile::FlushOutput() {
  StreamResult ignored;
  return Call("FlushOutput", nullptr, &ignored.value);
}

int TZQVFSFile::GetStreamSize(uint64_t* size) {
  StreamResult result;
  if (int status = Call("GetSize", nullptr, &result.value)) return status;
  int64_t value = 0;
  if (int status = result.value.ToInt64(&value)) return status;
  if (value < 0) return 3;  // no size a file can have
  *size = static_cast<uint64_t>(value);
  return 0;
}

int TZQVFSFile::SetSize(uint64_t size) {
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(size));
  LentArgs args(&value, 1);
  StreamResult ignored;
  return Call("SetSize", &args.list, &ignored.value);
}

int TZQVFSFile::SetIOPos(int64_t offset, int origin) {
  BmVariant values[2];
  values[0].SetInteger(offset);
  values[1].SetInteger(origin);
  LentArgs args(values, 2);
  StreamResult ignored;
  if (int status = Call("SetIOPos", &args.list, &ignored.value)) return status;
  // As a disk file's seek: what was read ahead or pushed back is gone.
  DropPushBack();
  status = 0;
  return 0;
}

int TZQVFSFile::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  BmVariant value;
  value.SetInteger(static_cast<int64_t>(n));
  LentArgs args(&value, 1);
  StreamResult result;
  if (int status = Call("ReadFile", &args.list, &result.value)) return status;
  const JsBinary* binary = BinaryOf(result.value);
  // No binary, like an empty one, carries nothing more to read.
  if (binary == nullptr || binary->block.size == 0) return 7;
  // Never more than asked: the rest of a longer answer is dropped.
  const uint64_t got = binary->block.size < n ? binary->block.size : n;
  memcpy(buffer, binary->block.data, got);
  *count = got;
  return 0;
}

int TZQVFSFile::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  JsBinary* lent = JsBinary::New();
  if (lent == nullptr) return 5;
  lent->block.data = static_cast<uint8_t*>(const_cast<void*>(bytes));
  lent->block.size = n;
  lent->block.capacity = n;
  BmVariant values[2];
  values[0].SetObject(lent);
  values[1].SetInteger(static_cast<int64_t>(n));
  StreamResult result;
  int status = 0;
  {
    LentArgs args(values, 2);
    status = Call("WriteFile", &args.list, &result.value);
  }
  // The bytes stay the caller's whoever still holds the binary.
  lent->block.data = nullptr;
  lent->block.size = 0;
  lent->block.capacity = 0;
  lent->Release();
  if (status != 0) return status;
  int64_t written = 0;
  if (int failed = result.value.ToInt64(&written)) return failed;
  *count = written > 0 ? static_cast<uint64_t>(written) : 0;
  return *count == n ? 0 : 6;
}
