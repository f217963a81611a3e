// A managed object held by native code: its handle, the host whose entry
// points serve it and, for objects an assembly created, that assembly kept
// alive. Scripts and native code read, write and call its members by name
// atom; the managed side answers by atom or, when it lacks that, by name.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "dotnet/dotnet_value.h"

class DotNetCoreHost;
class DotNetLoadedAssembly;

class DotNetCoreObject : public BmObject {
 public:
  // A new wrapper (one reference, in *out) owning handle: created by
  // assembly (counted), or null for one that came back as a value. 5 with
  // the handle released when memory runs out.
  [[nodiscard]] static int Wrap(DotNetCoreHost* host, void* handle, DotNetCoreObject** out,
                                DotNetLoadedAssembly* assembly = nullptr);

  // A wrapper (one reference, in *out) of a handle managed code keeps:
  // the handle is not given back when the wrapper dies. 5 when memory
  // runs out.
  [[nodiscard]] static int WrapBorrowed(DotNetCoreHost* host, void* handle, DotNetCoreObject** out);

  BmStr GetClassName() const override;
  int GetValue(BmVariant* out) override;
  int SetValue(const BmVariant& value) override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  // A method by its name, the road of native holders (file objects, the
  // middleware): 21 from a restricted environment.
  [[nodiscard]] int InvokeMethod(const char* name, VariantArray* args, JsEnvironment* env,
                                 const JsSourcePos& position, BmVariant* result);

  void* Handle() const { return handle_; }
  DotNetCoreHost* Host() const { return host_; }
  // The assembly that created the object; null for values.
  DotNetLoadedAssembly* Assembly() const { return assembly_; }

 protected:
  ~DotNetCoreObject() override;

 private:
  DotNetCoreObject(DotNetCoreHost* host, void* handle, DotNetLoadedAssembly* assembly);
  int GetPropertyByName(const char* name, uint64_t length, BmVariant* out);

  void* handle_;
  DotNetCoreHost* host_;             // not counted: the host outlives every object
  DotNetLoadedAssembly* assembly_;   // one reference; null for values
  bool owned_ = true;
};

// A managed result record as the caller's value, given back through
// ReleasePtr whatever the status; the call's code mapped to 0, 23 or 3
// unless the conversion failed.
[[nodiscard]] int FinishDotNetCall(DotNetCoreHost* host, int32_t code, DotNetValue* answer,
                                   BmVariant* result);
