// The automation bridge of scripts: a server object's IDispatch seen as a
// script object, its collections as enumerations, its arrays as read-only
// script arrays, and the conversions of values both ways.
//
// Reading a member of a JsOleObject is a property get, assigning to it a
// property put, calling it a call with the method and property-get flags
// together; its own value is the server's default member and a for-in
// walks the server's collection. The one name the program keeps for itself
// is "PassStdObjects" (write-only): when set, script objects passed to the
// server go as their own IDispatch instead of their values.
//
// Every server call runs on the calling script's thread; no lock is taken
// here. Counts are atomic as for every BmObject.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "platform/ole_interfaces.h"

class JsOleObject : public BmObject {
 public:
  // Holds one more reference to dispatch.
  explicit JsOleObject(IDispatch* dispatch);

  IDispatch* dispatch() const { return dispatch_; }
  bool passStdObjects = false;

  BmStr GetClassName() const override;
  int GetValue(BmVariant* out) override;
  int SetValue(const BmVariant& value) override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  // 21 in a restricted context; 15 for a name the server does not know.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  int GetEnumerator(BmObject** out) override;

 protected:
  ~JsOleObject() override;

 private:
  IDispatch* dispatch_;
};

// Walks a server collection; a new pass (index 0) resets it first.
class JsOleObjectEnumerator : public BmObject {
 public:
  // Takes over one reference to enumerator.
  explicit JsOleObjectEnumerator(IEnumVARIANT* enumerator) : enumerator_(enumerator) {}

  bool IsArray() override { return true; }
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 protected:
  ~JsOleObjectEnumerator() override;

 private:
  IEnumVARIANT* enumerator_;
  bool at_start_ = true;
};

// A SAFEARRAY result as a read-only script array, addressed in storage
// order whatever its dimensions; a byte array is binary data instead.
class JsOleSafeArrayObject : public BmObject {
 public:
  // Takes over array, whose elements are of element_type (VT_BSTR,
  // VT_VARIANT, VT_UI1 or VT_I8).
  JsOleSafeArrayObject(SAFEARRAY* array, VARTYPE element_type)
      : array_(array), element_type_(element_type) {}

  BmStr GetClassName() const override;
  // VT_UI1: a string of all the bytes; other types undefined.
  int GetValue(BmVariant* out) override;
  int GetProperty(uint64_t, BmVariant*) override { return 15; }
  int SetProperty(uint64_t, const BmVariant&) override { return 15; }
  int CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&, BmVariant*) override {
    return 15;
  }
  bool IsArray() override { return true; }
  int GetSize(uint64_t* count) override;
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override { return true; }
  // 4 past the end; 3 for a byte array. An object element is borrowed: the
  // wrapper made for it is kept with the array until the array goes.
  int GetElemByIndex(uint64_t index, BmVariant* out) override;
  bool IsBinary() override { return element_type_ == VT_UI1; }
  int WriteBinaryTo(TFile* stream) override;

  const SAFEARRAY* array() const { return array_; }
  VARTYPE element_type() const { return element_type_; }

 protected:
  ~JsOleSafeArrayObject() override;

 private:
  SAFEARRAY* array_;
  VARTYPE element_type_;
  VariantArray wrappers_;  // by index: wrappers of object elements, one reference each
};

// --- Conversions.
// A script value as a VARIANT (out is initialised first): objects of the
// bridge give their interface or array, script arrays a VT_VARIANT vector,
// binary objects a byte vector, other objects their IDispatch when
// pass_std_objects is set, else their own value. Failures leave VT_EMPTY.
void ConvertValueToOleVariant(const BmVariant& value, VARIANT* out, bool pass_std_objects);
// A VARIANT as a script value; interfaces and arrays become new objects
// (one reference for the caller). Byte and 64-bit arrays are taken over
// and the VARIANT left empty.
void ConvertOleVariantToValue(VARIANT* variant, BmVariant* out);
// A failed call of GetValue or CallMethod: the server's description (8),
// DISP_E_BADPARAMCOUNT 16, an exception without description the system's
// text, anything else 3.
[[nodiscard]] int RaiseOleCallError(HRESULT hr, const EXCEPINFO& info);

// --- Creation.
// A ProgID, or a class id in braces, to its class id; failure raises the
// system's text with the parameter "ClassName".
[[nodiscard]] int ResolveOleClassId(const BmStr& text, CLSID* out);
// A new server object; the Office applications and a few other servers are
// asked for as local servers (plain, case-sensitive test of the name).
[[nodiscard]] int CreateOleObjectByProgId(const BmStr& text, JsOleObject** out);

// Binds ActiveXObject and its companions into the Global environment, and
// installs the object-aware VARIANT conversion for the base's dispatch
// face. Once, at start-up.
[[nodiscard]] int RegisterOleFunctions();
