// Form binding, the form's events and the expression pass of a document.
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_keys.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_expr.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "script/js_active_thread.h"
#include "script/js_environment.h"

namespace {

// The environment of form code: the document scope chain over object and
// the calling thread's ActiveThread.
int MakeEventEnvironment(JsEnvironment* env, BmObject* object) {
  if (int status = MakeDocScopeChain(env, object)) return status;
  return BindActiveThread(nullptr, env);
}

// Climbs to the element without a parent. RunFormEvent compares that root with the document's form
// to choose the scope; elem must not be null.
const XmFormElem* FormRootOf(const XmFormElem* elem) {
  while (elem->parent != nullptr) elem = elem->parent;
  return elem;
}

// A child of children-rich elements is worth a walk only when some
// expression would run there.
bool HasActiveExpr(const XmFormElem* form_elem) {
  // A METHOD's expr is code to be called, not a value to compute, so it does not count.
  if (form_elem->IsMethod()) return false;
  return (form_elem->expr && !form_elem->exprOnDemand) || form_elem->exprInit;
}

constexpr uint64_t kWideElemChildren = 200;

}  // namespace

// Arguments are bound to parameters by position: with three arguments and one parameter only
// args[0] is bound, and parameters beyond arg_count are not declared. A null method or one without
// code succeeds with an undefined result. An object in *result is left for the caller to release,
// as CheckWriteAccess does.
int CallMethodCode(const XmFormElem* method, BmObject* object, const BmVariant* args,
                   uint64_t arg_count, BmVariant* result) {
  result->SetUndefined();
  if (method == nullptr || !method->expr) return 0;
  JsEnvironment env;
  if (int status = MakeEventEnvironment(&env, object)) return status;
  for (uint64_t i = 0; i < arg_count && i < method->methodParams.Count(); ++i) {
    if (int status = env.AddVariable(method->methodParams[i]->name, BmVariant(args[i]), 0)) {
      return status;
    }
  }
  return method->expr->RunToScalar(&env, result);
}

int XmDoc::BindForm(XmForm* form, uint8_t modified) {
  // Without a form the document still gets a top element, a dynamic record named "document", so
  // code that relies on TopElem has one to work with.
  if (form == nullptr) {
    if (int status = SetForm(nullptr)) return status;
    XmElem* top = NewDynamicElem(this, MemberNameTable().InternText("document"), kFormElemRecord);
    if (top == nullptr) return 5;
    if (int status = AppendChild(top)) return status;
    TopElemName = top->NameAtom();
    return 0;
  }
  // Checked before SetForm, so a form without a top element leaves the document as it was.
  if (form->topElem == nullptr) return RaiseError("No top elem defined in form");
  if (int status = SetForm(form)) return status;
  SetInitialised(0);
  AutoSave = form->autoSave;
  XmElem* top = Instantiate(form->topElem, this, modified);
  if (top == nullptr) return 5;
  if (int status = AppendChild(top)) return status;
  TopElemName = form->topElem->name;
  // A separated document gets its tree only: no OnBeforeInit and no loading of shared documents.
  if (IsSeparated()) return 0;
  // Runs once the top element is in place, since the event's scope may be that element, and before
  // the shared documents are loaded.
  if (int status = RunFormEvent(form->eventHandlers[kEventOnBeforeInit])) return status;
  return LoadFormSharedDocs(form);
}

int XmDoc::RunFormEvent(const XmFormElem* event) {
  if (event == nullptr || !event->expr) return 0;
  // An event that belongs to the document's own form sees the document as its scope; one rooted in
  // another form sees the top element.
  BmObject* scope = FormRootOf(event) == Form ? static_cast<BmObject*>(this) : TopElem();
  JsEnvironment env;
  if (int status = MakeEventEnvironment(&env, scope)) return status;
  BmVariant result;
  int status = event->expr->RunToScalar(&env, &result);
  // The result is of no use here, but an object in it has to be released, also after a failure.
  ReleaseValueObject(result);
  return status;
}

int XmDoc::RunInitEvents(bool x_app_url) {
  if (Form == nullptr) return 0;
  // A document whose database the remote data server serves was set up
  // there; an x-app document is always the local one.
  if (x_app_url || !IsRemoteUrl(Url)) {
    if (int status = RunFormEvent(Form->eventHandlers[kEventOnInit])) return status;
  }
  // With the object model off, OnLocalInit also runs for a remote URL whose OnInit was skipped
  // above.
  if (ObjectModel) return 0;
  return RunFormEvent(Form->eventHandlers[kEventOnLocalInit]);
}

// Finds out whether the event altered the data by comparing the tree with a copy made beforehand.
// *changed is written only after the event ran without error; the early returns leave it
// untouched, so the caller must set it first.
int XmDoc::UpdateSecondaryData(BmObject* object, bool* changed) {
  const XmFormElem* event =
      Form != nullptr ? Form->eventHandlers[kEventOnUpdateSecondaryData] : nullptr;
  if (event == nullptr || !event->expr) return 0;
  XmElem* top = TopElem();
  if (top == nullptr) return 0;
  Ref<XmElem> snapshot;
  // Copying the whole tree is costly, so it is done only when the caller asks for the comparison.
  if (changed != nullptr) {
    snapshot = Ref<XmElem>::Adopt(Instantiate(top->FormElem, nullptr, 0));
    if (!snapshot) return 5;
    if (int status = AssignElemTree(snapshot.get(), top, AssignElemOptions())) return status;
  }
  JsEnvironment env;
  if (int status = MakeEventEnvironment(&env, top)) return status;
  // With a null object the parameter is still declared, so the event's code can name it.
  if (event->methodParams.Count() > 0) {
    BmVariant param;
    if (object != nullptr) param.SetObject(object);
    if (int status = env.AddVariable(event->methodParams[0]->name, param, 0)) return status;
  }
  BmVariant result;
  int status = event->expr->RunToScalar(&env, &result);
  ReleaseValueObject(result);
  if (status == 0 && changed != nullptr)
    *changed = !top->EqualTo(snapshot.get(), AssignElemOptions());
  return status;
}

// No element, no form or no handler grants access, and a handler that fails refuses it. A handler
// that runs refuses only by yielding the boolean false: 0 or no result grants.
bool XmDoc::CheckWriteAccess(XmElem* element) {
  if (element == nullptr || Form == nullptr) return true;
  const XmFormElem* event = Form->eventHandlers[kEventOnCheckWriteAccess];
  if (event == nullptr) return true;
  BmVariant arg;
  arg.SetObject(element);
  BmVariant result;
  const int status = CallMethodCode(event, TopElem(), &arg, 1, &result);
  if (status != 0) {
    // Status 2 refuses without a log line; other failures are logged.
    if (status != 2) {
      BmStr line = StrConcatText("OnCheckWriteAccess error: ", GetFailureText(status));
      WriteLogLine("", line.Text(), 255);
    }
    return false;
  }
  BmVariant scratch;
  const BmVariant& value = result.Primitive(&scratch);
  // Decided before the result is released, because value may refer to it.
  const bool refused = value.kind == kKindBool && !value.boolean;
  ReleaseValueObject(result);
  return !refused;
}

// Works from the leaves up, so an element's expression sees children that are already up to date.
// The children of stop are updated, but its own expressions are not run.
void UpdateElemExprValues(XmDoc* doc, XmElem* stop, XmElem* element) {
  // Leaves out the whole subtree, as does an unmet existence condition below.
  if (element->ReadOnly) return;
  if (element->Parent != nullptr && !EvalExistReq(element->Parent, element->FormElem)) return;
  const uint64_t count = element->Children.count;
  if (count > 0) {
    const XmFormElem* form_elem = element->FormElem;
    // With 199 children the walk takes place regardless; from 200 on it needs an active expression
    // on the element itself or init expressions among its form children. Only the form's children
    // are searched, not the many elements, so the test stays cheap.
    const bool walk = count < kWideElemChildren || HasActiveExpr(form_elem) || [form_elem] {
      for (const XmFormElem* child : form_elem->children) {
        if (child->HasInitExprs()) return true;
      }
      return false;
    }();
    if (walk) {
      // A child's expression may remove later children: index, not pointer.
      for (uint64_t i = 0; i < element->Children.count; ++i) {
        UpdateElemExprValues(doc, stop, element->Children.data[i]);
      }
    }
  }
  if (element == stop) return;
  const XmFormElem* form_elem = element->FormElem;
  if (form_elem->IsMethod()) return;
  // A failing expression empties the value and logs itself; the walk goes on.
  if (form_elem->exprInit && !element->HasValue()) {
    (void)EvalElemExpr(element, form_elem->exprInit.get());
  }
  // Runs after exprInit and whether or not there is a value, so with both present this one has the
  // last word.
  if (form_elem->expr && !form_elem->exprOnDemand)
    (void)EvalElemExpr(element, form_elem->expr.get());
}

int LoadFormSharedDocs(XmForm* form) {
  for (const FormShareEntry* entry : form->shares) {
    BmObject* db = nullptr;
    if (int status = ObtainDb(entry->docUrl.host, &db)) return status;
    // Catalogs are registered with the database instead of being loaded as documents. Without the
    // service the status is 3, which ends the loop.
    if (entry->form != nullptr && entry->form->catalog) {
      auto* register_catalog = GetStorageServices().register_catalog;
      if (int status = register_catalog != nullptr
                           ? register_catalog(db, entry->form, entry->docUrl)
                           : 3) {
        return status;
      }
      continue;
    }
    DocOpenParams params;
    DocLoadOptions options;
    options.DocsCache = 1;
    // Makes FetchDoc answer 1 for a document still being loaded; waiting could block this thread
    // on its own load.
    options.NoWait = 1;
    options.AllowInlineForm = 1;
    XmDoc* doc = nullptr;
    const int status = FetchDoc(entry->docUrl, nullptr, params, options, &doc);
    if (status == 0) {
      if (auto* add = GetStorageServices().add_shared_doc; add != nullptr && db != nullptr) {
        add(db, doc);
      }
      continue;
    }
    if (status == 1) continue;  // being loaded, perhaps by this very thread
    // Passed on unchanged, whereas other failures are turned into a raised message naming the
    // document.
    if (status == 2) return 2;
    BmStr message = StrConcatText("Unable to load document ", entry->docUrl.ToText());
    // Status 3 gets the message without a second line of detail.
    if (status != 3) {
      message = StrConcat(StrConcat(message, BmStr::FromText("\n")), GetFailureText(status));
    }
    return RaiseError(message);
  }
  return 0;
}
