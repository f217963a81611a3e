// The owned records that a form element keeps in lists, and the list type
// that holds them.
//
// OwnedRecordArray<R> owns every record its slots point to: growing adds
// empty records, shrinking and removing delete them, and Assign copies a
// whole list record by record (existing records are overwritten, missing
// ones created as copies, surplus ones deleted). One owner, one thread; no
// lock.
#pragma once

#include <cstdint>
#include <new>

#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "base/ref.h"
#include "base/t_array.h"

class XmFormElem;

template <typename R>
class OwnedRecordArray {
 public:
  TArray<R*> items;

  OwnedRecordArray() = default;
  OwnedRecordArray(const OwnedRecordArray&) = delete;
  OwnedRecordArray& operator=(const OwnedRecordArray&) = delete;
  ~OwnedRecordArray() { Free(); }

  uint64_t Count() const { return items.count; }
  R* operator[](uint64_t i) const { return items.data[i]; }
  R** begin() const { return items.data; }
  R** end() const { return items.data + items.count; }

  // New slots get empty records. 0, or 5 with the list unchanged.
  [[nodiscard]] int SetCount(uint64_t n) {
    const uint64_t old = items.count;
    for (uint64_t i = n; i < old; ++i) delete items.data[i];
    if (n < old) return items.SetCount(n);  // shrinking within the block cannot fail
    if (int status = items.SetCount(n)) return status;
    for (uint64_t i = old; i < n; ++i) {
      items.data[i] = new (std::nothrow) R();
      if (items.data[i] == nullptr) {
        for (uint64_t j = old; j < i; ++j) delete items.data[j];
        (void)items.SetCount(old);  // back to the old size
        return 5;
      }
    }
    return 0;
  }
  // Appends a new empty record and gives it out. 0 or 5.
  [[nodiscard]] int AppendNew(R** out) {
    if (int status = SetCount(items.count + 1)) return status;
    *out = items.data[items.count - 1];
    return 0;
  }
  // Deletes the record at i and closes the gap.
  void RemoveAt(uint64_t i) { items.RemoveAt(i); }
  // A copy of source, record by record. 0, or 5 (the list then holds a
  // prefix of the copy).
  [[nodiscard]] int Assign(const OwnedRecordArray& source) {
    if (&source == this) return 0;
    if (int status = SetCount(source.Count())) return status;
    for (uint64_t i = 0; i < source.Count(); ++i) *items.data[i] = *source.items.data[i];
    return 0;
  }
  void Free() {
    for (R* record : items) delete record;
    items.Free();
  }
};

// A dynamic attribute: an XML attribute of a dynamic element.
struct FormAttr {
  uint64_t name = 0;
  BmStr value;
};

// A PARAM-<name> declaration of a SAMPLE element.
struct SampleParamDecl {
  BmStr name;
  bool optional = false;
  bool hasDefault = false;
  BmStr defaultValue;
  JsSourcePos position;
};

// The value a sample use gives a parameter.
struct SampleParamValue {
  BmStr name;
  BmStr value;
  JsSourcePos position;
};

// A PARAM or RESULT of a METHOD.
struct MethodParam {
  uint64_t name = 0;
  int32_t type = 5;
  bool optional = false;
  bool anyChildren = false;
  bool hasDefault = false;
  BmStr defaultValue;
  bool streamAccess = false;
  bool binary = false;
  bool nullFalse = false;
  // The record of a record parameter declared with children; shared by
  // the copies of the METHOD.
  Ref<XmFormElem> record;
};

using FormAttrArray = OwnedRecordArray<FormAttr>;
using SampleParamDeclArray = OwnedRecordArray<SampleParamDecl>;
using SampleParamValueArray = OwnedRecordArray<SampleParamValue>;
using MethodParamArray = OwnedRecordArray<MethodParam>;
using BoxedValueArray = OwnedRecordArray<uint64_t>;
