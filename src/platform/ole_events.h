// Automation events: type information that names a class's interfaces and
// their members, and connection points through which a server calls the
// event sinks that clients connect.
//
// Stands in for the platform's ITypeInfo, IProvideClassInfo,
// IConnectionPointContainer and IConnectionPoint, with only the operations
// that clients of events use: a class's type information lists the
// interfaces it implements with their flags (the default source interface
// is the class's default event interface), an interface's type information
// gives its id and the names of its members by dispatch id. No type
// library, no function or variable descriptions, no enumerators of
// connection points or connections. Interfaces follow ole_interfaces.h:
// counted references, every call on the caller's thread.
//
// OleConnectionPoint is a ready connection point for servers of this
// process: Advise keeps a reference to the sink's event interface until
// Unadvise or DisconnectAll, and Fire calls every connected sink.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ole_interfaces.h"

extern const IID IID_ITypeInfo;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;

using HREFTYPE = uint32_t;
using MEMBERID = DISPID;

enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

// Flags of an interface a class implements.
inline constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr int32_t IMPLTYPEFLAG_FRESTRICTED = 0x4;

// What a type is: its id, kind, and for a class the number of interfaces
// it implements.
struct TYPEATTR {
  GUID guid;
  TYPEKIND typekind;
  uint16_t cFuncs;
  uint16_t cImplTypes;
};

class ITypeInfo : public IUnknown {
 public:
  // The record stays the type's until ReleaseTypeAttr.
  virtual HRESULT GetTypeAttr(TYPEATTR** out) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  // A class's implemented interface by position: its handle and flags.
  virtual HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* out) = 0;
  virtual HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) = 0;
  // The type information a handle names, with one reference.
  virtual HRESULT GetRefTypeInfo(HREFTYPE handle, ITypeInfo** out) = 0;
  // The member's name first, then its parameters' names: at most max, each
  // a BSTR the caller frees; TYPE_E_ELEMENTNOTFOUND for an unknown id.
  virtual HRESULT GetNames(MEMBERID member, BSTR* names, uint32_t max, uint32_t* count) = 0;

 protected:
  ~ITypeInfo() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  // The type information of the object's class, with one reference.
  virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

class IConnectionPoint;

class IConnectionPointContainer : public IUnknown {
 public:
  // The connection point of the event interface iid, with one reference;
  // CONNECT_E_NOCONNECTION when the object has none.
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  // Connects the sink; the cookie names the connection for Unadvise.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// A connection point of one event interface, owned by its server object
// (which answers for it in FindConnectionPoint and gives out references to
// it through the server's own count). Sinks are guarded by a lock; events
// are delivered outside it, on the firing thread.
class OleConnectionPoint : public IConnectionPoint {
 public:
  // owner receives AddRef and Release for references to the point.
  OleConnectionPoint(IUnknown* owner, const IID& iid) : owner_(owner), iid_(iid) {}
  ~OleConnectionPoint();
  OleConnectionPoint(const OleConnectionPoint&) = delete;
  OleConnectionPoint& operator=(const OleConnectionPoint&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return owner_->AddRef(); }
  uint32_t Release() override { return owner_->Release(); }
  HRESULT GetConnectionInterface(IID* out) override;
  // The sink is asked for the event interface (else IDispatch);
  // CONNECT_E_CANNOTCONNECT when it offers neither.
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // Calls member with the arguments (the last one first) as a method on
  // every connected sink, in the order they connected; answers the first
  // failing result, or S_OK.
  HRESULT Fire(DISPID member, VARIANT* args, uint32_t count);
  // Drops every connection, as a server does when it shuts down.
  void DisconnectAll();
  size_t ConnectionCount();

 private:
  struct Connection {
    uint32_t cookie;
    IDispatch* sink;
  };
  IUnknown* owner_;
  IID iid_;
  std::mutex lock_;
  std::vector<Connection> connections_;
  uint32_t next_cookie_ = 1;
};
