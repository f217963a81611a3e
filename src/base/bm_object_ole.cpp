// The automation face of every BmObject, its class factory and its
// enumerator.
#include <cstring>
#include <new>

#include "base/bm_block.h"
#include "base/bm_class_factory.h"
#include "base/bm_object.h"
#include "base/bm_ole_enum.h"
#include "base/name_atom_table.h"
#include "base/ole_value.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"

namespace {

// Fills an exception record with the failure of status and answers the
// code the client sees.
HRESULT ReportFailure(int status, EXCEPINFO* exception) {
  if (exception == nullptr) return E_FAIL;
  memset(exception, 0, sizeof *exception);
  // The offset keeps the status readable by the client: a missing member (15) arrives as 1015 and
  // a raised error (8) as 1008.
  exception->wCode = static_cast<uint16_t>(status + 1000);
  exception->bstrDescription = AllocBstrFromStr(GetFailureText(status));
  return DISP_E_EXCEPTION;
}

// A byte object as a VT_UI1 vector (a null array when it cannot be made).
void BinaryToVariant(BmObject* object, VARIANT* out) {
  VariantInit(out);
  out->vt = VT_ARRAY | VT_UI1;
  BmBlock bytes;
  // The vector's length is a 32-bit count, so a larger block is refused rather than cut short by
  // the cast below.
  if (object->WriteBinaryTo(&bytes) != 0 || bytes.size > UINT32_MAX) return;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size));
  if (array == nullptr) return;
  // An empty block still gives a real array of length 0; the copy is skipped because its data
  // pointer may be null.
  if (bytes.size > 0) memcpy(array->pvData, bytes.data, bytes.size);
  out->parray = array;
}

// An element handed out with a reference: objects go as VT_DISPATCH
// keeping it.
void ElementToVariant(const BmVariant& value, VARIANT* out) {
  // There is no AddRef or Release here: the element's reference moves into the VARIANT, and the
  // client gives it back by clearing that.
  if (value.kind == kKindObject && value.object != nullptr) {
    VariantInit(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = value.object;
    return;
  }
  ValueToVariant(value, out);
}

}  // namespace

HRESULT BmObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  if (iid == IID_IClassFactory) {
    BmStr name = GetClassName();
    // Worked out before the name is moved into the factory below. The length test rules out a
    // longer name that has a zero byte after "XmElem", where strcmp would stop.
    bool element = strcmp(name.Text(), "XmElem") == 0 && name.length == 6;
    // Only an "XmElem" object is handed to the factory to hold. For other classes the factory gets
    // null, and its CreateInstance then fails.
    auto* factory = new (std::nothrow) BmClassFactory(std::move(name), element ? this : nullptr);
    *out = static_cast<IClassFactory*>(factory);
    return factory != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT BmObject::GetTypeInfoCount(uint32_t*) { return E_NOTIMPL; }

HRESULT BmObject::GetTypeInfo(uint32_t, uint32_t, void** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT BmObject::GetIDsOfNames(const IID&, char16_t** names, uint32_t count, uint32_t,
                                DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  BmStr name;
  name.AssignWide(names[0]);
  uint64_t atom = 0;
  bool is_method = false;
  // An atom only shows that the name is in the table shared by all classes; HasMember decides
  // whether this object offers it.
  if (MemberNameTable().FindAtom(name.Text(), name.length, &atom) && HasMember(atom, &is_method)) {
    // The cast through uint32_t pairs with the one in Invoke, so an id with its top bit set comes
    // back as the same atom and not sign-extended to 64 bits.
    ids[0] = static_cast<DISPID>(static_cast<uint32_t>(atom));
    return S_OK;
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT BmObject::Invoke(DISPID member, const IID&, uint32_t, uint16_t, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, uint32_t*) {
  if (member == DISPID_NEWENUM) {
    if (!IsArray()) return E_NOTIMPL;
    BmObject* enumerator = nullptr;
    if (int status = GetEnumerator(&enumerator)) return ReportFailure(status, exception);
    // The walker takes over the reference from GetEnumerator and releases it in its destructor.
    // When the allocation fails no walker exists to do so, hence the release by hand.
    auto* walker = new (std::nothrow) BmOleEnum(enumerator, 0);
    if (walker == nullptr) {
      enumerator->Release();
      return E_OUTOFMEMORY;
    }
    if (result == nullptr) {
      walker->Release();
      return S_OK;
    }
    VariantInit(result);
    result->vt = VT_UNKNOWN;
    result->punkVal = walker;
    return S_OK;
  }

  uint64_t atom = static_cast<uint32_t>(member);
  bool is_method = false;
  if (!HasMember(atom, &is_method)) return E_NOTIMPL;

  BmVariant value;
  int status = 0;
  if (is_method) {
    VariantArray args;
    uint32_t count = params != nullptr ? params->cArgs : 0;
    // A failed resize skips both the conversion loop and the call, but the clean-up of the list
    // below still runs.
    status = ResizeVariantArray(&args, count);
    // Automation passes the last argument first; the server's lists run
    // first to last.
    for (uint32_t i = 0; status == 0 && i < count; ++i) {
      // With three arguments, args[0] is read from rgvarg[2] and args[2] from rgvarg[0].
      ConvertOleVariantToValueHook(&params->rgvarg[count - 1 - i], args[i]);
    }
    if (status == 0) {
      const ScriptHooks& hooks = GetScriptHooks();
      JsEnvironment* env = hooks.new_environment != nullptr ? hooks.new_environment() : nullptr;
      status = CallMethod(atom, &args, env, JsSourcePos{}, &value);
      if (env != nullptr && hooks.free_environment != nullptr) hooks.free_environment(env);
    }
    // The converted arguments own the objects made for them (wrappers of
    // the client's interfaces); they go with the list.
    for (BmVariant* arg : args) {
      // An object result carries a reference of its own, so it outlives this release even when the
      // method returned one of its arguments. Null entries are skipped.
      if (arg != nullptr) ReleaseValueObject(*arg);
    }
    FreeVariantArray(&args);
  } else {
    status = GetProperty(atom, &value);
  }
  if (status != 0) return ReportFailure(status, exception);

  if (value.kind == kKindObject && value.object != nullptr) {
    BmObject* object = value.object;
    if (result == nullptr) {
      object->Release();
    } else if (object->IsClass("JsBinary")) {
      // The bytes are copied into the client's array, so the binary object itself is released
      // straight after.
      BinaryToVariant(object, result);
      object->Release();
    } else {
      VariantInit(result);
      result->vt = VT_DISPATCH;
      // The reference received from the call or property read passes to the client with the
      // pointer.
      result->pdispVal = object;
    }
  } else if (result != nullptr) {
    ValueToVariant(value, result);
  }
  return S_OK;
}

// --- BmClassFactory

BmClassFactory::BmClassFactory(BmStr class_name, BmObject* held)
    : class_name_(std::move(class_name)), held_(held) {
  // The factory keeps its object alive for as long as it lives itself; the destructor gives this
  // reference back.
  if (held_ != nullptr) held_->AddRef();
}

BmClassFactory::~BmClassFactory() {
  if (held_ != nullptr) held_->Release();
}

HRESULT BmClassFactory::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t BmClassFactory::AddRef() {
  return static_cast<uint32_t>(ref_count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32_t BmClassFactory::Release() {
  int32_t left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

HRESULT BmClassFactory::CreateInstance(IUnknown*, const IID& iid, void** out) {
  // No new object is made: each call hands out the held object itself, through its own
  // QueryInterface, which adds the client's reference.
  if (held_ != nullptr) return held_->QueryInterface(iid, out);
  // No class of this process is creatable by name.
  if (out != nullptr) *out = nullptr;
  return E_FAIL;
}

HRESULT BmClassFactory::LockServer(int) { return E_NOTIMPL; }

// --- BmOleEnum

BmOleEnum::BmOleEnum(BmObject* enumerator, uint64_t position)
    : enumerator_(enumerator), position_(position) {}

// The constructor adds no reference, so whoever creates a BmOleEnum must pass in one it owns; this
// release ends it.
BmOleEnum::~BmOleEnum() { enumerator_->Release(); }

HRESULT BmOleEnum::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
    AddRef();
    *out = static_cast<IEnumVARIANT*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t BmOleEnum::AddRef() {
  return static_cast<uint32_t>(ref_count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32_t BmOleEnum::Release() {
  int32_t left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

HRESULT BmOleEnum::Next(uint32_t count, VARIANT* out, uint32_t* fetched) {
  uint32_t filled = 0;
  while (filled < count) {
    BmVariant value;
    uint64_t next = 0;
    if (enumerator_->GetNext(position_, &value, &next) != 0) break;
    // The position moves only after a successful read, so a later call starts again at the element
    // that could not be read.
    position_ = next;
    ElementToVariant(value, &out[filled]);
    ++filled;
  }
  if (fetched != nullptr) *fetched = filled;
  // Asked for 10 with 3 left, it fills three slots, reports 3 and answers S_FALSE. A request for 0
  // answers S_OK.
  return filled < count ? S_FALSE : S_OK;
}

HRESULT BmOleEnum::Skip(uint32_t count) {
  // Starts at the current position because BmObject's Skip writes its output only on success;
  // after such a failure the walk stays where it was.
  uint64_t next = position_;
  int status = enumerator_->Skip(position_, count, &next);
  position_ = next;
  return status != 0 ? S_FALSE : S_OK;
}

HRESULT BmOleEnum::Reset() {
  // Position 0 is where GetNext starts, so the same enumerator is walked again and no new one is
  // requested.
  position_ = 0;
  return S_OK;
}

HRESULT BmOleEnum::Clone(IEnumVARIANT** out) {
  if (out == nullptr) return E_POINTER;
  // The reference for the copy is taken beforehand, as the constructor adds none, and undone if
  // the allocation fails. Both walkers share the enumerator object but keep separate positions.
  enumerator_->AddRef();
  auto* copy = new (std::nothrow) BmOleEnum(enumerator_, position_);
  if (copy == nullptr) {
    enumerator_->Release();
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  *out = copy;
  return S_OK;
}
