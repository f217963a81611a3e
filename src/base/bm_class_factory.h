// BmClassFactory: the class factory an object hands out when an automation
// client asks it for IClassFactory.
//
// A factory made by an "XmElem" holds that element and answers
// CreateInstance with the element's own QueryInterface; any other factory
// has no creatable class behind it and answers E_FAIL. Outer objects are
// ignored (no aggregation). The count is atomic and starts at 1.
#pragma once

#include <atomic>

#include "base/bm_str.h"
#include "platform/ole_interfaces.h"

class BmObject;

class BmClassFactory final : public IClassFactory {
 public:
  // held (may be null) gains one reference.
  BmClassFactory(BmStr class_name, BmObject* held);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  // At zero releases the held object and deletes the factory.
  uint32_t Release() override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
  HRESULT LockServer(int lock) override;

  const BmStr& class_name() const { return class_name_; }

 private:
  ~BmClassFactory();

  std::atomic<int32_t> ref_count_{1};
  BmStr class_name_;
  BmObject* held_;
};
