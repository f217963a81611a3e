// The hosted web host in front of the server: the process-wide object that
// wraps the managed middleware a start-up script handed over
// (SetGlobalTARVOMiddlewareObject), and the road of every static call to
// the managed request context ("Kavro.TARVO.Context").
//
// The object is made once, before the main routine hands the port to it,
// and never released while the process runs; it is read without a lock.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"

class DotNetLoadedAssembly;
class KvTrans;

class ZqTARVOMiddlewareObject : public BmObject {
 public:
  // Keeps managed (one added reference), reads the middleware settings and
  // hands the managed side the five callbacks; that call's failure is not
  // looked at (no request then arrives).
  explicit ZqTARVOMiddlewareObject(BmObject* managed);

  BmStr GetClassName() const override { return BmStr::FromText("ZqTARVOMiddlewareObject"); }
  // Every call goes to the managed middleware unchanged.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  // The assembly the managed middleware was made from: every static call
  // of the context class goes to it. Null for a native stand-in, whose
  // statics are the registered ones.
  DotNetLoadedAssembly* ContextAssembly() const { return assembly_; }
  bool writeStaticContent = false;  // "DOTNETCORE-TARVO-WRITE-STATIC-CONTENT"
  bool debug = false;               // "DOTNETCORE-TARVO-DEBUG"

 protected:
  ~ZqTARVOMiddlewareObject() override;

 private:
  BmObject* managed_;                         // one reference
  DotNetLoadedAssembly* assembly_ = nullptr;  // not counted: the managed object keeps it
  uint64_t delegateAtom_ = 0;
};

// Sets MiddlewareHooks::make_middleware and
// ServerServiceHooks::static_files_by_middleware, and registers the access
// row of WebSocket events.
void InstallDotNetMiddleware();

// The registered middleware, or null.
ZqTARVOMiddlewareObject* CurrentTARVOMiddleware();

// MiddlewareHooks::make_middleware: the object over a hosted object.
BmObject* MakeTARVOMiddlewareObject(BmObject* dotnet_object);

// ServerServiceHooks::static_files_by_middleware: a transaction of the
// hosted web host whose middleware sends static files itself.
bool StaticFilesByTARVOMiddleware(KvTrans* trans);

// A static method of the managed request context by its full name, with
// no environment and the options false, true, 0: through assembly, else
// the registered statics and the core assembly.
[[nodiscard]] int InvokeMiddlewareContext(DotNetLoadedAssembly* assembly, const char* name,
                                          const BmVariant* args, int count, BmVariant* result);
