// JsCharArray: the characters of a string presented as an array, read and
// changed one UTF-16 code unit at a time by index.
//
// In code mode an element is the integer value of its code unit; otherwise
// it is a one-character string in the process code page. Either way only
// numbers can be assigned (the low 16 bits are stored); assigning past the
// end grows the array, the gap filled with zero code units. No members
// besides "length"; no lock: the array belongs to the script that made it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"

class JsCharArray : public BmObject {
 public:
  char16_t* chars = nullptr;  // length code units and a zero; owned
  uint64_t length = 0;
  bool codes = false;

  // The text (process code page) as UTF-16, up to its first zero code unit;
  // one reference. Null when memory runs out.
  static JsCharArray* New(const BmStr& text, bool codes);

  BmStr GetClassName() const override;
  // "length" only.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  bool IsArray() override;
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  // 4 at or past the end.
  int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // "Value is not integer" for a value that is not a number; 5 with the
  // array unchanged when it cannot grow.
  int SetElemByIndex(uint64_t index, const BmVariant& value) override;

 protected:
  ~JsCharArray() override;
};
