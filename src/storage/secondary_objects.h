// Dependent documents of object types, kept in step on every save and
// delete: base twins of derived types (BASE-OBJECT with
// BASE-OBJECT-AUTO-BUILD) and secondary objects of primary types
// (PRIMARY-OBJECT, MATCH-OBJECT). Both have the source document's id in
// the same database. The catalogs of file-stored types are updated here
// too, since the file provider writes no records.
//
// Build scripts ("OnBaseBuild", "OnSecondaryBuild") and MATCH-OBJECT run
// with the document-definition object, the global scope objects and the
// built (or primary) top element as scope and this; "SrcObject" holds the
// source top element. Loops over several dependent types log each failure
// ("tarvo") and report the first; a raised first failure is raised again
// at the end so the current error is its text. No lock of its own.
#pragma once

#include "util/bm_url.h"

class XmDoc;
struct ObjectTypeEntry;

// After a save (the storage-services entry SaveDoc reaches).
[[nodiscard]] int UpdateAllSecondaryObjects(XmDoc* doc);
// Before a deletion (the storage-services entry DeleteDoc reaches).
[[nodiscard]] int RemoveAllSecondaryObjects(XmDoc* doc);

// One secondary object of doc built anew and saved (never_saved becomes
// its NeverSaved); 3 for a source that is no object document.
[[nodiscard]] int UpdateDocSecondaryObject(XmDoc* doc, bool never_saved,
                                           ObjectTypeEntry* secondary);
// Deletes the secondary object of url's document for good.
[[nodiscard]] int RemoveDocSecondaryObject(const BmUrl& url, ObjectTypeEntry* secondary);
// MATCH-OBJECT of the secondary type on doc into *matches: true without
// one; a value that is not boolean is false. A failing expression answers
// its status (*matches false): the caller must not take it for "no match",
// which would delete the secondary object.
[[nodiscard]] int MatchesSecondaryType(XmDoc* doc, ObjectTypeEntry* secondary, bool* matches);
// The document's record in its type's catalog (integer or text id).
[[nodiscard]] int ProcessInObjectTypeCatalog(XmDoc* doc, bool rebuilding, ObjectTypeEntry* type);
// Installs UpdateAllSecondaryObjects and RemoveAllSecondaryObjects in the
// documents' storage services (InstallStorageHooks calls it).
void InstallSecondaryObjectServices();
