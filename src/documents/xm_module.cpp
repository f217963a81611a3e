/*
 * Prepares everything scripts need from the document model. Other folders first leave their
 * registration functions in a table of steps, and InitXmModule then runs these in order, with the
 * interning of names between the main group and the last three. Steps set after that call are not
 * run by it.
 */
#include "documents/xm_module.h"

#include "base/name_atom_table.h"
#include "documents/xm_doc_script.h"
#include "util/global_settings.h"

namespace {

// Indexed by XmModuleStep, so kXmModuleStepCount itself is not a valid step. Null marks a step
// nobody has set, which Run passes over.
void (*steps[kXmModuleStepCount])() = {};
uint64_t store_hook_load_atom = 0;

// Names other code looks up by atom; interned once so that lookups without
// interning (FindAtom) find them.
constexpr const char* kNames[] = {
    "accessType",
    "Body",
    "Check",
    "CommandTimeout",
    "CurMethodProgress",
    "CurMethodResult",
    "CurMethodStatistics",
    "CurMethodRunner",
    "date",
    "del_date",
    "DestCatalog",
    "DestRebuildOnly",
    "Doc",
    "DocDesc",
    "ElemName",
    "Envelope",
    "EOF",
    "Execute",
    "__hcc",
    "hce",
    "__hlevel",
    "hlevel",
    "id",
    "Fields",
    "Form",
    "form_url",
    "FormUrl",
    "GetFirst",
    "GetId",
    "GetNext",
    "GetNthXml",
    "GetXml",
    "LastMethodStatistics",
    "LdsCurUser",
    "Length",
    "mod_date",
    "Move",
    "MoveFirst",
    "MoveNext",
    "name",
    "NewValue",
    "Object",
    "ObjectName",
    "OptObject",
    "OnCheckReadAccess",
    "OnCheckWriteAccess",
    "OnClose",
    "OnBindFormElem",
    "OnAppInit",
};

constexpr const char* kStoreHookNames[] = {
    "LoadObjectUrl",
    "PutUrl",
    "PutObjectUrl",
    "DeleteUrl",
    "DeleteObjectUrl",
    "BeginAtomicOperation",
    "CommitAtomicOperation",
    "ProcessCatalogRecord",
    "DeleteCatalogRecordsByKey",
    "XQuery",
};

void Run(XmModuleStep step) {
  if (steps[step] != nullptr) steps[step]();
}

}  // namespace

void SetXmModuleStep(XmModuleStep step, void (*run)()) { steps[step] = run; }

void ResetXmModuleStepsForTest() {
  for (auto& step : steps) step = nullptr;
}

uint64_t StoreHookLoadUrlAtom() { return store_hook_load_atom; }

void InitXmModule() {
  RegisterXmDocMembers();
  // Covers slots 1 to 12, both ends included. Slot 0 is not read, because the document members are
  // registered by the direct call above.
  for (int step = kXmModuleTagReaderMembers; step <= kXmModuleExtPluginClass; ++step) {
    Run(static_cast<XmModuleStep>(step));
  }
  NameAtomTable& names = MemberNameTable();
  for (const char* name : kNames) (void)names.InternText(name);
  // The setting is read once, here, so changing it later does not alter the atom that
  // StoreHookLoadUrlAtom returns.
  store_hook_load_atom =
      names.InternText(IsGlobalSettingOn("DB-STORE-HOOK-LOAD-PTR") ? "LoadUrlPtr" : "LoadUrl");
  for (const char* name : kStoreHookNames) (void)names.InternText(name);
  Run(kXmModuleMailClasses);
  Run(kXmModuleXmlHierFunctions);
  Run(kXmModuleContentParser);
}
