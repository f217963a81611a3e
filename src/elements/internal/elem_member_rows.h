// Shared pieces of the element member files: the handler's element, an
// element result with its reference, and member rows inserted into a table.
#pragma once

#include <cstddef>

#include "base/js_source_pos.h"
#include "base/member_handler_table.h"
#include "elements/xm_elem.h"

inline XmElem* AsElem(BmObject* object) { return static_cast<XmElem*>(object); }

// The element as the result, with one reference for the receiver.
inline int SetElemResult(BmVariant* out, XmElem* element) {
  element->AddRef();
  out->SetObject(element);
  return 0;
}

struct MemberRow {
  const char* name;
  NativeMemberHandler handler;
};

template <size_t N>
void InsertMemberRows(MemberHandlerTable* table, const MemberRow (&rows)[N]) {
  for (const MemberRow& row : rows) MemberHandlerTable::Insert(table, row.name, row.handler);
}

// The position of the script call that runs an element method (its source
// URL atom and line; empty outside a script call). XmElem::CallMethod sets
// it around the handler, for the members that parse code or resolve URLs
// against the calling script.
const JsSourcePos& ElemCallPosition();
