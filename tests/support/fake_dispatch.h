// An automation object for tests: members are C++ handlers by name, and
// every call is recorded with its arguments in the caller's order.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ole_interfaces.h"
#include "support/fake_unknown.h"

struct FakeDispatchCall {
  std::string name;
  uint16_t flags;
  std::vector<VARIANT> args;  // shallow copies, first argument first
  std::vector<DISPID> named;
};

class FakeDispatch : public FakeUnknown<IDispatch, IID_IDispatch> {
 public:
  // args arrive first to last; result may be null. The answer is the
  // call's result code; exception, when the answer is DISP_E_EXCEPTION,
  // is what the server reports.
  using Handler = std::function<HRESULT(const std::vector<VARIANT>& args, uint16_t flags,
                                        VARIANT* result, EXCEPINFO* exception)>;

  static inline int live = 0;
  std::map<std::string, Handler> members;
  std::vector<FakeDispatchCall> calls;
  Handler default_value;  // DISPID_VALUE
  Handler new_enum;       // DISPID_NEWENUM

  FakeDispatch() { ++live; }

  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, char16_t** names, uint32_t, uint32_t, DISPID* ids) override {
    std::string name;
    for (const char16_t* p = names[0]; *p != 0; ++p) name.push_back(static_cast<char>(*p));
    auto it = members.find(name);
    if (it == members.end()) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = static_cast<DISPID>(std::distance(members.begin(), it)) + 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, const IID&, uint32_t, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, uint32_t*) override {
    FakeDispatchCall call;
    call.flags = flags;
    Handler* handler = nullptr;
    if (id == DISPID_VALUE) {
      call.name = "<value>";
      handler = &default_value;
    } else if (id == DISPID_NEWENUM) {
      call.name = "<enum>";
      handler = &new_enum;
    } else {
      auto it = members.begin();
      std::advance(it, id - 1);
      call.name = it->first;
      handler = &it->second;
    }
    if (params != nullptr) {
      for (uint32_t i = params->cArgs; i > 0; --i) call.args.push_back(params->rgvarg[i - 1]);
      for (uint32_t i = 0; i < params->cNamedArgs; ++i)
        call.named.push_back(params->rgdispidNamedArgs[i]);
    }
    calls.push_back(call);
    if (!*handler) return DISP_E_MEMBERNOTFOUND;
    return (*handler)(call.args, flags, result, exception);
  }

  // A member that answers a fixed value (copied for each call); the object
  // owns the value.
  void SetValue(const std::string& name, VARIANT value) {
    owned_.push_back(value);
    members[name] = [value](const std::vector<VARIANT>&, uint16_t, VARIANT* result, EXCEPINFO*) {
      if (result != nullptr) VariantCopy(result, &value);
      return S_OK;
    };
  }

 protected:
  virtual ~FakeDispatch() {
    for (VARIANT& v : owned_) VariantClear(&v);
    --live;
  }

 private:
  std::vector<VARIANT> owned_;
};
