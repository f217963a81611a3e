/*
 * Converts script values to the records managed code reads, and managed records back to script
 * values. On the way out DotNetArgs owns the records and whatever they lend, so it must outlive
 * the managed call. Both outward conversions try ConvertCommon first and then an object's own
 * value, and differ in what they do with objects that have neither. On the way back
 * ConvertDotNetResult makes one value per record and calls itself through ConvertList for arrays.
 */
#include "dotnet/dotnet_convert.h"

#include <cstring>
#include <new>
#include <utility>

#include "app/xm_doc_def_object.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "script/js_array.h"
#include "script/js_binary.h"

DotNetArgs::~DotNetArgs() {
  // The list borrows the vector's block.
  list_.data = nullptr;
  list_.count = 0;
  for (JsBinary* binary : borrowed_) {
    // The bytes are the script's: the binary must not free them.
    binary->block.data = nullptr;
    binary->block.size = 0;
    binary->block.capacity = 0;
    binary->Release();
  }
}

// Rebuilds the pointer list on each call, so records added since the last call are included. An
// empty list has null data.
const DotNetValueList* DotNetArgs::List() {
  pointers_.clear();
  for (DotNetValue& record : records_) pointers_.push_back(&record);
  list_.data = pointers_.empty() ? nullptr : pointers_.data();
  list_.count = pointers_.size();
  return &list_;
}

// A pointer returned here stays valid while more records are added, because a deque doesn't move
// its elements when it grows at the end. ConvertApplicationObject depends on this.
DotNetValue* DotNetArgs::Add() {
  try {
    return &records_.emplace_back(DotNetValue{});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const BmStr* DotNetArgs::Keep(BmStr&& text) {
  try {
    return &texts_.emplace_back(std::move(text));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// On 0 the holder owns the binary's reference; on 5 it stays with the caller, who must detach the
// bytes and release it.
int DotNetArgs::KeepBorrowed(JsBinary* binary) {
  try {
    borrowed_.push_back(binary);
    return 0;
  } catch (const std::bad_alloc&) {
    return 5;
  }
}

namespace {

// The bytes are not copied, so the text must outlive the record. An empty text goes as null with
// length 0.
void LendText(const BmStr& text, DotNetValue* record) {
  record->text = text.length != 0 ? text.data : nullptr;
  record->length = record->text != nullptr ? static_cast<int64_t>(text.length) : 0;
}

// Adds no reference: the record only lends the object.
void SetObjectRecord(int32_t kind, BmObject* object, DotNetValue* record) {
  record->kind = kind;
  record->payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
}

// A script text lent to managed code through a temporary binary whose block
// points at the text's bytes.
int LendScriptText(const BmStr& text, DotNetArgs* holder, DotNetValue* record) {
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return 5;
  binary->block.data = reinterpret_cast<uint8_t*>(text.data);
  binary->block.size = text.length;
  binary->block.capacity = text.length;
  if (int status = holder->KeepBorrowed(binary)) {
    // The block is emptied before the release, or the binary would free bytes that belong to the
    // script value.
    binary->block.data = nullptr;
    binary->block.size = binary->block.capacity = 0;
    binary->Release();
    return status;
  }
  SetObjectRecord(kDotNetKindBorrowedText, binary, record);
  LendText(text, record);
  return 0;
}

// A copied scalar (undefined, null, integer, real, bool, date).
void CopyScalar(const BmVariant& value, DotNetValue* record) {
  record->kind = value.kind;
  // The bits go over without conversion, so a real keeps its bit pattern.
  memcpy(&record->payload, &value.integer, sizeof(record->payload));
}

// The rules both conversions share: binary, text, scalar, managed wrapper,
// script array. False for any other object.
bool ConvertCommon(const BmVariant& value, DotNetArgs* holder, DotNetValue* record, int* status) {
  *status = 0;
  if (value.kind == kKindString) {
    *status = LendScriptText(value.text, holder, record);
    return true;
  }
  if (value.kind != kKindObject) {
    CopyScalar(value, record);
    return true;
  }
  BmObject* object = value.object;
  if (object == nullptr) {
    record->kind = kKindNull;
    return true;
  }
  if (auto* binary = dynamic_cast<JsBinary*>(object)) {
    SetObjectRecord(kDotNetKindBinary, binary, record);
    // The binary's own block is lent, so it must not be resized or freed while managed code reads
    // it.
    record->text = reinterpret_cast<const char*>(binary->block.data);
    record->length = record->text != nullptr ? static_cast<int64_t>(binary->block.size) : 0;
    return true;
  }
  if (auto* wrapper = dynamic_cast<DotNetCoreObject*>(object)) {
    SetObjectRecord(kDotNetKindObject, wrapper, record);
    record->length = static_cast<int64_t>(reinterpret_cast<intptr_t>(wrapper->Handle()));
    return true;
  }
  if (auto* assembly = dynamic_cast<DotNetLoadedAssembly*>(object)) {
    SetObjectRecord(kDotNetKindObject, assembly, record);
    record->length = static_cast<int64_t>(reinterpret_cast<intptr_t>(assembly->Handle()));
    return true;
  }
  if (dynamic_cast<JsArray*>(object) != nullptr) {
    SetObjectRecord(kDotNetKindArray, object, record);
    return true;
  }
  return false;
}

// An object's own value as a record: a text copied (kind 2). False when the
// object has none.
bool OwnValue(BmObject* object, DotNetArgs* holder, DotNetValue* record, int* status) {
  BmVariant value;
  *status = 0;
  if (object->GetValue(&value) != 0 || value.kind == kKindObject) return false;
  if (value.kind != kKindString) {
    CopyScalar(value, record);
    return true;
  }
  // The text came from GetValue into a local variable, so it is moved to the holder; otherwise the
  // record would point at bytes that die with this function.
  const BmStr* kept = holder->Keep(std::move(value.text));
  if (kept == nullptr) {
    *status = 5;
    return true;
  }
  record->kind = kKindString;
  LendText(*kept, record);
  return true;
}

int AppendInteger(DotNetArgs* out, int64_t integer) {
  DotNetValue* record = out->Add();
  if (record == nullptr) return 5;
  record->kind = kKindInteger;
  record->payload = integer;
  return 0;
}

// The application object: the invoke callback's slot in its place, then the
// two release callbacks and the object itself at the end.
int ConvertApplicationObject(BmObject* object, DotNetValue* record, DotNetArgs* out) {
  const DotNetCallbacks& callbacks = GetDotNetCallbacks();
  record->kind = kKindInteger;
  // This is the address of the slot that holds the function pointer, while the two release
  // callbacks go as the function addresses themselves.
  record->payload = static_cast<int64_t>(reinterpret_cast<intptr_t>(&callbacks.invoke_by_name));
  if (int status = AppendInteger(out, reinterpret_cast<intptr_t>(callbacks.release_result))) {
    return status;
  }
  if (int status = AppendInteger(out, reinterpret_cast<intptr_t>(callbacks.release_native))) {
    return status;
  }
  DotNetValue* last = out->Add();
  if (last == nullptr) return 5;
  SetObjectRecord(kKindObject, object, last);
  return 0;
}

}  // namespace

int ConvertArgsForDotNet(const BmVariant* const* args, size_t count, DotNetArgs* out) {
  // Every argument's record first, so the application object's extras land
  // after all of them.
  for (size_t i = 0; i < count; ++i) {
    if (out->Add() == nullptr) return 5;
  }
  for (size_t i = 0; i < count; ++i) {
    // Still valid after the application object has added its extra records, since the deque leaves
    // earlier ones in place.
    auto* record = const_cast<DotNetValue*>(&out->At(i));
    const BmVariant& value = *args[i];
    int status = 0;
    if (ConvertCommon(value, out, record, &status)) {
      if (status != 0) return status;
      continue;
    }
    // Tested before the own value, so the application object gets its callbacks even if it also
    // has a value of its own.
    if (dynamic_cast<XmDocDefObject*>(value.object) != nullptr) {
      if (int failed = ConvertApplicationObject(value.object, record, out)) return failed;
      continue;
    }
    if (OwnValue(value.object, out, record, &status)) {
      if (status != 0) return status;
      continue;
    }
    // An object with no other rule goes as a bare pointer without a new reference, so the argument
    // must keep it alive during the call.
    SetObjectRecord(kKindObject, value.object, record);
  }
  return 0;
}

int ConvertValueForDotNet(const BmVariant& value, DotNetArgs* holder, DotNetValue** out) {
  // out is set even on failure: null when no record could be added.
  DotNetValue* record = holder->Add();
  *out = record;
  if (record == nullptr) return 5;
  int status = 0;
  if (ConvertCommon(value, holder, record, &status)) return status;
  if (OwnValue(value.object, holder, record, &status)) return status;
  // Unlike in an argument list, a plain object is not lent here.
  record->kind = kKindUndefined;
  return 0;
}

namespace {

// A null list gives an empty array. An element can be an array itself, as in [1, [2, 3]], and is
// then converted by the same path. The first element that fails ends the conversion, and out gets
// no array.
int ConvertList(DotNetCoreHost* host, const DotNetValueList* list, BmVariant* out) {
  JsArray* array = nullptr;
  int status = JsArray::NewFilled(
      [&](VariantArray* values) {
        if (list == nullptr) return 0;
        for (uint64_t i = 0; i < list->count; ++i) {
          BmVariant* element = nullptr;
          if (int failed = AppendNewVariant(values, &element)) return failed;
          if (int failed = ConvertDotNetResult(host, list->data[i], element)) return failed;
        }
        return 0;
      },
      &array);
  if (status == 0) out->SetObject(array);
  return status;
}

int ConvertBytes(const DotNetValue& record, BmVariant* out) {
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return 5;
  // No bytes, or a length of zero or less, gives an empty binary and not null.
  if (record.text != nullptr && record.length > 0) {
    uint64_t written = 0;
    if (int status = binary->block.Write(record.text, static_cast<uint64_t>(record.length),
                                         &written)) {
      binary->Release();
      return status;
    }
  }
  out->SetObject(binary);
  return 0;
}

}  // namespace

// Only object records pass a reference along. A caller whose records merely lend their objects
// must add one itself, as ConvertCallbackArgs does.
int ConvertDotNetResult(DotNetCoreHost* host, const DotNetValue* record, BmVariant* out) {
  if (record == nullptr) {
    out->SetNull();
    return 0;
  }
  switch (record->kind) {
    case kKindUndefined:
    case kKindNull:
    case kKindString:
    case kKindInteger:
    case kKindReal:
    case kKindBool:
      ReadDotNetValue(*record, out);
      return 0;
    case kKindDate:
      out->kind = kKindDate;
      // The value is filled in by hand here, so any text it held is freed before the date's bits
      // go in.
      out->text.Free();
      memcpy(&out->integer, &record->payload, sizeof(out->integer));
      return 0;
    case kKindObject:
      // Taken over with the reference managed code held.
      if (record->payload == 0) {
        out->SetNull();
      } else {
        out->SetObject(reinterpret_cast<BmObject*>(static_cast<intptr_t>(record->payload)));
      }
      return 0;
    case kDotNetKindArray:
      return ConvertList(host, reinterpret_cast<const DotNetValueList*>(
                                   static_cast<intptr_t>(record->payload)),
                         out);
    case kDotNetKindObject: {
      DotNetCoreObject* object = nullptr;
      // On the way in the managed handle is in the payload, whereas outgoing records carry it in
      // the length field.
      void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(record->payload));
      if (int status = DotNetCoreObject::Wrap(host, handle, &object)) return status;
      out->SetObject(object);
      return 0;
    }
    case kDotNetKindBinary:
      // The bytes are copied into a new binary, so the record can be freed afterwards.
      return ConvertBytes(*record, out);
    default:
      // Not a kind managed code hands back: the payload means nothing.
      out->SetUndefined();
      return 3;
  }
}
