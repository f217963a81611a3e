// Shared pieces of the element member files: the handler's element, an
// element or object result with its reference, the undefined result, and
// member rows inserted into a table.
#pragma once

#include "base/js_source_pos.h"
#include "base/member_handler_table.h"
#include "elements/xm_elem.h"
#include "forms/member_rows.h"

inline XmElem* AsElem(BmObject* object) { return static_cast<XmElem*>(object); }

// The element as the result, with one reference for the receiver.
inline int SetElemResult(BmVariant* out, XmElem* element) {
  element->AddRef();
  out->SetObject(element);
  return 0;
}

// Any object as the result, with one reference for the receiver.
inline int SetObjectResult(BmVariant* out, BmObject* object) {
  object->AddRef();
  out->SetObject(object);
  return 0;
}

inline int SetUndefinedResult(BmVariant* out) {
  out->SetUndefined();
  return 0;
}

// The position of the script call that runs an element method (its source
// URL atom and line; empty outside a script call). XmElem::CallMethod sets
// it around the handler, for the members that parse code or resolve URLs
// against the calling script.
const JsSourcePos& ElemCallPosition();
