// Values across the automation boundary, and the status of a failed call.
#include <cstring>
#include <new>

#include "base/bm_block.h"
#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/ole_call.h"
#include "script/js_array.h"
#include "script/js_ole_object.h"

namespace {

// Leaves the VARIANT empty, as the caller initialised it, if the size cannot be read or does not
// fit the 32-bit element count. An element that cannot be fetched leaves its cell VT_EMPTY, so
// later elements keep their index. Elements are converted with pass_std_objects false, so other
// script objects inside an array go over as primitives, not as dispatch pointers.
void ArrayToVariant(BmObject* array, VARIANT* out) {
  uint64_t count = 0;
  if (array->GetSize(&count) != 0 || count > UINT32_MAX) return;
  SAFEARRAY* vector = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(count));
  if (vector == nullptr) return;  // the VARIANT stays as it was
  auto* cells = static_cast<VARIANT*>(vector->pvData);
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    if (array->GetElemByIndex(i, &element) == 0) {
      ConvertValueToOleVariant(element, &cells[i], false);
    }
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = vector;
}

// Sends the bytes as a one-dimensional VT_UI1 array. No bytes still give a valid array of length
// 0, with the copy skipped.
void BinaryToVariant(BmObject* object, VARIANT* out) {
  BmBlock bytes;
  if (object->WriteBinaryTo(&bytes) != 0 || bytes.size > UINT32_MAX) return;
  SAFEARRAY* vector = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size));
  if (vector == nullptr) return;
  if (bytes.size > 0) memcpy(vector->pvData, bytes.data, bytes.size);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = vector;
}

}  // namespace

// Whatever is stored in out belongs to the caller, who frees it with VariantClear. That is why
// dispatch pointers get an AddRef and arrays are copied. A conversion that fails leaves VT_EMPTY
// and reports nothing.
void ConvertValueToOleVariant(const BmVariant& value, VARIANT* out, bool pass_std_objects) {
  VariantInit(out);
  if (value.kind != kKindObject) {
    ValueToVariant(value, out);
    return;
  }
  BmObject* object = value.object;
  if (object == nullptr) return;
  if (object->IsClass("JsOleObject")) {
    IDispatch* dispatch = static_cast<JsOleObject*>(object)->dispatch();
    dispatch->AddRef();
    out->vt = VT_DISPATCH;
    out->pdispVal = dispatch;
  } else if (object->IsClass("JsArray")) {
    ArrayToVariant(object, out);
  } else if (object->IsClass("JsOleSafeArrayObject")) {
    auto* array = static_cast<JsOleSafeArrayObject*>(object);
    SAFEARRAY* copy = nullptr;
    if (SafeArrayCopy(array->array(), &copy) == S_OK) {
      out->vt = VT_ARRAY | array->element_type();
      out->parray = copy;
    }
  } else if (object->IsClass("JsBinary")) {
    BinaryToVariant(object, out);
  } else if (pass_std_objects) {
    object->AddRef();
    out->vt = VT_DISPATCH;
    out->pdispVal = object;
  } else {
    // Last resort for other objects. If the primitive is itself an object, out stays empty instead
    // of recursing.
    BmVariant primitive = value.GetPrimitive();
    if (primitive.kind != kKindObject) ValueToVariant(primitive, out);
  }
}

// May change its input: byte and VT_I8 arrays are taken over, while string and VARIANT arrays are
// copied and stay with the caller. Masking off VT_ARRAY leaves the element type, so 0x200C becomes
// 12, VT_VARIANT.
void ConvertOleVariantToValue(VARIANT* variant, BmVariant* out) {
  switch (variant->vt) {
    case VT_DISPATCH: {
      out->SetUndefined();
      if (variant->pdispVal == nullptr) return;
      auto* object = new (std::nothrow) JsOleObject(variant->pdispVal);
      if (object != nullptr) out->SetObject(object);
      return;
    }
    case VT_ARRAY | VT_BSTR:
    case VT_ARRAY | VT_VARIANT: {
      out->SetUndefined();
      SAFEARRAY* copy = nullptr;
      if (SafeArrayCopy(variant->parray, &copy) != S_OK || copy == nullptr) return;
      auto* object = new (std::nothrow)
          JsOleSafeArrayObject(copy, static_cast<VARTYPE>(variant->vt & ~VT_ARRAY));
      if (object == nullptr) {
        SafeArrayDestroy(copy);
        return;
      }
      out->SetObject(object);
      return;
    }
    case VT_ARRAY | VT_UI1:
    case VT_ARRAY | VT_I8: {
      out->SetUndefined();
      if (variant->parray == nullptr) return;
      auto* object = new (std::nothrow)
          JsOleSafeArrayObject(variant->parray, static_cast<VARTYPE>(variant->vt & ~VT_ARRAY));
      // The VARIANT is still intact here, so its array remains the caller's to free.
      if (object == nullptr) return;
      // The object owns the array now; clearing the VARIANT must not
      // destroy it.
      VariantInit(variant);
      out->SetObject(object);
      return;
    }
    default:
      VariantToValue(*variant, out);
      return;
  }
}

// Only DISP_E_EXCEPTION makes the server fill in info, so the description is read in that case
// alone. A wrong argument count becomes 16, the status script methods return for missing
// arguments; other failures become 3.
int RaiseOleCallError(HRESULT hr, const EXCEPINFO& info) {
  if (hr == DISP_E_EXCEPTION) {
    if (info.bstrDescription != nullptr && info.bstrDescription[0] != 0) {
      return RaiseError(BstrToStr(info.bstrDescription));
    }
    return StatusFromOleResult(hr);
  }
  if (hr == DISP_E_BADPARAMCOUNT) return 16;
  return 3;
}
