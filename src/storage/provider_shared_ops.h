// The operations every storage provider shares: changing top-level fields
// of a stored document, and the has-children flag "hce" of hierarchical
// object documents (true or empty, never false).
//
// They run through FetchDoc and SaveDoc, which serialise work on one
// document; nothing here takes a lock. Two children of one parent saved at
// the same moment may both save the parent: the last save wins, and both
// write the same flag.
#pragma once

#include "util/bm_url.h"

class JsMemberList;
class XmDoc;

// Opens the document of url separated, sets the direct children of its top
// element named by fields (in list order) and saves it with WriteDocInfo
// and both save-action switches cleared. A name no direct child bears
// raises "Unknown field: <name>" (8); nothing is saved then.
[[nodiscard]] int ChangeDocFields(const BmUrl& url, const JsMemberList& fields);

// Keeps the "hce" flag of doc's parent object up to date: with
// check_catalog the parent has children when its type's catalog lists any,
// otherwise it has. Only a change saves the parent. 3 when the document
// has no parent field, is no object document, names itself as its parent
// or has no registered type.
[[nodiscard]] int UpdateParentHasChildren(XmDoc* doc, bool check_catalog);

// Sets doc's own "hce" when its type's catalog lists children of it; the
// caller saves the document.
[[nodiscard]] int SetHasChildrenFromCatalog(XmDoc* doc);
