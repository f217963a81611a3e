// Process-wide switches of the form reader.
//
// ReadFormSettings fills the settings switches from GlobalSettings once at
// start-up, before other threads run; ObjectModel belongs to the
// application, which turns it on when it runs from an application
// specification. All are read without a lock afterwards; tests set them
// directly.
#pragma once

#include <cstdint>

// "SHOW-DEBUG-MSG": duplicate child names fail a form load.
extern bool ShowDebugMsg;
// "EXPORT-IGNORE-EXIST-REQ": the default of the form-element flag.
extern bool ExportIgnoreExistReqDefault;
// "DEFAULT-STORAGE-TYPE": 0 for "xdb", otherwise 2 (xml-files).
extern int32_t DefaultStorageType;
// The object-model switch: string object ids, object URLs, no catalog forms,
// default string lengths. Off at start.
extern bool ObjectModel;
// "XML-EXPORT-TABS": form and element XML and schemas are indented unless
// another value is set (also when absent).
extern bool XmlExportTabs;

// Reads the settings switches above from GlobalSettings.
void ReadFormSettings();
