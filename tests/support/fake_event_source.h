// An automation server with events for tests: its class information lists
// the interfaces it implements, one of them its default source interface,
// and a connection point of that interface fires events into the sinks
// that connected. Each part can be withheld to show what a client does
// without it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ole_events.h"
#include "support/fake_dispatch.h"

// The id of the events interface of FakeEventSource.
inline constexpr IID kFakeEventsIid = {0xE7E7E7E7, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Type information: a class with its implemented interfaces, or an
// interface with its members' names by dispatch id.
class FakeTypeInfo final : public ITypeInfo {
 public:
  struct Impl {
    int32_t flags;
    FakeTypeInfo* info;  // one reference
  };
  int refs = 1;
  TYPEATTR attr{};
  std::vector<Impl> impls;
  std::map<DISPID, std::string> names;

  static FakeTypeInfo* Interface(const IID& iid, std::map<DISPID, std::string> names) {
    auto* info = new FakeTypeInfo();
    info->attr.guid = iid;
    info->attr.typekind = TKIND_DISPATCH;
    info->names = std::move(names);
    return info;
  }
  // Takes over the references of the interfaces' type information.
  static FakeTypeInfo* Class(std::vector<Impl> impls) {
    auto* info = new FakeTypeInfo();
    info->attr.typekind = TKIND_COCLASS;
    info->attr.cImplTypes = static_cast<uint16_t>(impls.size());
    info->impls = std::move(impls);
    return info;
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      AddRef();
      *out = static_cast<ITypeInfo*>(this);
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
  HRESULT GetTypeAttr(TYPEATTR** out) override {
    *out = &attr;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR*) override {}
  HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* out) override {
    if (index >= impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = index;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) override {
    if (index >= impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = impls[index].flags;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE handle, ITypeInfo** out) override {
    if (handle >= impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    impls[handle].info->AddRef();
    *out = impls[handle].info;
    return S_OK;
  }
  HRESULT GetNames(MEMBERID member, BSTR* out, uint32_t max, uint32_t* count) override {
    auto it = names.find(member);
    if (it == names.end()) return TYPE_E_ELEMENTNOTFOUND;
    *count = 0;
    if (max == 0) return S_OK;
    std::u16string wide(it->second.begin(), it->second.end());
    out[0] = SysAllocString(wide.c_str());
    *count = 1;
    return S_OK;
  }

 private:
  ~FakeTypeInfo() {
    for (Impl& impl : impls) impl.info->Release();
  }
};

class FakeEventSource final : public FakeDispatch,
                              public IProvideClassInfo,
                              public IConnectionPointContainer {
 public:
  bool offer_class_info = true;
  bool offer_container = true;
  FakeTypeInfo* class_info;  // one reference
  OleConnectionPoint point{static_cast<IDispatch*>(this), kFakeEventsIid};

  // The class implements a plain interface, a source that is not the
  // default, a restricted default source, and then its default source
  // interface, whose events are Changed (1), Closed (2), Fail (3) and
  // Missing (4).
  FakeEventSource() {
    const IID other = {0xE7E7E7E7, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    class_info = FakeTypeInfo::Class({
        {IMPLTYPEFLAG_FDEFAULT, FakeTypeInfo::Interface(other, {})},
        {IMPLTYPEFLAG_FSOURCE, FakeTypeInfo::Interface(other, {})},
        {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED,
         FakeTypeInfo::Interface(other, {})},
        {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE,
         FakeTypeInfo::Interface(kFakeEventsIid,
                                 {{1, "Changed"}, {2, "Closed"}, {3, "Fail"}, {4, "Missing"}})},
    });
  }

  // Fires the event with args given first to last.
  HRESULT Fire(DISPID member, std::vector<VARIANT> args = {}) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    HRESULT hr = point.Fire(member, reversed.data(), static_cast<uint32_t>(reversed.size()));
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IProvideClassInfo && offer_class_info) {
      AddRef();
      *out = static_cast<IProvideClassInfo*>(this);
      return S_OK;
    }
    if (iid == IID_IConnectionPointContainer && offer_container) {
      AddRef();
      *out = static_cast<IConnectionPointContainer*>(this);
      return S_OK;
    }
    return FakeDispatch::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return FakeDispatch::AddRef(); }
  uint32_t Release() override { return FakeDispatch::Release(); }
  HRESULT GetClassInfo(ITypeInfo** out) override {
    class_info->AddRef();
    *out = class_info;
    return S_OK;
  }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
    if (!(iid == kFakeEventsIid)) {
      *out = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    point.AddRef();
    *out = &point;
    return S_OK;
  }

 private:
  ~FakeEventSource() override {
    point.DisconnectAll();
    class_info->Release();
  }
};
