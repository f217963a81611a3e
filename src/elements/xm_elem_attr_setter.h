// XmElemAttrSetter: the script object that the element method Attr
// returns. Reading its value reads one attribute of the element's form
// element, assigning to it writes that attribute: a boolean attribute is
// "1" when true and absent when false, a text attribute is absent when
// empty. The setter holds one reference on its element; the writability
// and free-form checks were made when Attr created it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/ref.h"
#include "elements/xm_elem.h"

class XmElemAttrSetter : public BmObject {
 public:
  static constexpr int32_t kText = 2;
  static constexpr int32_t kBool = 5;

  XmElemAttrSetter(XmElem* element, uint64_t name, int32_t kind);

  // Never fails: a missing attribute reads as false or "".
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // The conversion's failure ("Value is not boolean", or 3) is returned.
  [[nodiscard]] int SetValue(const BmVariant& value) override;

 private:
  Ref<XmElem> element_;
  uint64_t name_;
  int32_t kind_;
};
