// Declared classes: their properties, methods and constructor.
//
// A class statement of a script makes a JsClassDeclaration held by its class
// node; code libraries make and fill others. Each declaration object is
// counted: the class holds one reference of each property and method and of
// its constructor. Declarations are built at parse or load time and then
// only read, by any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/bm_str.h"
#include "base/t_array.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"
#include "script/js_type_decl.h"

class JsCodeLibrary;  // the code library that owns a class
class JsSyntaxNode;
struct JsCompiledCode;  // a method body's compiled form

class JsPropertyDeclaration : public BmObject {
 public:
  uint64_t name = 0;
  JsTypeDecl type;
  // The class of an inline structure or structure type; null for a class
  // statement. Holds one reference when ownClassHeld is set.
  class JsClassDeclaration* ownClass = nullptr;
  uint8_t ownClassHeld = 0;
  uint8_t autoCreate = 0;  // the value is created with the object

 protected:
  ~JsPropertyDeclaration() override;
};

class JsMethodDeclaration : public BmObject {
 public:
  uint64_t name = 0;            // 0 for a constructor
  TArray<JsParamDecl*> params;  // owned
  JsTypeDecl resultType;
  JsSyntaxNode* body = nullptr;  // owned
  // Flags of code-library functions; all clear for a class statement.
  uint8_t allowCallFromClient = 0;
  uint8_t allowInRestrictedZone = 0;
  uint8_t criticalSection = 0;
  uint8_t allowAnonymousAccess = 0;
  uint8_t apiMethod = 0;

  // The source number of the body's position; 0 without a body.
  uint64_t BodySource() const;

  // The body compiled with the parameters' slots (as a script function's
  // body is) for a class method's frame (see CallInMethodFrame), made on the
  // first call and published once; null while compiled code is off, or
  // when memory runs out.
  const JsCompiledCode* CompiledBody() const {
    const JsCompiledCode* unit = compiled_.load(std::memory_order_acquire);
    return unit != nullptr && CompiledCodeEnabled() ? unit : CompileBody();
  }

 protected:
  ~JsMethodDeclaration() override;

 private:
  const JsCompiledCode* CompileBody() const;
  mutable std::atomic<JsCompiledCode*> compiled_{nullptr};
};

class JsClassDeclaration : public BmObject {
 public:
  JsCodeLibrary* library = nullptr;  // null for a class statement of a script
  uint64_t name = 0;
  BmStr nameText;                              // display name from interface files; usually empty
  TArray<JsPropertyDeclaration*> properties;   // one reference each, in order
  TArray<JsMethodDeclaration*> methods;        // one reference each, in order
  JsMethodDeclaration* constructor = nullptr;  // one reference, or null
  uint8_t isStruct = 0;

  // The library's namespace and a dot when the class has a library, then
  // nameText, or the name when nameText is empty.
  BmStr GetFullName() const;

  // Whether a property or method already has the name.
  bool HasMemberNamed(uint64_t atom) const;

  // The method of that name with one reference for the caller, or null.
  // Reads the method list under the class-method lock, so a reload that
  // replaces methods on another thread is never seen half-done, and the
  // reference keeps a replaced method alive while its call runs.
  JsMethodDeclaration* FindMethodRef(uint64_t atom) const;
  // Appends a method (one more reference) under the class-method lock.
  [[nodiscard]] int AppendMethod(JsMethodDeclaration* method);

  // Before a method of a class that class source files extend runs: when
  // the method's file was rewritten since it was loaded, loads it again and
  // replaces the class's methods from that file. *out receives the method
  // to call, with one reference for the caller: the given one when nothing
  // changed, else the new method of the same name (null and 15 when the
  // file no longer has it). The new method list is built aside and swapped
  // in at once; any failure keeps the old methods. Reloads are serialised.
  [[nodiscard]] static int ReloadMethodIfChanged(JsClassDeclaration* declaration,
                                                 JsMethodDeclaration* method,
                                                 JsMethodDeclaration** out);

 protected:
  ~JsClassDeclaration() override;
};

// A number that changes whenever any class's method list changes (a method
// appended, a reload's swap) and whenever a class declaration ends, so that
// a class at a reused address is never taken for the ended one. A caller
// that read it before a FindMethodRef may keep the method it found for that
// class and name while the number stays the same: no list has changed since.
namespace class_methods_detail {
extern std::atomic<uint64_t> gEpoch;
}  // namespace class_methods_detail
inline uint64_t ClassMethodsEpoch() {
  return class_methods_detail::gEpoch.load(std::memory_order_acquire);
}

// The namespace name of a code library; set by the code libraries at
// start-up. Until then a class with a library has no namespace part.
using JsLibraryNamespaceFn = BmStr (*)(const JsCodeLibrary* library);
void SetLibraryNamespaceHook(JsLibraryNamespaceFn hook);

// What the code libraries tell the class-file reload. A loaded class file:
// the class it extends and its functions (one reference each, released by
// release_loaded together with whatever else the load holds).
struct JsLoadedClassFile {
  uint64_t className = 0;
  TArray<JsMethodDeclaration*> functions;
  void* token = nullptr;  // the code libraries' own
};
struct JsClassReloadHooks {
  // Finds the source-file entry of the file source (a URL atom) in the
  // library that holds declaration. 0 with loaded->token null when there is
  // none or the file did not change since it was recorded; 0 with the
  // loaded file when it changed; a failed load's status.
  int (*load_if_changed)(JsClassDeclaration* declaration, uint64_t source,
                         JsLoadedClassFile* loaded) = nullptr;
  // Records the loaded file's modification time on its entry.
  void (*commit)(JsLoadedClassFile* loaded) = nullptr;
  void (*release_loaded)(JsLoadedClassFile* loaded) = nullptr;
};
// Set once at start-up by the code libraries; without them nothing reloads.
void SetClassReloadHooks(const JsClassReloadHooks& hooks);
const JsClassReloadHooks& GetClassReloadHooks();

// new applied to an object of class "JsClassReference": a new class object
// of the referenced class constructed with args into *result (one
// reference). Set by the code libraries at start-up, with the type of their
// reference objects; unset, 3.
using JsConstructFromReferenceFn = int (*)(BmObject* reference, JsArgList* args,
                                           BmVariant* result);
void SetClassReferenceConstructor(JsConstructFromReferenceFn constructor,
                                  const std::type_info& reference_type);
// Whether the object is exactly of the type given with the constructor, told
// without building its class name; false before one is set (the caller then
// asks by name).
bool IsClassReferenceType(const BmObject* object);
// The type of the code libraries' class objects, whose CallMethod only
// reads its argument list (so a caller may keep that list in its own
// frame), and that CallMethod itself (it needs no environment), which a
// caller that checked the type may call without the virtual dispatch. Set
// at start-up with the reference constructor; unset, no object is one.
using JsClassMethodCallFn = int (*)(BmObject* object, uint64_t atom, JsArgList* args,
                                    const JsSourcePos& position, BmVariant* result);
void SetClassObjectType(const std::type_info& object_type, JsClassMethodCallFn call);
// Inline, with the registered call below: every method call of compiled
// code asks.
namespace class_object_detail {
extern std::atomic<const std::type_info*> gType;
extern std::atomic<JsClassMethodCallFn> gCall;
}  // namespace class_object_detail
inline bool IsClassObjectType(const BmObject* object) {
  const std::type_info* type = class_object_detail::gType.load(std::memory_order_acquire);
  // Type records are unique within the program, so their addresses tell.
  return type != nullptr && &typeid(*object) == type;
}
// The registered call on an object IsClassObjectType answered true for.
[[nodiscard]] inline int CallClassObjectMethod(BmObject* object, uint64_t atom, JsArgList* args,
                                               const JsSourcePos& position, BmVariant* result) {
  return class_object_detail::gCall.load(std::memory_order_acquire)(object, atom, args, position,
                                                                     result);
}
[[nodiscard]] int ConstructFromClassReference(BmObject* reference, JsArgList* args,
                                              BmVariant* result);

// Whether the text of the name atom equals text byte for byte.
bool DeclarationNameIs(uint64_t atom, const BmStr& text);

// The first class or method in the list whose name's text equals text
// exactly, or null.
template <typename T>
T* FindDeclarationByName(const TArray<T*>& declarations, const BmStr& text) {
  for (T* declaration : declarations) {
    if (DeclarationNameIs(declaration->name, text)) return declaration;
  }
  return nullptr;
}
