/*
 * Builds records that carry just a chosen list of fields, copied from a live record or made fresh
 * from a form element. Both ways start from an element without children and append in list order,
 * so the list decides the child order. A failure part way releases the partial element.
 */
#include "elements/elem_fields.h"

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"

namespace {

// Instantiate builds the field with its default children, then AssignElemTree carries the child's
// content over. The field is already in copy by then, so a failed assignment needs no release
// here.
[[nodiscard]] int AppendCopyOf(XmElem* copy, XmElem* child) {
  XmElem* field = Instantiate(child->FormElem, copy, 0);
  if (field == nullptr) return 5;
  if (int status = copy->AppendChild(field)) return status;  // the child is released there
  return AssignElemTree(field, child, AssignElemOptions());
}

// The first child of record whose form element is named atom, and, when
// that field is MULTIPLE, every later child of the same form element.
[[nodiscard]] int CopyField(XmElem* record, uint64_t atom, XmElem* copy) {
  XmFormElem* found = nullptr;
  for (XmElem* child : record->Children) {
    if (found == nullptr) {
      if (child->FormElem == nullptr || child->FormElem->name != atom) continue;
      // The first hit fixes the form element, and later children are compared with it by pointer.
      // With children Name, Phone, Phone and a MULTIPLE Phone, asking for Phone copies both.
      found = child->FormElem;
    } else if (child->FormElem != found || !found->IsMultiple()) {
      continue;
    }
    if (int status = AppendCopyOf(copy, child)) return status;
    if (!found->IsMultiple()) return 0;
  }
  return 0;
}

}  // namespace

int CreateFieldsCopy(XmElem* record, const TArray<uint64_t>& fields, XmElem** out) {
  if (fields.count == 0) {
    record->AddRef();
    *out = record;
    return 0;
  }
  // CreateElem, not Instantiate: default children would otherwise stand beside the copied ones.
  XmElem* copy = CreateElem(record->FormElem, nullptr, 0);
  if (copy == nullptr) return 5;
  for (uint64_t atom : fields) {
    if (int status = CopyField(record, atom, copy)) {
      copy->Release();
      return status;
    }
  }
  *out = copy;
  return 0;
}

int CreateFieldsElem(XmFormElem* form_elem, const TArray<uint64_t>& fields, XmElem** out) {
  if (fields.count == 0) {
    *out = Instantiate(form_elem, nullptr, 0);
    return *out != nullptr ? 0 : 5;
  }
  XmElem* element = CreateElem(form_elem, nullptr, 0);
  if (element == nullptr) return 5;
  for (uint64_t atom : fields) {
    XmFormElem* child = form_elem->ChildByAtom(atom);
    if (child == nullptr) {
      element->Release();
      return RaiseError(StrConcatText("No such field: ", MemberNameTable().GetName(atom)));
    }
    // A METHOD has no element class, so Instantiate would answer null and be taken for status 5
    // below.
    if (child->IsMultiple() || child->IsMethod()) continue;
    XmElem* field = Instantiate(child, element, 0);
    int status = field == nullptr ? 5 : element->AppendChild(field);
    if (status != 0) {
      element->Release();
      return status;
    }
  }
  *out = element;
  return 0;
}
