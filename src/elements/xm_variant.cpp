/*
 * Stores a script value as it is given and manages the reference held on an object value. SetValue
 * takes that reference, and the next assignment or the destructor gives it back.
 */
#include "elements/xm_variant.h"

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "forms/xm_form_elem.h"

XmVariant::XmVariant(XmFormElem* form_elem, XmElem* parent)
    : XmElem(form_elem, parent, kFormElemVariant) {}

XmVariant::~XmVariant() { ReleaseValueObject(Value); }

int XmVariant::GetValue(BmVariant* out) {
  *out = Value;
  return 0;
}

int XmVariant::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  Modified = 1;
  // Reduced before the reference is taken, so with rValue the count applies to what is really
  // stored.
  BmVariant stored = FormElem->settings.variant.rValue ? value.GetPrimitive() : value;
  // The new object gains its reference before the old one loses its own,
  // so assigning the held object again keeps it alive.
  if (stored.kind == kKindObject && stored.object != nullptr) stored.object->AddRef();
  ReleaseValueObject(Value);
  Value = std::move(stored);
  return 0;
}

int XmVariant::GetProperty(uint64_t atom, BmVariant* out) {
  // Interned once, on the first call; later lookups compare numbers only.
  static const uint64_t object_atom = MemberNameTable().InternText("Object");
  static const uint64_t opt_object_atom = MemberNameTable().InternText("OptObject");
  if (atom == object_atom || atom == opt_object_atom) {
    if (Value.kind == kKindObject && Value.object != nullptr) {
      // The caller receives its own reference, independent of the element's.
      Value.object->AddRef();
      out->SetObject(Value.object);
      return 0;
    }
    if (atom == object_atom) return RaiseError("Value is not an object");
    out->SetUndefined();
    return 0;
  }
  return XmElem::GetProperty(atom, out);
}

bool XmVariant::HasValue() { return Value.kind != kKindUndefined; }
