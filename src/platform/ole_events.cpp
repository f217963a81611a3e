/*
 * Implements a connection point that holds a list of event sinks and calls them when the server
 * fires an event. Advise stores a counted sink under a cookie, Fire calls the stored sinks, and
 * Unadvise or DisconnectAll removes and releases them. The list and the cookie counter are guarded
 * by one lock, and calls into a sink are made without it, so a sink may connect or disconnect from
 * inside its own handler.
 */
#include "platform/ole_events.h"

const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

OleConnectionPoint::~OleConnectionPoint() { DisconnectAll(); }

HRESULT OleConnectionPoint::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    // Counts on the owner, so a client holding only the connection point keeps the whole server
    // object alive.
    AddRef();
    *out = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT OleConnectionPoint::GetConnectionInterface(IID* out) {
  if (out == nullptr) return E_POINTER;
  *out = iid_;
  return S_OK;
}

HRESULT OleConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  void* events = nullptr;
  // The reference from the successful query becomes the connection's own. The pointer is stored as
  // IDispatch, so the event interface must be one that is called through Invoke.
  if (FAILED(sink->QueryInterface(iid_, &events)) &&
      FAILED(sink->QueryInterface(IID_IDispatch, &events))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> guard(lock_);
  *cookie = next_cookie_++;
  // Cookies are not reused after a disconnect: with 1 and 2 given out and 1 removed, the next is
  // 3.
  connections_.push_back({*cookie, static_cast<IDispatch*>(events)});
  return S_OK;
}

HRESULT OleConnectionPoint::Unadvise(uint32_t cookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->cookie == cookie) {
        sink = it->sink;
        connections_.erase(it);
        break;
      }
    }
  }
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink may go now
  return S_OK;
}

HRESULT OleConnectionPoint::Fire(DISPID member, VARIANT* args, uint32_t count) {
  std::vector<IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Connection& c : connections_) {
      // The extra reference keeps the sink alive if a handler or another thread disconnects it
      // during the loop. A sink removed after this snapshot still receives the current event.
      c.sink->AddRef();
      sinks.push_back(c.sink);
    }
  }
  HRESULT first = S_OK;
  for (IDispatch* sink : sinks) {
    DISPPARAMS params = {args, nullptr, count, 0};
    HRESULT hr = sink->Invoke(member, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params,
                              nullptr, nullptr, nullptr);
    // A failing sink does not stop delivery to those after it; only the first failure is
    // remembered.
    if (FAILED(hr) && first == S_OK) first = hr;
    sink->Release();
  }
  return first;
}

void OleConnectionPoint::DisconnectAll() {
  std::vector<Connection> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Emptying the list before releasing means a sink that calls Unadvise while being released
    // finds no entry, so nothing is released twice.
    dropped.swap(connections_);
  }
  for (const Connection& c : dropped) c.sink->Release();
}

size_t OleConnectionPoint::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}
