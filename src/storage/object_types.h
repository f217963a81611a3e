// The catalog form generated for an object type: top element <plural>,
// record element <type> (MULTIPLE, PRIMARY-KEY "id") holding a copy of
// every element of the object that is not DOC-ONLY, EXPR dropped. Listed
// in the form registry.
#pragma once

class XmForm;
class XmFormElem;

// Null when memory runs out.
XmForm* BuildObjectCatalogForm(XmForm* object_form);
// One copied element and its descendants: no EXPR; for "xml-files" a
// string without MAX-LEN gets 1024 ("access_token", MULTILINE or LARGE),
// 512 (other MULTILINE or LARGE) or 63.
void PrepareObjectCatalogElem(XmFormElem* elem, const XmForm& catalog_form);
