/*
 * Lets a script load a native library, declare its exports and call them like methods.
 * DllWrapperFunction checks the caller and the path, loads the library and hands it to a new
 * wrapper. RegisterProc then resolves an export and stores its declaration under the name's atom,
 * and CallMethod looks that atom up and passes the record to CallDeclaredDllProc. There the
 * arguments become 64-bit slots, the native call runs, and out values and the result are turned
 * back into script values.
 */
#include "script/js_dll_wrapper.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/library_loading.h"
#include "host/sys_access.h"
#include "platform/native_call.h"
#include "platform/shared_library_symbols.h"
#include "script/global_code_bindings.h"
#include "script/js_method_args.h"
#include "script/js_standard_environments.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"

// Slot arrays are sized by kMaxArgs and handed to CallNativeProc, so the two limits must change
// together.
static_assert(DllProcDecl::kMaxArgs == platform::kMaxNativeCallArgs);

JsMethodTable JsDllWrapper::methods;

namespace {

// Parses an option text: 0 or the parser's status.
int ParseOptions(const BmStr& text, NameValueList* options) {
  return options->ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false);
}

bool OptionOn(const NameValueList& options, const char* name) {
  const char* value = options.GetValue(name);
  return value != nullptr && IsSwitchValueOn(value);
}

// The kind named by a type text: string before integer before object.
uint8_t KindOf(const NameValueList& options, bool with_object) {
  // The order of the tests settles texts that name several kinds: "integer;string" gives
  // kDllString. Results are parsed without the object kind, so a result type of "object" ends as
  // kDllNone and the call yields undefined.
  if (OptionOn(options, "string")) return kDllString;
  if (OptionOn(options, "integer")) return kDllInteger;
  if (with_object && OptionOn(options, "object")) return kDllObject;
  return kDllNone;
}

// Makes an error of code 3 current with the message and returns 3.
int RaiseNotSupported(const std::string& message) {
  BmErrorInfo* error = BmErrorInfo::New(3);
  // Without memory for the error object the caller still gets 3, only without the message.
  if (error == nullptr) return 3;
  error->message.AssignText(message.c_str());
  SetThreadError(error);
  error->Release();
  return 3;
}

int RegisterProc(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  if (int status = CheckNativeClassCaller("DllWrapper", env)) return status;
  // The export's name and the result type are both required, which also keeps the subtraction of 2
  // below from wrapping around.
  if (ArgCount(args) < 2) return 16;
  auto* wrapper = static_cast<JsDllWrapper*>(self);
  BmStr name = (*args)[0]->ToStr();
  void* entry = platform::FindSharedLibrarySymbol(wrapper->module, name.Text());
  if (entry == nullptr) return 3;

  // The record joins the list only when the whole declaration holds.
  std::unique_ptr<DllProcDecl> procedure(new (std::nothrow) DllProcDecl());
  if (procedure == nullptr) return 5;
  procedure->nameAtom = MemberNameTable().Intern(name);
  procedure->entry = entry;
  NameValueList options;
  if (int status = ParseOptions((*args)[1]->ToStr(), &options)) return status;
  procedure->resultKind = KindOf(options, false);
  procedure->isCdecl = OptionOn(options, "cdecl");

  // Argument types start at index 2: five arguments in all declare three parameters, read from
  // (*args)[2] to (*args)[4].
  uint64_t count = args->count - 2;
  if (count > DllProcDecl::kMaxArgs) return RaiseError("Too many arguments");
  for (uint64_t i = 0; i < count; ++i) {
    if (int status = ParseOptions((*args)[i + 2]->ToStr(), &options)) return status;
    uint8_t kind = KindOf(options, true);
    // Only a result may have no kind; a parameter without one could not be turned into a slot.
    if (kind == kDllNone) return RaiseError("Unknown data type");
    procedure->arguments[i] = {kind, OptionOn(options, "out")};
  }
  procedure->argumentCount = count;
  // Ownership moves only after Append succeeds; on failure the unique_ptr still frees the record.
  if (int status = wrapper->procedures.Append(procedure.get())) return status;
  (void)procedure.release();  // the list owns it
  return 0;
}

// Writes a new temporary buffer's pointer, one per string argument; an
// empty text still gets a writable buffer holding its zero byte.
int PrepareText(const BmVariant& value, BmStr* buffer, uint64_t* slot) {
  *buffer = value.ToStr();
  // An empty text may have no block at all, and the procedure must not receive a null pointer for
  // it.
  if (buffer->data == nullptr) {
    if (buffer->SetLength(0) != 0 || buffer->data == nullptr) return 5;
    buffer->data[0] = '\0';
  }
  *slot = reinterpret_cast<uintptr_t>(buffer->data);
  return 0;
}

}  // namespace

JsDllWrapper* JsDllWrapper::New(void* library) {
  JsDllWrapper* wrapper = new (std::nothrow) JsDllWrapper();
  if (wrapper != nullptr) wrapper->module = library;
  return wrapper;
}

JsDllWrapper::~JsDllWrapper() {
  // The list holds plain pointers, so each record is deleted here. The library is closed last, as
  // the records' entries point into it.
  for (DllProcDecl* procedure : procedures) delete procedure;
  procedures.Free();
  platform::CloseSharedLibrary(module);
}

DllProcDecl* JsDllWrapper::FindProcedure(uint64_t atom) const {
  // Searched in declaration order, so declaring a name again adds a record but calls keep using
  // the earlier one.
  for (DllProcDecl* procedure : procedures) {
    if (procedure->nameAtom == atom) return procedure;
  }
  return nullptr;
}

int JsDllWrapper::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  if (int status = CheckNativeClassCaller("DllWrapper", env)) return status;
  // Declared exports are tried before the method table, so one declared under a built-in method's
  // name takes that method's place on this wrapper.
  if (DllProcDecl* procedure = FindProcedure(atom)) {
    return CallDeclaredDllProc(*procedure, args, result);
  }
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

int CallDeclaredDllProc(const DllProcDecl& procedure, JsArgList* args, BmVariant* result) {
  if (ArgCount(args) != procedure.argumentCount) return 16;
  // Slots may point into texts and integers, so both arrays must outlive the native call and the
  // write-back loop. All arguments are converted before the call; a failure on one returns without
  // running the procedure.
  BmStr texts[DllProcDecl::kMaxArgs];
  int64_t integers[DllProcDecl::kMaxArgs] = {};
  uint64_t slots[DllProcDecl::kMaxArgs] = {};
  for (uint64_t i = 0; i < procedure.argumentCount; ++i) {
    const DllArgDecl& decl = procedure.arguments[i];
    const BmVariant& arg = *(*args)[i];
    // An object slot takes the object itself: anything else would hand the
    // procedure a number as a pointer.
    if ((decl.out || decl.kind == kDllObject) && (!arg.IsObject() || arg.object == nullptr)) {
      return RaiseNotSupported("Argument " + std::to_string(i + 1) + ": object required.");
    }
    switch (decl.kind) {
      case kDllString:
        if (int status = PrepareText(arg, &texts[i], &slots[i])) return status;
        break;
      case kDllInteger:
        if (int status = arg.ToInt64(&integers[i])) return status;
        // With the value 5, a plain integer puts 5 itself in the slot, while an out integer puts
        // the address of integers[i], which holds 5 when the procedure starts.
        slots[i] = decl.out ? reinterpret_cast<uintptr_t>(&integers[i])
                            : static_cast<uint64_t>(integers[i]);
        break;
      default:
        slots[i] = reinterpret_cast<uintptr_t>(arg.object);
        break;
    }
  }

  uint64_t returned =
      platform::CallNativeProc(procedure.entry, slots, static_cast<int>(procedure.argumentCount));

  for (uint64_t i = 0; i < procedure.argumentCount; ++i) {
    const DllArgDecl& decl = procedure.arguments[i];
    if (!decl.out || decl.kind == kDllObject) continue;  // an object is its own output
    BmVariant value;
    if (decl.kind == kDllString) {
      BmStr& text = texts[i];
      // The search is bounded by the text's length, so a buffer without a zero byte in that range
      // keeps its full length. With "ab", a zero and five more bytes, the length drops from 8 to
      // 2.
      const void* zero = memchr(text.data, 0, text.length);
      if (zero != nullptr) {
        (void)text.SetLength(static_cast<uint64_t>(static_cast<const char*>(zero) - text.data));
      }
      value.SetString(std::move(text));
    } else {
      value.SetInteger(integers[i]);
    }
    // A refused write-back ends the call here: the procedure has already run, earlier out values
    // stay stored, and result is left unset.
    if (int status = (*args)[i]->object->SetValue(value)) return status;
  }

  switch (procedure.resultKind) {
    case kDllString: {
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(returned));
      result->SetString(BmStr::FromText(text != nullptr ? text : ""));
      break;
    }
    case kDllInteger:
      // The returned bits are read as signed, so a slot with all 64 bits set becomes -1.
      result->SetInteger(static_cast<int64_t>(returned));
      break;
    default:
      result->SetUndefined();
      break;
  }
  return 0;
}

int DllWrapperFunction(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                       BmVariant* result) {
  if (int status = CheckNativeClassCaller("DllWrapper", env)) return status;
  if (ArgCount(args) < 1) return 16;
  BmStr path = (*args)[0]->ToStr();
  // This must come before the load, because loading a library can already run its initialisation
  // code.
  if (int status = CheckPathAllowed(path)) return status;
  NameValueList options;
  if (args->count > 1) {
    // Parsed before loading, so malformed options leave no library to close.
    if (int status = ParseOptions((*args)[1]->ToStr(), &options)) return status;
  }
  void* library = nullptr;
  if (int status = LoadLibraryByPath(path, &library, OptionOn(options, "use-alt-search-path"))) {
    return status;
  }
  JsDllWrapper* wrapper = JsDllWrapper::New(library);
  if (wrapper == nullptr) {
    // New takes the library over only when it succeeds, so on failure it is closed here.
    platform::CloseSharedLibrary(library);
    return 5;
  }
  result->SetObject(wrapper);
  return 0;
}

NativeClassAccessHooks& GetNativeClassAccessHooks() {
  static NativeClassAccessHooks hooks;
  return hooks;
}

int CheckNativeClassCaller(const char* class_name, const JsEnvironment* env) {
  // An installed rule decides alone; the environment's restricted flag counts only while none is
  // set.
  if (auto check = GetNativeClassAccessHooks().check_caller) return check(class_name, env);
  return Restricted(env) ? 21 : 0;
}

int RegisterDllWrapperClass() {
  // The table is static and shared by every wrapper, so it is filled before the script function
  // that creates wrappers is bound.
  JsDllWrapper::methods.Add("RegisterProc", &RegisterProc);
  return BindGlobalFunction("DllWrapper", CodeAccessClass::kSystem, &DllWrapperFunction);
}
