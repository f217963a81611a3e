/*
 * Wraps a managed object's handle as a script object and forwards property access and method calls
 * to the entry points of the host. Access by atom tries the by-id entry point first and turns to
 * the member's name when that answers kDotNetMissingMember, which is also what the substitutes for
 * absent by-id entry points return. Calls and property reads end in FinishDotNetCall, which
 * converts the managed answer and gives its record back. Arguments and values are converted once
 * and serve both attempts.
 */
#include "dotnet/dotnet_object.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_convert.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_script_classes.h"
#include "script/js_member_tables.h"

namespace {

constexpr char kDefaultProperty[] = "Default";

// An empty text becomes a null pointer with length 0, whatever pointer came in.
DotNetText TextOf(const char* bytes, uint64_t length) {
  return DotNetText{length != 0 ? bytes : nullptr, static_cast<int64_t>(length)};
}

// The class's row: a Safe script or a restricted field expression reaches
// no managed member (env is null for property reads and writes).
int RefusedCaller(const JsEnvironment* env) {
  if (env == nullptr && IsRestrictedPropertyRead()) return kStatusRestricted;
  return CheckCallerMayRunCode(kDotNetClassAccess.access, env);
}

int ConvertCallArgs(VariantArray* args, DotNetArgs* out) {
  if (args == nullptr || args->count == 0) return 0;
  return ConvertArgsForDotNet(args->data, args->count, out);
}

}  // namespace

// Without an answer record, result stays untouched and only the status comes back. With one, a
// failed conversion outranks the status of the call; otherwise the converted value is stored even
// when code stands for an error.
int FinishDotNetCall(DotNetCoreHost* host, int32_t code, DotNetValue* answer, BmVariant* result) {
  int status = DotNetStatus(code);
  if (answer == nullptr) return status;
  BmVariant converted;
  int converting = ConvertDotNetResult(host, answer, &converted);
  // The record must live until it is converted, and is released before the conversion status is
  // tested so that a failure does not leak it.
  host->Entry().release_ptr(answer);
  if (converting != 0) return converting;
  if (result != nullptr) {
    *result = std::move(converted);
  } else if (converted.kind == kKindObject && converted.object != nullptr) {
    // The caller wants no result, so the reference held by the converted object is dropped here.
    converted.object->Release();
  }
  return status;
}

DotNetCoreObject::DotNetCoreObject(DotNetCoreHost* host, void* handle,
                                   DotNetLoadedAssembly* assembly)
    : handle_(handle), host_(host), assembly_(assembly) {}

// Takes over the handle even on failure: if the wrapper cannot be allocated, the handle is
// released and 5 is returned, so the caller must not release it again.
int DotNetCoreObject::Wrap(DotNetCoreHost* host, void* handle, DotNetCoreObject** out,
                           DotNetLoadedAssembly* assembly) {
  *out = new (std::nothrow) DotNetCoreObject(host, handle, assembly);
  if (*out == nullptr) {
    if (host != nullptr && handle != nullptr) host->Entry().release(handle);
    return 5;
  }
  if (assembly != nullptr) assembly->AddRef();
  return 0;
}

// The handle stays the caller's, on failure too, and must outlive the wrapper, whose destructor
// will not release it.
int DotNetCoreObject::WrapBorrowed(DotNetCoreHost* host, void* handle, DotNetCoreObject** out) {
  *out = new (std::nothrow) DotNetCoreObject(host, handle, nullptr);
  if (*out == nullptr) return 5;
  (*out)->owned_ = false;
  return 0;
}

DotNetCoreObject::~DotNetCoreObject() {
  // The object's handle goes before the reference to its assembly, which may be the last one.
  if (owned_ && host_ != nullptr && handle_ != nullptr) host_->Entry().release(handle_);
  if (assembly_ != nullptr) assembly_->Release();
}

BmStr DotNetCoreObject::GetClassName() const { return BmStr::FromText("DotNetObject"); }

int DotNetCoreObject::GetValue(BmVariant* out) {
  // sizeof counts the closing zero byte, so 8 - 1 gives the 7 letters of "Default".
  return GetPropertyByName(kDefaultProperty, sizeof(kDefaultProperty) - 1, out);
}

int DotNetCoreObject::SetValue(const BmVariant&) { return 3; }

int DotNetCoreObject::GetPropertyByName(const char* name, uint64_t length, BmVariant* out) {
  DotNetText text = TextOf(name, length);
  DotNetValue* answer = nullptr;
  int32_t code = host_->Entry().get_property(handle_, &text, &answer);
  return FinishDotNetCall(host_, code, answer, out);
}

int DotNetCoreObject::GetProperty(uint64_t atom, BmVariant* out) {
  if (int status = RefusedCaller(nullptr)) return status;
  DotNetValue* answer = nullptr;
  int32_t code = host_->Entry().get_property_by_id(handle_, static_cast<int64_t>(atom), &answer);
  if (code != kDotNetMissingMember) return FinishDotNetCall(host_, code, answer, out);
  // The by-id attempt may have left a record even though the member was missing; it is released
  // before the second attempt gets a fresh pointer.
  if (answer != nullptr) host_->Entry().release_ptr(answer);
  BmStr name = MemberNameTable().GetName(atom);
  return GetPropertyByName(name.data, name.length, out);
}

int DotNetCoreObject::SetProperty(uint64_t atom, const BmVariant& value) {
  if (int status = RefusedCaller(nullptr)) return status;
  // Has to outlive both attempts below, because record was made with it.
  DotNetArgs holder;
  DotNetValue* record = nullptr;
  if (int status = ConvertValueForDotNet(value, &holder, &record)) return status;
  const DotNetEntryPoints& entry = host_->Entry();
  int32_t code = entry.set_property_by_id(handle_, static_cast<int64_t>(atom), record);
  if (code == kDotNetMissingMember) {
    BmStr name = MemberNameTable().GetName(atom);
    DotNetText text = TextOf(name.data, name.length);
    code = entry.set_property(handle_, &text, record);
  }
  return DotNetStatus(code);
}

int DotNetCoreObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                 const JsSourcePos& position, BmVariant* result) {
  if (int status = RefusedCaller(env)) return status;
  DotNetArgs converted;
  if (int status = ConvertCallArgs(args, &converted)) return status;
  const DotNetValueList* list = converted.List();
  DotNetCallerScope marked(env);
  DotNetValue* answer = nullptr;
  // The options 0, 1, 0 equal InvokeStatic's defaults of false, true and 0, so instance and static
  // calls behave alike unless a script chooses otherwise.
  int32_t code = host_->Entry().invoke_by_id(handle_, static_cast<int64_t>(atom), list, env,
                                             &position, 0, 1, 0, &answer);
  if (code != kDotNetMissingMember) return FinishDotNetCall(host_, code, answer, result);
  if (answer != nullptr) host_->Entry().release_ptr(answer);
  BmStr name = MemberNameTable().GetName(atom);
  DotNetText text = TextOf(name.data, name.length);
  // The old record is already released; without this reset, a second call that sets no answer
  // would make FinishDotNetCall convert and release it again.
  answer = nullptr;
  code = host_->Entry().invoke(handle_, &text, list, env, &position, 0, 1, 0, &answer);
  return FinishDotNetCall(host_, code, answer, result);
}

int DotNetCoreObject::InvokeMethod(const char* name, VariantArray* args, JsEnvironment* env,
                                   const JsSourcePos& position, BmVariant* result) {
  if (int status = RefusedCaller(env)) return status;
  DotNetArgs converted;
  if (int status = ConvertCallArgs(args, &converted)) return status;
  // There is no atom here, so the call goes by name at once and needs no second attempt.
  std::string_view method(name);
  DotNetText text = TextOf(method.data(), method.size());
  DotNetCallerScope marked(env);
  DotNetValue* answer = nullptr;
  int32_t code = host_->Entry().invoke(handle_, &text, converted.List(), env, &position, 0, 1, 0,
                                       &answer);
  return FinishDotNetCall(host_, code, answer, result);
}
