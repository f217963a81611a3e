// Elements made from form definitions, records of foreign arrays,
// web-service method elements, elements wrapped for shared use, and lists
// of elements to and from exchange text.
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "app/app_script_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_exchange_text.h"
#include "elements/elem_factory.h"
#include "elements/elem_foreign.h"
#include "elements/xm_elem.h"
#include "forms/form_records.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

// The reference that came with a new element passes to the result; a null element, the sign of a
// failed creation, becomes 5.
int SetNewElem(BmVariant* out, XmElem* element) {
  if (element == nullptr) return 5;
  out->SetObject(element);
  return 0;
}

// The fallback flag separates the two script methods: with it a failed look-up is an error,
// without it a record that is not found is an empty success. It also goes to FindForeignArrayElem.
int ForeignElem(JsArgList* args, bool fallback, BmVariant* result) {
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  if (int status = (*args)[0]->ToObject(&array)) {
    return fallback ? RaiseInvalidArgument(1) : status;
  }
  XmElem* record = nullptr;
  int status = FindForeignArrayElem(array, (*args)[1]->GetPrimitive(), &record, fallback);
  if (status == 15) status = 3;  // an object without keyed look-up is no foreign array
  // Only 4 is softened: the pending thread error is cleared so it cannot surface later, and result
  // is left untouched. An object without keyed look-up gives 15, then 3, and so stays an error in
  // both modes.
  if (status == 4 && !fallback) {
    ClearThreadError();
    return 0;
  }
  if (status != 0) return status;
  result->SetObject(record);
  return 0;
}

int GetForeignElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  return ForeignElem(args, true, result);
}

int GetOptForeignElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  return ForeignElem(args, false, result);
}

// A catalog whose form is not loaded yet has no record form: its form is
// loaded first.
int GetFailedForeignElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  XmCatalog* found = nullptr;
  XmDbRegistry& databases = GetCurrentApplication()->databases;
  // The catalog is recognised by identity: the argument must be the very object some database
  // lists. The inner break leaves one list; the test of found in this condition ends the outer
  // loop.
  for (uint64_t i = 0; i < databases.DbCount() && found == nullptr; ++i) {
    XmDb* db = databases.DbAt(i);
    // Taken for one database and dropped at the end of the pass, so EnsureForm below runs without
    // this lock.
    std::unique_lock<std::shared_mutex> guard(db->catalogListLock);
    for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
      if (db->catalogs.At(j) == object) {
        found = db->catalogs.At(j);
        break;
      }
    }
  }
  if (found == nullptr) return 3;
  if (int status = found->EnsureForm()) return status;
  if (found->recordElem == nullptr) return 4;
  return SetNewElem(result, Instantiate(found->recordElem, nullptr, 0));
}

int CreateElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
               BmVariant* result) {
  if (args->count < 2) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  Ref<XmForm> form;  // the new element holds its form element, and so the form
  if (int status = FetchForm(url, nullptr, &form)) return status;
  const BmStr path = (*args)[1]->ToStr();
  // The returned pointer is borrowed from the form, so the local Ref must stay alive until
  // Instantiate has run.
  XmFormElem* element = FindFormElemByPath(form.get(), View(path));
  if (element == nullptr) return RaiseError(StrConcatText("No such element: ", path));
  return SetNewElem(result, Instantiate(element, nullptr, 0));
}

int CreateElemByFormElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  // The conversion's own status is replaced by an invalid-argument error that names the first
  // argument.
  if ((*args)[0]->ToObjectOfClass("XmFormElem", &object) != 0) return RaiseInvalidArgument(1);
  auto* form_elem = static_cast<XmFormElem*>(object);
  // A free-standing form element (CreateFormElem) lives only as long as
  // the script holds it: the element takes a reference of its own, as for
  // any form element made at run time, so it never outlives its form.
  const bool free_standing = form_elem->parent == nullptr && form_elem->type != kFormElemForm;
  // The reference has to be taken before Instantiate, and is given back below when no element came
  // out of it. A form element inside a form, or the form's own root, is skipped here: neither is
  // free-standing.
  if (free_standing) {
    form_elem->dynamic = true;
    form_elem->AddRef();
  }
  XmElem* element = Instantiate(form_elem, nullptr, 0);
  if (element == nullptr && free_standing) form_elem->Release();
  return SetNewElem(result, element);
}

int XmlSafeElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (args->count < 1) return 16;
  XmElem* element = nullptr;
  if (VariantToXmElem(*(*args)[0], &element) != 0) return RaiseInvalidArgument(1);
  auto hook = GetAppScriptHooks().new_safe_elem;
  if (hook == nullptr) return RaiseError("Safe elements are not available");
  // The wrapper takes its own reference to the element, so none is added here.
  BmObject* safe = hook(element);
  if (safe == nullptr) return 5;
  result->SetObject(safe);
  return 0;
}

// The METHOD named by args[1] among the top element's children of the form
// at args[0]: 4 when the form, its top element or the child is missing. The
// method's reference holds its form.
int WebServiceMethod(JsArgList* args, const JsSourcePos& position, Ref<XmFormElem>* out) {
  if (args->count < 2) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  Ref<XmForm> form;
  if (int status = FetchForm(url, nullptr, &form)) return status;
  if (form->topElem == nullptr) return 4;
  // The text from ToStr is a temporary that lives to the end of this statement, long enough for
  // the look-up; a view kept in a variable would outlast it.
  XmFormElem* method = form->topElem->ChildByName(View((*args)[1]->ToStr()));
  if (method == nullptr) return 4;
  if (!method->IsMethod()) return RaiseError("Element is not a method");
  *out = Ref<XmFormElem>::Share(method);
  return 0;
}

// A record named like the method holding an instance of each complex entry.
int EntriesRecord(JsArgList* args, const JsSourcePos& position, bool results, BmVariant* out) {
  Ref<XmFormElem> method;
  if (int status = WebServiceMethod(args, position, &method)) return status;
  XmElem* record = NewDynamicElem(nullptr, method->name, kFormElemRecord);
  if (record == nullptr) return 5;
  const MethodParamArray& entries = results ? method->methodResults : method->methodParams;
  for (uint64_t i = 0; i < entries.Count(); ++i) {
    // Entries without a record form are not complex and are passed over, so a method with three
    // parameters of which two are complex gives a record with two children.
    XmFormElem* form_elem = entries[i]->record.get();
    if (form_elem == nullptr) continue;
    XmElem* child = Instantiate(form_elem, nullptr, 0);
    // One status covers both failures: 5 when nothing was created, else what AppendChild says. A
    // child that was not taken in still belongs to this loop and is released along with the
    // record; after success it belongs to the record.
    const int status = child == nullptr ? 5 : record->AppendChild(child);
    if (status != 0) {
      if (child != nullptr) child->Release();
      record->Release();
      return status;
    }
  }
  out->SetObject(record);
  return 0;
}

int CreateWebServiceMethodParamsElem(BmObject*, JsArgList* args, JsEnvironment*,
                                     const JsSourcePos& position, BmVariant* result) {
  return EntriesRecord(args, position, false, result);
}

int CreateWebServiceMethodResultsElem(BmObject*, JsArgList* args, JsEnvironment*,
                                      const JsSourcePos& position, BmVariant* result) {
  return EntriesRecord(args, position, true, result);
}

int CreateWebServiceMethodResultElem(BmObject*, JsArgList* args, JsEnvironment*,
                                     const JsSourcePos& position, BmVariant* result) {
  Ref<XmFormElem> method;
  if (int status = WebServiceMethod(args, position, &method)) return status;
  // With exactly one result required, index 0 below is valid; none or two give the error. Unlike
  // in EntriesRecord, the instance itself is returned, without a record around it.
  if (method->methodResults.Count() != 1) {
    return RaiseError("Method must have single result element");
  }
  XmFormElem* form_elem = method->methodResults[0]->record.get();
  if (form_elem == nullptr) return RaiseError("Method result is not a complex element");
  return SetNewElem(result, Instantiate(form_elem, nullptr, 0));
}

int LoadElemsFromStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  auto* stream = new TReadBufFile(text.Text(), text.length);
  TArray<XmElem*> elements;
  int status = LoadElemsFromText(stream, &elements);
  stream->Release();
  // The array is made only after a successful load, so the clean-up below tests it for null.
  JsArray* array = status == 0 ? JsArray::New() : nullptr;
  if (status == 0 && array == nullptr) status = 5;
  // Runs to the end even after a failure, because each loaded element carries a reference that
  // must be dropped. With three elements and a failing second append, all three are released here,
  // and releasing the array below drops its hold on the first.
  for (XmElem* element : elements) {
    if (status == 0) {
      BmVariant value;
      if (element != nullptr) {
        value.SetObject(element);
      } else {
        // A null entry keeps its place, so array positions match the loaded list.
        value.SetNull();
      }
      status = array->AppendCopy(value);
    }
    if (element != nullptr) element->Release();  // the array holds its own
  }
  if (status != 0) {
    if (array != nullptr) array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

int ExportElemsToStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (args->count < 1) return 16;
  BmObject* array = nullptr;
  if (int status = (*args)[0]->ToObject(&array)) return status;
  BmBlock block;
  if (int status = ExportElemsToText(array, &block)) return status;
  // The block keeps a status of its own, so a failure while it was filled can show here although
  // the export returned 0.
  if (block.status != 0) return block.status;
  BmStr text;
  if (int status = text.AssignBytes(block.data, block.size)) return status;
  result->SetString(std::move(text));
  return 0;
}

using namespace doc_def_access;
// Scripts see the names on the left; the access level is set row by row, and XmlSafeElem is the
// one row here marked kSafe.
constexpr DocDefMethodRow kElementsMethods[] = {
    {"GetForeignElem", GetForeignElem, kUnrestricted},
    {"GetOptForeignElem", GetOptForeignElem, kUnrestricted},
    {"GetFailedForeignElem", GetFailedForeignElem, kUnrestricted},
    {"CreateElem", CreateElem, kApplication},
    {"CreateElemByFormElem", CreateElemByFormElem, kApplication},
    {"XmlSafeElem", XmlSafeElem, kSafe},
    {"CreateWebServiceMethodParamsElem", CreateWebServiceMethodParamsElem, kApplication},
    {"CreateWebServiceMethodResultsElem", CreateWebServiceMethodResultsElem, kApplication},
    {"CreateWebServiceMethodResultElem", CreateWebServiceMethodResultElem, kApplication},
    {"LoadElemsFromStr", LoadElemsFromStr, kApplication},
    {"ExportElemsToStr", ExportElemsToStr, kApplication},
};

}  // namespace

void RegisterDocDefElementMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kElementsMethods); }
