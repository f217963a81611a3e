/*
 * Computes each element from its index instead of storing it, so the count is the only state, and
 * GetNext and GetElemByIndex agree on every value.
 */
#include "script/js_plain_seq.h"

#include <new>

#include "base/name_atom_table.h"

JsPlainSeq* JsPlainSeq::New(uint64_t count) {
  JsPlainSeq* seq = new (std::nothrow) JsPlainSeq();
  if (seq != nullptr) seq->count = count;
  return seq;
}

int JsPlainSeq::GetProperty(uint64_t atom, BmVariant* out) {
  static const uint64_t length = MemberNameTable().InternText("length");
  if (atom != length) return 15;
  out->SetInteger(static_cast<int64_t>(count));
  return 0;
}

bool JsPlainSeq::IsArray() { return true; }

int JsPlainSeq::GetSize(uint64_t* size) {
  *size = count;
  return 0;
}

int JsPlainSeq::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  // With count 3, position 2 yields 2 and next 3; position 3 then returns 4, as position 0 does
  // when count is 0.
  if (position >= count) return 4;
  out->SetInteger(static_cast<int64_t>(position));
  *next = position + 1;
  return 0;
}

bool JsPlainSeq::HasDirectAccess() { return true; }

int JsPlainSeq::GetElemByIndex(uint64_t index, BmVariant* out) {
  if (index >= count) return 4;
  out->SetInteger(static_cast<int64_t>(index));
  return 0;
}
