// InitXmModule: the script-facing start-up of the document model, run once
// by the server before any script: the member registrations of the
// document, form, element, database and catalog classes and a few further
// classes, in a fixed order, then the names the document and database code
// looks up by atom.
//
// The registrations of folders above documents reach this through the
// start-up table: each folder sets its step (SetXmModuleStep) before the
// server calls InitXmModule; a step nobody set is skipped (its folder is
// not built). Read and written on the starting thread only.
#pragma once

#include <cstdint>

enum XmModuleStep : int {
  kXmModuleDocMembers = 0,      // XmDoc (this folder)
  kXmModuleTagReaderMembers,    // the XML tag reader (script)
  kXmModuleFormMembers,         // XmForm
  kXmModuleFormElemMembers,     // XmFormElem
  kXmModuleDocDefObject,        // XmDocDefObject (application)
  kXmModuleElemMembers,         // XmElem (elements)
  kXmModuleMultiElemMembers,    // XmMultiElemObject (elements)
  kXmModuleDbMembers,           // XmDb (storage)
  kXmModuleCatalogMembers,      // XmCatalog (storage)
  kXmModuleMethodRunner,        // "MethodRunner"
  kXmModuleExtPluginFunctions,  // plug-in connector functions (application)
  kXmModuleUiTemplateName,      // the UiTemplate "Name" setter
  kXmModuleExtPluginClass,      // "ExtPluginConnector" (application)
  kXmModuleMailClasses,         // mail readers and clients
  kXmModuleXmlHierFunctions,    // "XmlHier", "XmlArrayHier"
  kXmModuleContentParser,       // "ContentParser"
  kXmModuleStepCount,
};

void SetXmModuleStep(XmModuleStep step, void (*run)());
void ResetXmModuleStepsForTest();

void InitXmModule();

// The store hook's load function name chosen by InitXmModule from
// DB-STORE-HOOK-LOAD-PTR: "LoadUrlPtr" when the setting is present and
// empty, "1" or "true", else "LoadUrl". 0 before InitXmModule.
uint64_t StoreHookLoadUrlAtom();
