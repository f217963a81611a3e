// The catalog and the storage of an object type (the object model): the
// catalog form built from the object form, and the block-file catalog that
// lists the type's objects and keeps their documents.
//
// Least form: only the block-file storage ("xdb", the default storage
// type) is made here; types of the other storage types are registered
// without a catalog and answer no storage provider until their storages
// exist. Runs at start-up, while the application registers its types.
#pragma once

#include <string>

class XmForm;

// The English plural used for catalog and table names: a final "y" becomes
// "ies" unless the name ends in "day", "key" or "vey"; "s", "x" and "ch"
// take "es"; others "s".
std::string PluralizeName(const std::string& name);

// A new catalog form (one reference) for the object form: URL with the
// type name in the path turned into its plural, CATALOG and the object
// catalog flag set, top element named the plural, whose only child (the
// record element, MULTIPLE, PRIMARY-KEY "id") holds a copy of every child
// of the object's top element that is not DOC-ONLY. Null when memory runs
// out.
XmForm* BuildObjectCatalogForm(XmForm* object_form);
