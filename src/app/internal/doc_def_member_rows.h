// The member rows of XmDocDefObject: one constexpr table per family file,
// inserted into the class's tables by RegisterXmDocDefObjectMembers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/caller_access.h"
#include "script/js_member_tables.h"
#include "util/bm_url.h"

class XmApplication;
class NameValueList;
class XmDb;

// Every row names the code access class of its member (app/caller_access.h),
// with no default: a row without one does not compile. XmDocDefObject
// decides the class before the handler runs (CheckCallerMayRunCode: a
// method with its caller's environment, a property with the evaluator's
// mark of a restricted read), and the gate test walks the rows
// (InstallDocDefMemberAccess). For these members the classes mean:
// kSafe and kApplication open to every caller (a Safe script sees the
// object only when handed it), kUnrestricted refused to Safe scripts and
// restricted field expressions, kSystem also to tenants' code and under
// "RESTRICTED-SYS-ACCESS".
struct DocDefGetterRow {
  constexpr DocDefGetterRow(const char* row_name, JsGetterFn row_handler,
                            CodeAccessClass row_access)
      : name(row_name), handler(row_handler), access(row_access) {}
  const char* name;
  JsGetterFn handler;
  CodeAccessClass access;
};
struct DocDefSetterRow {
  constexpr DocDefSetterRow(const char* row_name, JsSetterFn row_handler,
                            CodeAccessClass row_access)
      : name(row_name), handler(row_handler), access(row_access) {}
  const char* name;
  JsSetterFn handler;
  CodeAccessClass access;
};
struct DocDefMethodRow {
  constexpr DocDefMethodRow(const char* row_name, JsMethodFn row_handler,
                            CodeAccessClass row_access)
      : name(row_name), handler(row_handler), access(row_access) {}
  const char* name;
  JsMethodFn handler;
  CodeAccessClass access;
};

// The classes as the rows write them.
namespace doc_def_access {
inline constexpr CodeAccessClass kSafe = CodeAccessClass::kSafe;
inline constexpr CodeAccessClass kApplication = CodeAccessClass::kApplication;
inline constexpr CodeAccessClass kUnrestricted = CodeAccessClass::kUnrestricted;
inline constexpr CodeAccessClass kSystem = CodeAccessClass::kSystem;
}  // namespace doc_def_access

// Records a member's class (xm_doc_def_object.cpp).
void NoteMemberAccess(const JsGetterTable* table, const char* name, CodeAccessClass access);
void NoteMemberAccess(const JsSetterTable* table, const char* name, CodeAccessClass access);
void NoteMemberAccess(const JsMethodTable* table, const char* name, CodeAccessClass access);

template <typename Table, typename Row, size_t N>
void InsertDocDefRows(Table* table, const Row (&rows)[N]) {
  for (const Row& row : rows) {
    table->Add(row.name, row.handler);
    NoteMemberAccess(table, row.name, row.access);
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
