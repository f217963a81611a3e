// The reference counting of a heap-allocated test object that implements
// one automation interface: it answers Interface (known by kIid) and
// IUnknown, starts with one reference and deletes itself at zero.
#pragma once

#include "platform/ole_interfaces.h"

template <typename Interface, const IID& kIid>
class FakeUnknown : public Interface {
 public:
  int refs = 1;

  virtual ~FakeUnknown() = default;

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIid) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override {
    int left = --refs;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
};
