// Element script methods that add children: array items, named children of
// free-form elements, elements taken in, insertion by position.
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/elem_xml.h"
#include "elements/value_change.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"

namespace {

// The optional type name at index (record without it); wrap: the failure
// as "Invalid argument #<index + 1>" with the parser's error inside.
int TypeArgument(VariantArray* args, uint64_t index, bool wrap, int32_t* type) {
  *type = kFormElemRecord;
  if (args->count <= index) return 0;
  const BmStr name = args->data[index]->ToStr();
  int status = ParseFormElemType(std::string_view(name.Text(), name.length), type);
  if (status == 0 || !wrap) return status;
  const std::string message = "Invalid argument #" + std::to_string(index + 1);
  return RaiseErrorWithInner(message.c_str(), status);
}

// A named dynamic child of parent (not yet in its children).
int NewNamedChild(XmElem* parent, VariantArray* args, uint64_t name_index, bool wrap,
                  XmElem** out) {
  if (args->count <= name_index) return 16;
  int32_t type = kFormElemRecord;
  if (int status = TypeArgument(args, name_index + 1, wrap, &type)) return status;
  const BmStr name = args->data[name_index]->ToStr();
  if (!IsValidElemName(name)) return RaiseInvalidElemName();
  const uint64_t atom = MemberNameTable().Intern(name);
  *out = NewDynamicElem(parent, atom, type);
  return *out == nullptr ? 5 : 0;
}

// A new item of the array element (not yet in its children).
int NewArrayItem(XmElem* array, const char* not_array_message, XmElem** out) {
  XmFormElem* item_form = ArrayItemFormOf(array->FormElem);
  if (item_form == nullptr) return RaiseError(not_array_message);
  *out = Instantiate(item_form, array, 1);
  return *out == nullptr ? 5 : 0;
}

// The levels below element, counted up to cap (cap + 1 means deeper).
uint32_t SubtreeHeight(const XmElem* element, uint32_t cap) {
  uint32_t height = 0;
  for (const XmElem* child : element->Children) {
    if (height > cap) break;
    const uint32_t below = cap == 0 ? 1 : 1 + SubtreeHeight(child, cap - 1);
    if (below > height) height = below;
  }
  return height;
}

// Inserts child at position (the list takes the reference) and answers it.
// A child deeper than the readers accept is refused here, where it is
// built, rather than when its document is read back.
int Place(XmElem* parent, XmElem* child, uint64_t position, BmVariant* out) {
  if (ElemDepth(parent) + 1 > kMaxElemXmlDepth) {
    child->Release();
    return RaiseElemDepthError();
  }
  const bool append = position >= parent->Children.count;
  int status = append ? parent->AppendChild(child) : parent->Children.InsertAt(position, child);
  if (status != 0) {
    if (!append) child->Release();  // AppendChild releases it itself
    return status;
  }
  return SetElemResult(out, child);
}

// The refresh after a new item: expressions and the change callback.
void RefreshAfterItem(XmElem* array) { NotifyValueChanged(array, nullptr, false); }

int Add(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* child = nullptr;
  if (e->FormElem->dynamic) {
    if (int status = NewNamedChild(e, args, 0, true, &child)) return status;
    return Place(e, child, e->Children.count, out);
  }
  if (int status = NewArrayItem(e, "Element is not a simple array.", &child)) return status;
  if (int status = Place(e, child, e->Children.count, out)) return status;
  RefreshAfterItem(e);
  return 0;
}

int ObtainChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  if (!e->FormElem->dynamic) return RaiseError("Not supported for fixed form element");
  if (args->count < 1) return 16;
  int32_t type = kFormElemRecord;
  if (int status = TypeArgument(args, 1, true, &type)) return status;
  const BmStr name = args->data[0]->ToStr();
  uint64_t atom = 0;
  if (MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
    if (XmElem* existing = e->FindChildByName(atom)) return SetElemResult(out, existing);
  }
  XmElem* child = nullptr;
  if (int status = NewNamedChild(e, args, 0, true, &child)) return status;
  return Place(e, child, e->Children.count, out);
}

// Takes an element in as the last child. The element itself or an ancestor
// would make a cycle (paths and writers would never end): 3. An element of
// another parent leaves that parent first, so no list holds it twice.
int AddChildElem(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* child = nullptr;
  if (int status = VariantToXmElem(*args->data[0], &child)) return status;
  for (XmElem* up = e; up != nullptr; up = up->Parent) {
    if (up == child) return 3;
  }
  if (ElemDepth(e) + 1 + SubtreeHeight(child, kMaxElemXmlDepth) > kMaxElemXmlDepth) {
    return RaiseElemDepthError();
  }
  child->AddRef();  // the new list's reference, taken before the old one goes
  if (XmElem* old_parent = child->Parent) {
    if (int status = old_parent->CheckWritable()) {
      child->Release();
      return status;
    }
    for (uint64_t i = 0; i < old_parent->Children.count; ++i) {
      if (old_parent->Children.data[i] == child) {
        RemoveChildAt(old_parent, i);
        break;
      }
    }
  }
  child->Parent = e;
  if (int status = e->AppendChild(child)) return status;
  out->SetUndefined();
  return 0;
}

int InsertChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  int64_t raw = 0;
  if (int status = args->data[0]->ToInt64(&raw)) return status;
  const auto position = static_cast<uint64_t>(raw);
  if (position > e->Children.count) return 3;
  XmElem* child = nullptr;
  if (e->FormElem->dynamic) {
    if (int status = NewNamedChild(e, args, 1, false, &child)) return status;
    return Place(e, child, position, out);
  }
  if (int status = NewArrayItem(e, "Element is not a simple array.", &child)) return status;
  if (int status = Place(e, child, position, out)) return status;
  RefreshAfterItem(e);
  return 0;
}

int InsertPrevSibling(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* parent = e->Parent;
  if (parent == nullptr) return 3;
  uint64_t position = 0;
  while (position < parent->Children.count && parent->Children.data[position] != e) ++position;
  XmElem* sibling = nullptr;
  if (parent->FormElem->dynamic) {
    if (int status = NewNamedChild(parent, args, 0, true, &sibling)) return status;
  } else if (int status = NewArrayItem(parent, "Parent element is not a simple array.", &sibling)) {
    return status;
  }
  return Place(parent, sibling, position, out);
}

int AddDynamicChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* e = AsElem(o);
  if (int status = e->CheckWritable()) return status;
  XmElem* child = nullptr;
  if (int status = NewNamedChild(e, args, 0, false, &child)) return status;
  return Place(e, child, e->Children.count, out);
}

constexpr MemberRow kCreationMethods[] = {
    {"Add", Add},
    {"AddChild", Add},
    {"ObtainChild", ObtainChild},
    {"AddChildElem", AddChildElem},
    {"InsertChild", InsertChild},
    {"InsertPrevSibling", InsertPrevSibling},
    {"AddDynamicChild", AddDynamicChild},
};

}  // namespace

void RegisterXmElemCreationMethods() { InsertMemberRows(&XmElemMethodTable, kCreationMethods); }
