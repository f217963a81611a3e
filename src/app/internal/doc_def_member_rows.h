// The member rows of XmDocDefObject: one constexpr table per family file,
// inserted into the class's tables by RegisterXmDocDefObjectMembers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/js_member_tables.h"
#include "util/bm_url.h"

class XmApplication;
class NameValueList;
class XmDb;

// Whether a script of a Safe environment may use the member. Members that
// touch files, start programs or change process or application state are
// refused to it (21, nothing done); XmDocDefObject applies the mark before
// any handler runs.
enum DocDefSafety : uint8_t { kSafeAllowed, kSafeRefused };

struct DocDefGetterRow {
  const char* name;
  JsGetterFn handler;
  DocDefSafety safety = kSafeAllowed;
};
struct DocDefSetterRow {
  const char* name;
  JsSetterFn handler;
  DocDefSafety safety = kSafeAllowed;
};
struct DocDefMethodRow {
  const char* name;
  JsMethodFn handler;
  DocDefSafety safety = kSafeAllowed;
};

// Records a member refused to Safe callers (xm_doc_def_object.cpp).
void RefuseToSafeCallers(const JsGetterTable* table, const char* name);
void RefuseToSafeCallers(const JsSetterTable* table, const char* name);
void RefuseToSafeCallers(const JsMethodTable* table, const char* name);

template <typename Table, typename Row, size_t N>
void InsertDocDefRows(Table* table, const Row (&rows)[N]) {
  for (const Row& row : rows) {
    table->Add(row.name, row.handler);
    if (row.safety == kSafeRefused) RefuseToSafeCallers(table, row.name);
  }
}

// The families' registrars (one per file).
void RegisterDocDefProperties(JsGetterTable* getters, JsSetterTable* setters);
void RegisterDocDefWebMethods(JsMethodTable* methods);
void RegisterDocDefDocumentMethods(JsMethodTable* methods);
void RegisterDocDefQueryMethods(JsMethodTable* methods);
void RegisterDocDefCatalogMethods(JsMethodTable* methods);
void RegisterDocDefFormMethods(JsMethodTable* methods);
void RegisterDocDefRegistrationMethods(JsMethodTable* methods);
void RegisterDocDefElementMethods(JsMethodTable* methods);
void RegisterDocDefUrlMethods(JsMethodTable* methods);
void RegisterDocDefLibraryMethods(JsMethodTable* methods);
void RegisterDocDefMailMethods(JsMethodTable* methods);
void RegisterDocDefStructureMethods(JsMethodTable* methods);

// A URL argument: its text parsed against the calling script's source URL
// (the call position's URL atom). The parse's status.
[[nodiscard]] int ResolveUrlArgument(const BmVariant& argument, const JsSourcePos& position,
                                     BmUrl* out);

// An option text of name=value pairs separated by ";" (values may be
// quoted, names hold no blank) into *out. 0 or 13; callers raise their own
// message.
[[nodiscard]] int ParseOptionText(const BmStr& text, NameValueList* out);

// The bytes of a text argument.
inline std::string_view View(const BmStr& text) {
  return std::string_view(text.Text(), text.length);
}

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
