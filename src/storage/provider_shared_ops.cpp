/*
 * Opens stored object documents, changes them and saves them again, for edits of single fields and
 * for the flag that tells a parent it has children. The flag is reached from two sides: a child
 * document looks up its parent and updates it there, or a document asks the catalog for records
 * that point at its own id. Both sides take the parent field from ParentFieldAtom and query
 * through CatalogHasChildren. A document fetched here goes back through ReleaseFetched on failure
 * as well as on success.
 */
#include "storage/provider_shared_ops.h"

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_tree_ops.h"
#include "forms/xm_form.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

// FetchDoc adds no reference: a listed document is the list's.
void ReleaseFetched(XmDoc* doc) {
  if (doc != nullptr && !doc->Listed) doc->Release();
}

XmElem* TopChild(XmDoc* doc, uint64_t atom) {
  XmElem* top = doc->TopElem();
  return top != nullptr ? top->FindChildByName(atom) : nullptr;
}

// An explicit parentIdElem wins; a hierarchical form without one falls back to "parent_id", and 0
// means the type has no parent field.
uint64_t ParentFieldAtom(const XmForm* form) {
  if (form->parentIdElem != 0) return form->parentIdElem;
  return form->hier ? MemberNameTable().InternText("parent_id") : 0;
}

// Whether the type's catalog lists records whose parent field is id.
int CatalogHasChildren(ObjectTypeEntry* type, const BmVariant& id, uint64_t parent_field,
                       bool* out) {
  if (type->catalog == nullptr) return 3;
  Ref<JsArray> children = Ref<JsArray>::Adopt(JsArray::New());
  if (!children) return 5;
  if (int status = type->catalog->FindRecords(id, parent_field, children.get())) return status;
  uint64_t count = 0;
  if (int status = children->GetSize(&count)) return status;
  *out = count > 0;
  return 0;
}

int FetchPlain(const BmUrl& url, bool separated, XmDoc** out) {
  DocOpenParams params;
  DocLoadOptions options;
  options.Separated = separated;
  return FetchDoc(url, nullptr, params, options, out);
}

}  // namespace

int ChangeDocFields(const BmUrl& url, const JsMemberList& fields) {
  XmDoc* doc = nullptr;
  if (int status = FetchPlain(url, true, &doc)) return status;
  int status = 0;
  // Stops at the first failure, and the save below waits for status 0: with the fields a, bad and
  // c, a is set in memory, bad raises, c is not tried and nothing is stored.
  for (uint64_t i = 0; i < fields.Count() && status == 0; ++i) {
    const JsMember* field = fields[i];
    XmElem* child = TopChild(doc, field->Name());
    if (child == nullptr) {
      status =
          RaiseError(StrConcatText("Unknown field: ", MemberNameTable().GetName(field->Name())));
    } else {
      status = child->SetValue(field->value);
    }
  }
  if (status == 0) {
    doc->WriteDocInfo = 0;
    doc->RunActionOnBeforeSave = 0;
    doc->RunActionOnSave = 0;
    status = SaveDoc(doc);
  }
  ReleaseFetched(doc);
  return status;
}

int UpdateParentHasChildren(XmDoc* doc, bool check_catalog) {
  if (doc->Form == nullptr) return 0;
  const uint64_t parent_field = ParentFieldAtom(doc->Form);
  XmElem* parent_elem = parent_field != 0 ? TopChild(doc, parent_field) : nullptr;
  if (parent_elem == nullptr) return 3;
  // An object at the top of the hierarchy has an empty parent field; there is no parent to update,
  // which is a success.
  if (!parent_elem->HasValue()) return 0;
  BmVariant parent_id;
  if (parent_elem->GetValue(&parent_id) != 0) parent_id.SetUndefined();
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return 3;
  BmStr type_name;
  BmVariant own_id;
  if (int status = ParseObjectDocPath(doc->Url.path, &type_name, &own_id)) return status;
  // Checked before the fetch, since the document would otherwise be opened and saved again as its
  // own parent.
  if (parent_id.Equals(own_id)) return 3;
  ObjectTypeEntry* type = GetUrlObjectType(doc->Url);
  if (type == nullptr) return 3;
  // Without the catalog check, the child at hand is itself the proof that its parent has one.
  bool has_children = true;
  if (check_catalog) {
    if (int status = CatalogHasChildren(type, parent_id, parent_field, &has_children)) {
      return status;
    }
  }
  BmUrl parent_url;
  MakeObjectDocUrl(&parent_url, doc->Url.host, type_name, parent_id);
  XmDoc* parent = nullptr;
  if (int status = FetchPlain(parent_url, false, &parent)) return status;
  int status = 0;
  XmElem* hce = TopChild(parent, MemberNameTable().InternText("hce"));
  if (hce == nullptr) {
    status = 3;
  } else if (has_children) {
    BmVariant value;
    // A flag that is already true spares the save: the second child of parent 7 finds it set and
    // leaves the parent document alone.
    const bool set = hce->HasValue() && hce->GetValue(&value) == 0 && value.IsTrue();
    if (!set) {
      BmVariant yes;
      yes.SetBool(true);
      status = hce->SetValue(yes);
      if (status == 0) status = SaveDoc(parent);
    }
  } else if (hce->HasValue()) {
    (void)ClearElem(hce);  // an element that keeps its value still saves as it is
    // Reached only when the flag held a value, so a parent whose flag is already empty is not
    // saved.
    status = SaveDoc(parent);
  }
  ReleaseFetched(parent);
  return status;
}

int SetHasChildrenFromCatalog(XmDoc* doc) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return 3;
  BmStr type_name;
  BmVariant own_id;
  if (int status = ParseObjectDocPath(doc->Url.path, &type_name, &own_id)) return status;
  ObjectTypeEntry* type = GetUrlObjectType(doc->Url);
  if (type == nullptr || doc->Form == nullptr) return 3;
  bool has_children = false;
  if (int status = CatalogHasChildren(type, own_id, ParentFieldAtom(doc->Form), &has_children)) {
    return status;
  }
  // This function sets the flag but does not clear it: with no children listed, the document's
  // present value stays.
  if (!has_children) return 0;
  XmElem* hce = TopChild(doc, MemberNameTable().InternText("hce"));
  if (hce == nullptr) return 3;
  BmVariant yes;
  yes.SetBool(true);
  (void)hce->SetValue(yes);  // the flag is advisory; the caller saves the document
  return 0;
}
