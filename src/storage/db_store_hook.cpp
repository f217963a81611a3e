/*
 * Binds a hook document to a database spec by walking one table of function names, groups and
 * PARAM counts. The document is fetched and stored in the spec first; then each row that applies
 * under the current ObjectModel setting is looked up among the children of the form's top element,
 * and the method found is stored under the row's id. The walk stops at the first missing or
 * miscounted function, so the spec is marked declared only after the whole table has passed.
 */
#include "storage/db_store_hook.h"

#include <string>

#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "storage/xm_db_spec.h"

namespace {

// Which functions a binding needs: every database, or only with the object
// model off or on.
enum HookGroup { kAlways, kModelOff, kModelOn };
// The PARAM count a function must declare: -1 unchecked, -2 "1 or 2".
constexpr int kUnchecked = -1;
constexpr int kOneOrTwo = -2;

struct HookFunctionRow {
  StoreHookFunction id;
  const char* name;
  HookGroup group;
  int params;
  bool is_method;  // its count error says "method" instead of "property"
};

// Adding a row makes that function mandatory: hook documents of its group that lack it no longer
// bind. The id is also the index into spec->hookMethods.
constexpr HookFunctionRow kHookFunctions[] = {
    {kHookInit, "Init", kAlways, 1, false},
    {kHookRegisterObjectType, "RegisterObjectType", kAlways, kOneOrTwo, false},
    {kHookLoadUrl, "LoadUrl", kAlways, kUnchecked, false},
    {kHookPutUrl, "PutUrl", kAlways, 3, true},
    {kHookPutUrlFromFile, "PutUrlFromFile", kAlways, 2, true},
    {kHookDeleteUrl, "DeleteUrl", kAlways, kUnchecked, false},
    {kHookPutDoc, "PutDoc", kAlways, 3, true},
    {kHookDeleteDoc, "DeleteDoc", kAlways, 2, true},
    {kHookBeginAtomicOperation, "BeginAtomicOperation", kAlways, 1, true},
    {kHookCommitAtomicOperation, "CommitAtomicOperation", kAlways, 1, true},
    {kHookRegisterCatalog, "RegisterCatalog", kModelOff, 1, false},
    {kHookGetAllObjects, "GetAllObjects", kModelOff, 1, false},
    {kHookInvalidateCatalog, "InvalidateCatalog", kModelOff, 1, false},
    {kHookRebuildAllCatalogsStart, "RebuildAllCatalogsStart", kModelOff, 3, false},
    {kHookRebuildAllCatalogsFinish, "RebuildAllCatalogsFinish", kModelOff, 1, false},
    {kHookProcessCatalogRecord, "ProcessCatalogRecord", kModelOff, 2, false},
    {kHookDeleteCatalogRecordsByKey, "DeleteCatalogRecordsByKey", kModelOff, 3, false},
    {kHookLoadDoc, "LoadDoc", kModelOn, 1, true},
    {kHookLoadLargeField, "LoadLargeField", kModelOn, 2, true},
    {kHookPutLargeField, "PutLargeField", kModelOn, 3, true},
    {kHookDeleteLargeField, "DeleteLargeField", kModelOn, 2, true},
    {kHookXQuery, "XQuery", kAlways, 1, false},
};

// Both negative markers must be handled before the cast, which would turn them into huge unsigned
// counts.
bool CountFits(int wanted, uint64_t count) {
  if (wanted == kUnchecked) return true;
  if (wanted == kOneOrTwo) return count == 1 || count == 2;
  return count == static_cast<uint64_t>(wanted);
}

}  // namespace

int BindDbStoreHook(XmDbSpec* spec, const BmUrl& url) {
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) return status;
  if (spec->hookDoc != nullptr) spec->hookDoc->Release();
  spec->hookDoc = doc;
  // A document without a form leaves top null, so the first row fails with "No 'Init' property
  // defined." instead of a null dereference.
  const XmFormElem* top = doc->Form != nullptr ? doc->Form->topElem : nullptr;
  for (const HookFunctionRow& row : kHookFunctions) {
    // With ObjectModel off, RegisterCatalog is required and LoadDoc skipped; with it on, the
    // reverse. A skipped row leaves its hookMethods entry untouched.
    if ((row.group == kModelOff && ObjectModel) || (row.group == kModelOn && !ObjectModel)) {
      continue;
    }
    XmFormElem* method = top != nullptr ? top->ChildByName(row.name) : nullptr;
    if (method == nullptr || method->type != kFormElemMethod) {
      return RaiseError(("No '" + std::string(row.name) + "' property defined.").c_str());
    }
    if (!CountFits(row.params, method->methodParams.Count())) {
      return RaiseError(("Wrong number of arguments in '" + std::string(row.name) + "' " +
                         (row.is_method ? "method." : "property."))
                            .c_str());
    }
    // The pointer comes from the form of the document in spec->hookDoc; no separate reference is
    // taken for it here.
    spec->hookMethods[row.id] = method;
  }
  spec->hookDeclared = true;
  return 0;
}
