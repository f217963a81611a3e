// BmOleEnum: lets an automation client walk an array-like object with For
// Each (IEnumVARIANT over the object's enumerator).
//
// It holds one reference to the enumerator (the result of GetEnumerator)
// and its position. One client at a time: the position is not locked; the
// count is atomic and starts at 1.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ole_interfaces.h"

class BmObject;

class BmOleEnum final : public IEnumVARIANT {
 public:
  // Takes over one reference to enumerator.
  BmOleEnum(BmObject* enumerator, uint64_t position);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Up to count elements: objects as VT_DISPATCH with the reference
  // GetNext added, other values as their VARIANTs. S_FALSE when fewer came.
  HRESULT Next(uint32_t count, VARIANT* out, uint32_t* fetched) override;
  HRESULT Skip(uint32_t count) override;
  HRESULT Reset() override;
  // A new enumerator over the same object at the same position.
  HRESULT Clone(IEnumVARIANT** out) override;

 private:
  ~BmOleEnum();

  BmObject* enumerator_;
  uint64_t position_;
  std::atomic<int32_t> ref_count_{1};
};
