// JsString: the script object that carries a text.
//
// Scripts make one with the built-in function String; the evaluator wraps
// every string value that stands before a member or a method call into a
// temporary one, so texts have the members length, HasValue and the search,
// slicing and conversion methods. Positions and lengths count bytes of the
// text in the process code page, not characters. An object belongs to the
// script that made it and has no lock.
#pragma once

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "script/js_member_tables.h"

class JsString : public BmObject {
 public:
  BmStr text;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new object holding a copy of text (one reference); null when memory
  // runs out.
  static JsString* New(const BmStr& initial);

  // The class answers "BmObject", as the base does.
  int GetValue(BmVariant* out) override;
  // The text becomes the value's text.
  int SetValue(const BmVariant& value) override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsString() override = default;

 private:
  friend class StringCallSpare;
};

// Binds String in the Global environment and fills the member tables; once
// at start-up, after the standard environments exist.
[[nodiscard]] int RegisterStringClass();
