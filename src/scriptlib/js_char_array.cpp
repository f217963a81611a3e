/*
 * Holds a string as one zero-terminated UTF-16 buffer that scripts index like an array. New
 * converts the text once; reads, iteration and writes then work on that buffer, and a read in
 * string mode converts its unit back to the process code page.
 */
#include "scriptlib/js_char_array.h"

#include <new>

#include "base/bm_alloc.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"

JsCharArray* JsCharArray::New(const BmStr& text, bool codes) {
  auto* array = new (std::nothrow) JsCharArray();
  if (array == nullptr) return nullptr;
  array->codes = codes;
  CodePageToWide(ProcessCodePage, text.Text(), text.length, &array->chars);
  if (array->chars == nullptr) {
    array->Release();
    return nullptr;
  }
  while (array->chars[array->length] != 0) ++array->length;
  return array;
}

JsCharArray::~JsCharArray() { BmFreeBuffer(chars); }

BmStr JsCharArray::GetClassName() const { return BmStr::FromText("JsCharArray"); }

int JsCharArray::GetProperty(uint64_t atom, BmVariant* out) {
  static const uint64_t length_atom = MemberNameTable().InternText("length");
  if (atom != length_atom) return kStatusNoMember;
  out->SetInteger(static_cast<int64_t>(length));
  return 0;
}

bool JsCharArray::IsArray() { return true; }

int JsCharArray::GetSize(uint64_t* count) {
  *count = length;
  return 0;
}

// Iteration ends with the kStatusNotFound of GetElemByIndex, which leaves *next untouched.
int JsCharArray::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (int status = GetElemByIndex(position, out)) return status;
  *next = position + 1;
  return 0;
}

bool JsCharArray::HasDirectAccess() { return true; }

int JsCharArray::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= length) return kStatusNotFound;
  if (codes) {
    out->SetInteger(chars[index]);
    return 0;
  }
  BmStr text;
  // Each unit is converted alone, so the halves of a surrogate pair are never joined into their
  // character.
  WideToCodePage(ProcessCodePage, chars + index, 1, &text);
  out->SetString(static_cast<BmStr&&>(text));
  return 0;
}

int JsCharArray::SetElemByIndex(uint64_t index, const BmVariant& value) {
  int64_t code = 0;
  // Converting before growing leaves the array unchanged when the value is refused.
  if (int status = value.ToInt64(&code)) return status;
  if (index >= length) {
    // index + 2 units: the new element and the terminating zero.
    if (index > UINT64_MAX / sizeof(char16_t) - 2) return kStatusOutOfMemory;
    if (int status = ReallocBuffer(&chars, (index + 2) * sizeof(char16_t))) return status;
    // With length 3 and index 5, seven units are allocated, units 3 to 6 are zeroed and length
    // becomes 6.
    for (uint64_t i = length; i <= index + 1; ++i) chars[i] = 0;
    length = index + 1;
  }
  // 65601 (0x10041) is stored as 0x41, and -1 as 0xFFFF.
  chars[index] = static_cast<char16_t>(code & 0xFFFF);
  return 0;
}
