#include "elements/elem_factory.h"

#include <new>

#include "elements/xm_bool.h"
#include "elements/xm_date.h"
#include "elements/xm_integer.h"
#include "elements/xm_real.h"
#include "elements/xm_record.h"
#include "elements/xm_string.h"
#include "elements/xm_variant.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form_elem.h"
#include "host/unique_id.h"
#include "platform/tick_clock.h"

namespace {

XmElem* NewElemOfType(XmFormElem* f, XmElem* parent) {
  switch (f->type) {
    case 0:
      return new (std::nothrow) XmString(f, parent);
    case 1:
      return new (std::nothrow) XmInteger(f, parent);
    case 2:
      return new (std::nothrow) XmReal(f, parent);
    case 3:
      return new (std::nothrow) XmBool(f, parent);
    case 4:
      return new (std::nothrow) XmDate(f, parent);
    case 5:
      return new (std::nothrow) XmVariant(f, parent);
    case 6:
    case 9:
      return new (std::nothrow) XmRecord(f, parent);
    default:
      return nullptr;
  }
}

// Outside arrays an AUTO-ID is only meant to be unlikely to repeat: the
// tick count's low 32 bits plus a coarse random number.
uint64_t TickPlusRandom() {
  return static_cast<uint32_t>(platform::GetTickCount64()) + RandomInRangeCoarse(0, 100000);
}

// One more than the largest id that the items of parent's array hold (1
// when none does); the tick form when parent is not an array item.
uint64_t NextAutoId(const XmFormElem* f, const XmElem* parent) {
  if (parent == nullptr || parent->Parent == nullptr || !parent->FormElem->IsMultiple()) {
    return TickPlusRandom();
  }
  const XmElem* array = parent->Parent;
  uint64_t largest = 0;
  for (uint64_t i = 0; i < array->Children.count; ++i) {
    const XmElem* id = array->Children.data[i]->FindChildByName(f->name);
    if (id == nullptr || id->TypeCode() != 1) continue;
    const auto* integer = static_cast<const XmInteger*>(id);
    if (integer->IsSet && static_cast<uint64_t>(integer->Value) > largest) {
      largest = static_cast<uint64_t>(integer->Value);
    }
  }
  return largest + 1;
}

// CreateElem and Instantiate with the definition lock held: no code runs
// here, so one shared hold covers a whole subtree.
XmElem* CreateLocked(XmFormElem* form_elem, XmElem* parent, uint8_t modified) {
  XmElem* e = NewElemOfType(form_elem, parent);
  if (e == nullptr) return nullptr;
  if (form_elem->settings.num.autoId) {
    if (e->TypeCode() == 1) {
      // A refused number leaves the id empty; the DEFAULT may still fill it.
      (void)static_cast<XmInteger*>(e)->SetInt(static_cast<int64_t>(NextAutoId(form_elem, parent)));
    } else if (e->TypeCode() == 2) {
      auto* real = static_cast<XmReal*>(e);
      real->Value = static_cast<double>(TickPlusRandom());
      real->IsSet = 1;
    }
  }
  if (form_elem->defaultValue.length > 0) {
    (void)e->SetValueFromText(form_elem->defaultValue);  // a bad DEFAULT leaves the value
  }
  e->Modified = modified;
  return e;
}

XmElem* InstantiateLocked(XmFormElem* form_elem, XmElem* parent, uint8_t modified) {
  XmElem* e = CreateLocked(form_elem, parent, modified);
  if (e == nullptr) return nullptr;
  const TArray<XmFormElem*>& forms = form_elem->children;
  for (uint64_t i = 0; i < forms.count; ++i) {
    XmFormElem* k = forms.data[i];
    if (k->sample || k->type == 7 || k->IsMultiple()) continue;
    XmElem* child = InstantiateLocked(k, e, modified);
    if (child == nullptr) continue;
    if (e->AppendChild(child) != 0) {
      e->Release();
      return nullptr;
    }
  }
  return e;
}

}  // namespace

// A loaded form is shared: a script on another thread may change its child
// lists and texts meanwhile, so the walk holds the definition lock shared.
XmElem* CreateElem(XmFormElem* form_elem, XmElem* parent, uint8_t modified) {
  FormReadGuard guard(form_elem);
  return CreateLocked(form_elem, parent, modified);
}

XmElem* Instantiate(XmFormElem* form_elem, XmElem* parent, uint8_t modified) {
  FormReadGuard guard(form_elem);
  return InstantiateLocked(form_elem, parent, modified);
}

XmFormElem* ArrayItemFormOf(const XmFormElem* f) {
  if (f->dynamic) return nullptr;
  if (f->children.count == 1 && f->children.data[0]->IsMultiple()) return f->children.data[0];
  if (f->recursive && f->recursionLinks.count == 1) return f->recursionLinks.data[0];
  return nullptr;
}
