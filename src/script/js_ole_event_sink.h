// JsOleEventSink: a script object connected to the events of a server
// object, so that each event calls the handler's method of the event's
// name.
//
// The sink is the server's event interface: it answers IUnknown, IDispatch
// and the event interface id. Each event runs the handler's method in a
// fresh environment without parent, on whatever thread the server fires
// it; the arguments arrive in the server's order. Without type information
// (an event interface given by id) every event calls "DefaultMethod"
// without arguments. A handler without the method ignores the event; a
// failing handler is reported as a host message; the server always hears
// S_OK.
//
// The connection is never ended by the program: the server's connection
// point keeps the sink, and with it the source and the handler, alive
// until the server drops its connections.
#pragma once

#include "base/bm_object.h"
#include "platform/ole_events.h"

class JsOleObject;

class JsOleEventSink : public BmObject {
 public:
  // Holds one reference to each of source, handler and type_info (which may
  // be null).
  JsOleEventSink(JsOleObject* source, BmObject* handler, ITypeInfo* type_info,
                 const IID& event_iid);

  BmStr GetClassName() const override;
  int GetProperty(uint64_t, BmVariant*) override { return 15; }
  int SetProperty(uint64_t, const BmVariant&) override { return 15; }
  int CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&, BmVariant*) override {
    return 15;
  }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) override;
  HRESULT GetIDsOfNames(const IID& iid, char16_t** names, uint32_t count, uint32_t locale,
                        DISPID* ids) override;
  // Only the member id and the arguments are read.
  HRESULT Invoke(DISPID member, const IID& iid, uint32_t locale, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) override;

 protected:
  ~JsOleEventSink() override;

 private:
  JsOleObject* source_;
  BmObject* handler_;
  ITypeInfo* event_type_info_;
  IID event_iid_;
  VariantArray stored_args_;  // the arguments of events without type information
};

// Connects handler to the events of source: those of its default source
// interface, or of the interface whose id is given as text. 3 when the
// server offers no such events, else the status of a bad id text.
[[nodiscard]] int ConnectOleEventSink(JsOleObject* source, BmObject* handler,
                                      const BmStr* interface_id, JsOleEventSink** out);
