// The automation interfaces: IUnknown, IDispatch, IEnumVARIANT and
// IClassFactory, as abstract classes whose virtual operations stand in the
// platform's order, and their interface ids.
//
// Stands in for the platform's COM interfaces within one process: objects
// count their own references (the release that reaches 0 destroys the
// object), and a QueryInterface that succeeds adds one reference for the
// caller. Arguments of Invoke come last first (DISPPARAMS). There is no
// apartment, proxy or marshalling: every call runs on the caller's thread.
#pragma once

#include <cstdint>

#include "platform/ole_types.h"

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IEnumVARIANT;
extern const IID IID_IClassFactory;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, char16_t** names, uint32_t count, uint32_t locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, const IID& iid, uint32_t locale, uint16_t flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                         uint32_t* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

class IEnumVARIANT : public IUnknown {
 public:
  virtual HRESULT Next(uint32_t count, VARIANT* out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};
