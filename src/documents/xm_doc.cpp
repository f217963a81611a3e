#include "documents/xm_doc.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "documents/doc_list.h"
#include "documents/document_hooks.h"
#include "documents/storage_services.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"

namespace {

// The form element of a document that has none yet: a form root that no
// document owns, so binding and destruction never have to ask whose it is.
XmFormElem* PlaceholderFormRoot() {
  static XmFormElem* root = XmFormElem::New(kFormElemForm, nullptr);  // lives with the process
  return root;
}

}  // namespace

XmDoc::XmDoc() : XmDocFace(PlaceholderFormRoot()) { AutoEval = 0; }

XmDoc* XmDoc::New() {
  if (PlaceholderFormRoot() == nullptr) return nullptr;
  return new (std::nothrow) XmDoc();
}

XmDoc::~XmDoc() {
  if (LockHeld && LdsClientMode()) {
    if (auto* unlock = GetLdsHooks().unlock_url) unlock(Url);
  }
  if (Listed) {
    DocList& list = CurrentDocList();
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    (void)list.RemoveLocked(this);  // its reference is the one that ran out
  }
  LastSavedData.Reset();
  // The children go before the form they were made from.
  for (uint64_t i = 0; i < Children.count; ++i) {
    Children.data[i]->Parent = nullptr;
    Children.data[i]->Release();
  }
  Children.Free();
  if (Form != nullptr) {
    FormElem = PlaceholderFormRoot();
    // The last document of a reloaded form may be what kept it.
    ReleaseHeldForm(Form);
  }
}

int XmDoc::SetForm(XmForm* form) {
  XmFormElem* old_elem = FormElem;
  XmForm* old_form = Form;
  if (form != nullptr) {
    form->AddRef();
    FormElem = form;
  } else {
    XmFormElem* free_form = XmFormElem::New(kFormElemForm, nullptr);
    if (free_form == nullptr) return 5;
    free_form->dynamic = true;  // the document holds its only reference
    FormElem = free_form;
  }
  Form = form;
  if (old_elem->dynamic) old_elem->Release();
  ReleaseHeldForm(old_form);
  return 0;
}

bool XmDoc::FormAutoUpdate() { return Form == nullptr || Form->autoUpdate; }

int XmDoc::UpdateElemExprValues(XmElem* skip, XmElem* start) {
  ::UpdateElemExprValues(this, skip, start);
  return 0;
}

void XmDoc::SetIdFromUrl() {
  BmVariant id;
  if (ObjectModel) {
    BmStr object_type;
    if (Url.scheme.length == 0 || std::string_view(Url.scheme.Text()) != "x-db-obj") return;
    if (ParseObjectDocUrlPath(Url.path, &object_type, &id) != 0) return;
  } else {
    int64_t number = 0;
    if (GetOldStyleObjectDocId(Url, &number) != 0) return;
    id.SetInteger(number);
  }
  XmElem* top = TopElem();
  if (top == nullptr) return;
  XmElem* id_elem = top->FindChildByName(MemberNameTable().InternText("id"));
  // The id comes from the URL the document is stored under; a child that
  // refuses it keeps its value and the document its URL.
  if (id_elem != nullptr) (void)id_elem->SetValue(id);
}
