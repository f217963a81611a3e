/*
 * Carries a script's reads, assignments, calls and loops over to an automation server and brings
 * the answers back as script values. JsOleObject turns them into IDispatch calls: arguments go out
 * through ConvertValueToOleVariant, results return through ConvertOleVariantToValue, and the
 * VARIANTs are cleared afterwards. Its enumerator steps a server collection along by the server's
 * own cursor. The safe array object reads straight from the array's memory and keeps the object
 * wrappers it has handed out.
 */
#include "script/js_ole_object.h"

#include <cstring>
#include <new>

#include "base/bm_wide_str.h"
#include "base/name_atom_table.h"
#include "base/ole_value.h"
#include "base/t_file.h"
#include "host/ole_call.h"
#include "script/js_environment.h"

namespace {

// Interned once, on first use, so that SetProperty compares two numbers and not two texts.
uint64_t PassStdObjectsAtom() {
  static const uint64_t atom = MemberNameTable().InternText("PassStdObjects");
  return atom;
}

}  // namespace

// --- JsOleObject

JsOleObject::JsOleObject(IDispatch* dispatch) : dispatch_(dispatch) { dispatch_->AddRef(); }

JsOleObject::~JsOleObject() { dispatch_->Release(); }

BmStr JsOleObject::GetClassName() const { return BmStr::FromText("JsOleObject"); }

int JsOleObject::GetValue(BmVariant* out) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info;
  memset(&info, 0, sizeof info);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  HRESULT hr = dispatch_->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT,
                                 DISPATCH_PROPERTYGET, &none, &result, &info, nullptr);
  if (FAILED(hr)) {
    // RaiseOleCallError still reads info, so the clearing has to come after it.
    int status = RaiseOleCallError(hr, info);
    ClearExcepInfo(&info);
    VariantClear(&result);
    return status;
  }
  ClearExcepInfo(&info);
  // The conversion may take the contents over and leave the VARIANT empty; VariantClear then frees
  // only what is left, so both cases end balanced.
  ConvertOleVariantToValue(&result, out);
  VariantClear(&result);
  return 0;
}

int JsOleObject::SetValue(const BmVariant&) { return 3; }

int JsOleObject::GetProperty(uint64_t atom, BmVariant* out) {
  BmWideStr name(MemberNameTable().GetName(atom));
  VARIANT result;
  if (int status = InvokeOleMember(dispatch_, name.text != nullptr ? name.text : u"",
                                   DISPATCH_PROPERTYGET, &result)) {
    VariantClear(&result);
    return status;
  }
  ConvertOleVariantToValue(&result, out);
  VariantClear(&result);
  return 0;
}

int JsOleObject::SetProperty(uint64_t atom, const BmVariant& value) {
  // Caught before the server is asked, so a server member of this name cannot be assigned from a
  // script. GetProperty has no such case and asks the server for the name. A value that ToBool
  // refuses leaves the flag as it was.
  if (atom == PassStdObjectsAtom()) {
    bool on = false;
    if (int status = value.ToBool(&on)) return status;
    passStdObjects = on;
    return 0;
  }
  BmWideStr name(MemberNameTable().GetName(atom));
  VARIANT arg;
  ConvertValueToOleVariant(value, &arg, passStdObjects);
  int status = InvokeOleMember(dispatch_, name.text != nullptr ? name.text : u"",
                               DISPATCH_PROPERTYPUT, nullptr, &arg, 1);
  VariantClear(&arg);
  return status;
}

int JsOleObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos&, BmVariant* result) {
  if (env != nullptr && env->restricted) return 21;
  BmWideStr name(MemberNameTable().GetName(atom));
  char16_t* names[] = {name.text != nullptr ? name.text : const_cast<char16_t*>(u"")};
  DISPID id = DISPID_UNKNOWN;
  // The name is resolved in a step of its own, so an unknown member gives 15 and stays distinct
  // from a failure of the call itself.
  if (dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id) != S_OK) return 15;

  uint64_t count = args != nullptr ? args->count : 0;
  VARIANT* vector = nullptr;
  if (count > 0) {
    vector = new (std::nothrow) VARIANT[count];
    if (vector == nullptr) return 5;
    // The server expects the last argument first.
    for (uint64_t i = 0; i < count; ++i) {
      // With three arguments, argument 0 lands in slot 2 and argument 2 in slot 0. The conversion
      // initialises its slot, so the array needs no VariantInit beforehand.
      ConvertValueToOleVariant(*(*args)[i], &vector[count - 1 - i], passStdObjects);
    }
  }
  DISPPARAMS params = {vector, nullptr, static_cast<uint32_t>(count), 0};
  VARIANT out;
  VariantInit(&out);
  EXCEPINFO info;
  memset(&info, 0, sizeof info);
  HRESULT hr =
      dispatch_->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                        &params, &out, &info, nullptr);
  // The server only borrows the arguments during Invoke, so they are cleared here whether or not
  // the call succeeded.
  for (uint64_t i = 0; i < count; ++i) VariantClear(&vector[i]);
  delete[] vector;
  int status = 0;
  if (FAILED(hr)) {
    status = RaiseOleCallError(hr, info);
  } else {
    ConvertOleVariantToValue(&out, result);
  }
  ClearExcepInfo(&info);
  VariantClear(&out);
  return status;
}

int JsOleObject::GetEnumerator(BmObject** out) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info;
  memset(&info, 0, sizeof info);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // DISPID_NEWENUM is the fixed id under which a collection offers its enumerator, so no name
  // lookup is needed. The answer must be a VT_UNKNOWN that is not null; anything else ends in 3.
  HRESULT hr = dispatch_->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_SYSTEM_DEFAULT,
                                 DISPATCH_PROPERTYGET, &none, &result, &info, nullptr);
  int status = 0;
  if (FAILED(hr)) {
    status = RaiseOleDispatchError(hr, info);
  } else if (result.vt != VT_UNKNOWN || result.punkVal == nullptr) {
    status = 3;
  } else {
    IEnumVARIANT* enumerator = nullptr;
    hr = result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
      status = StatusFromOleResult(hr);
    } else {
      auto* walker = new (std::nothrow) JsOleObjectEnumerator(enumerator);
      if (walker == nullptr) {
        // A walker would have taken over this reference, but none was made. The reference inside
        // result is separate and goes with VariantClear below.
        enumerator->Release();
        status = 5;
      } else {
        *out = walker;
      }
    }
  }
  ClearExcepInfo(&info);
  VariantClear(&result);
  return status;
}

// --- JsOleObjectEnumerator

JsOleObjectEnumerator::~JsOleObjectEnumerator() { enumerator_->Release(); }

int JsOleObjectEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  // The first pass starts without Reset, so a server that does not support it can still be walked
  // once. Apart from 0 the position is not used to seek: the server's cursor decides the item, so
  // positions have to be asked for in sequence.
  if (position == 0 && !at_start_) {
    HRESULT hr = enumerator_->Reset();
    if (FAILED(hr)) return StatusFromOleResult(hr);
  }
  VARIANT item;
  VariantInit(&item);
  uint32_t fetched = 0;
  HRESULT hr = enumerator_->Next(1, &item, &fetched);
  at_start_ = false;
  if (FAILED(hr)) return StatusFromOleResult(hr);
  // Success without an item means the end of the collection, reported as 4 like an index past the
  // end of an array.
  if (fetched == 0) return 4;
  ConvertOleVariantToValue(&item, out);
  VariantClear(&item);
  *next = position + 1;
  return 0;
}

// --- JsOleSafeArrayObject

JsOleSafeArrayObject::~JsOleSafeArrayObject() {
  // A slot with an object holds the single reference that GetElemByIndex kept for the array; it is
  // given back before the slots are freed.
  for (BmVariant* wrapper : wrappers_) {
    if (wrapper != nullptr) ReleaseValueObject(*wrapper);
  }
  FreeVariantArray(&wrappers_);
  SafeArrayDestroy(array_);
}

BmStr JsOleSafeArrayObject::GetClassName() const { return BmStr::FromText("JsOleSafeArrayObject"); }

int JsOleSafeArrayObject::GetValue(BmVariant* out) {
  if (element_type_ != VT_UI1) {
    out->SetUndefined();
    return 0;
  }
  BmStr bytes;
  uint64_t n = SafeArrayElementCount(array_);
  // An array without elements may have no storage to copy from; the result is then an empty
  // string, not undefined.
  if (n > 0) {
    if (int status = bytes.AssignBytes(array_->pvData, n)) return status;
  }
  out->SetString(std::move(bytes));
  return 0;
}

int JsOleSafeArrayObject::GetSize(uint64_t* count) {
  *count = SafeArrayElementCount(array_);
  return 0;
}

int JsOleSafeArrayObject::GetElemByIndex(uint64_t index, BmVariant* out) {
  // The count covers all dimensions, so a 2 by 3 array takes the indexes 0 to 5.
  if (index >= SafeArrayElementCount(array_)) return 4;
  switch (element_type_) {
    case VT_VARIANT: {
      // A wrapper made earlier is handed out again, so reading an element twice gives the same
      // object and StrictEquals, which compares object pointers, holds for the two.
      if (index < wrappers_.count && wrappers_[index]->kind == kKindObject) {
        *out = *wrappers_[index];
        return 0;
      }
      // The array keeps its own element: convert a copy, which may be
      // taken over.
      VARIANT copy;
      VariantInit(&copy);
      if (FAILED(VariantCopy(&copy, static_cast<VARIANT*>(array_->pvData) + index))) return 5;
      BmVariant value;
      ConvertOleVariantToValue(&copy, &value);
      VariantClear(&copy);
      if (value.kind == kKindObject) {
        // Elements are handed out borrowed: the array keeps the wrapper.
        if (index >= wrappers_.count) {
          // Grows only as far as needed: a first object at index 3 makes four slots. If growing
          // fails, the new wrapper has no keeper and is released here.
          if (int status = ResizeVariantArray(&wrappers_, index + 1)) {
            value.object->Release();
            return status;
          }
        }
        *wrappers_[index] = value;
      }
      *out = value;
      return 0;
    }
    case VT_BSTR:
      out->SetString(BstrToStr(static_cast<BSTR*>(array_->pvData)[index]));
      return 0;
    case VT_I8:
      out->SetInteger(static_cast<int64_t*>(array_->pvData)[index]);
      return 0;
    default:
      return 3;
  }
}

int JsOleSafeArrayObject::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (int status = GetElemByIndex(position, out)) return status;
  // GetElemByIndex only lends the object, whereas the receiver of an enumeration step owns what it
  // gets. Without this reference the receiver's release would use up the array's own.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  *next = position + 1;
  return 0;
}

int JsOleSafeArrayObject::WriteBinaryTo(TFile* stream) {
  if (element_type_ != VT_UI1) return 3;
  uint64_t written = 0;
  stream->status = stream->Write(array_->pvData, SafeArrayElementCount(array_), &written);
  return stream->status;
}
