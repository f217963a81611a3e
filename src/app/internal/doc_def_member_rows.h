// The member rows of XmDocDefObject: one constexpr table per family file,
// inserted into the class's tables by RegisterXmDocDefObjectMembers.
#pragma once

#include <cstddef>

#include "script/js_member_tables.h"

class XmApplication;
class XmDb;

struct DocDefGetterRow {
  const char* name;
  JsGetterFn handler;
};
struct DocDefSetterRow {
  const char* name;
  JsSetterFn handler;
};
struct DocDefMethodRow {
  const char* name;
  JsMethodFn handler;
};

template <typename Table, typename Row, size_t N>
void InsertDocDefRows(Table* table, const Row (&rows)[N]) {
  for (const Row& row : rows) table->Add(row.name, row.handler);
}

// The families' registrars (one per file).
void RegisterDocDefProperties(JsGetterTable* getters, JsSetterTable* setters);

// Results shared by the families: an object with one reference added for
// the receiver, and a text.
inline int SetObjectResult(BmVariant* out, BmObject* object) {
  object->AddRef();
  out->SetObject(object);
  return 0;
}
inline int SetTextResult(BmVariant* out, const BmStr& text) {
  out->SetString(text);
  return 0;
}
