// JsDllWrapper: a native shared library loaded by a script, whose exported
// procedures the script declares and then calls as methods.
//
// The script function DllWrapper(path, options) loads the library and
// returns a wrapper; RegisterProc(name, result type, argument types...)
// declares an export; the wrapper's method of the export's name then calls
// it. Type texts are option lists ("integer;out", "string;cdecl"): an
// option is on when its name (any case) is present with an empty value,
// "1" or "true". Every argument travels as one 64-bit integer-class slot:
//   integer  the value converted to a 64-bit integer; with "out", a pointer
//            to a 64-bit integer that starts as the object's value and is
//            stored back into the object after the call;
//   string   a pointer to the text's zero-terminated bytes in the process
//            code page, in a buffer of exactly the text and its zero byte;
//            with "out", the buffer up to its first zero byte is stored back;
//   object   the object's pointer (its dispatch interface), no reference
//            added.
// "string" wins over "integer", which wins over "object". Results: a
// zero-terminated text (null gives ""), a 64-bit integer, or none
// (undefined). Declarations are not checked against the library: a wrong
// declaration passes the procedure what it describes.
//
// Only callers allowed native code may load or call anything: DllWrapper
// is bound in the Global environment only, and loading and every member
// ask the class's access row (CheckNativeClassCaller) first, 21 for others. A wrapper keeps its library loaded for its whole life,
// so declared entries stay valid. No lock: a wrapper belongs to the script
// that made it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"

enum DllValueKind : uint8_t {
  kDllNone = 0,
  kDllString = 2,
  kDllInteger = 3,
  kDllObject = 7,
};

struct DllArgDecl {
  uint8_t kind = kDllInteger;
  bool out = false;
};

struct DllProcDecl {
  static constexpr uint64_t kMaxArgs = 9;

  uint64_t nameAtom = 0;  // in the member-name table
  void* entry = nullptr;
  DllArgDecl arguments[kMaxArgs];
  uint64_t argumentCount = 0;
  uint8_t resultKind = kDllNone;
  // Asked for, and without effect: the 64-bit calling conventions agree.
  bool isCdecl = false;
};

class JsDllWrapper : public BmObject {
 public:
  void* module = nullptr;           // owned: closed with the wrapper
  TArray<DllProcDecl*> procedures;  // owned, in declaration order

  static JsMethodTable methods;  // RegisterProc

  // A new wrapper (count 1) owning module; null when memory runs out (the
  // module then stays with the caller).
  static JsDllWrapper* New(void* module);

  // The first declaration named atom, or null.
  DllProcDecl* FindProcedure(uint64_t atom) const;

  // 21 for a restricted caller; then the first declaration of the name,
  // else the method table, else 15.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

 protected:
  ~JsDllWrapper() override;
};

// Calls the declared procedure with args. 16 when their number differs
// from the declaration's; "Argument <n>: object required." (3) for an out
// or object argument that is not an object; a failed integer conversion
// passes its status on; a failed write-back answers the object's status.
[[nodiscard]] int CallDeclaredDllProc(const DllProcDecl& procedure, JsArgList* args,
                                      BmVariant* result);

// The script function DllWrapper(path, options): 21 restricted, 16 without
// a path, the path check's status (host/sys_access.h), 13 for malformed
// options, the loader's status with FilePath; otherwise a new wrapper in
// *result holding one reference for the caller.
[[nodiscard]] int DllWrapperFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                     const JsSourcePos& position, BmVariant* result);

// The caller's right to use a script class that loads native code (this
// wrapper's "DllWrapper", the automation functions' "ActiveXObject"). The
// application layer, which owns the caller and the access rows, sets the
// rule at start-up, before scripts run: 0, or 21 for a caller the class's
// row refuses. Unset (the script layer alone, as in its own tests), a
// restricted environment is refused and others are not.
struct NativeClassAccessHooks {
  int (*check_caller)(const char* class_name, const JsEnvironment* env) = nullptr;
};
NativeClassAccessHooks& GetNativeClassAccessHooks();
[[nodiscard]] int CheckNativeClassCaller(const char* class_name, const JsEnvironment* env);

// Fills the method table and binds DllWrapper in the Global environment
// (never in the Safe one). Start-up, before scripts run; again changes
// nothing. 0, or 5 when the binding cannot be added.
[[nodiscard]] int RegisterDllWrapperClass();
