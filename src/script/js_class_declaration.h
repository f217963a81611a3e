// Declared classes: their properties, methods and constructor.
//
// A class statement of a script makes a JsClassDeclaration held by its class
// node; code libraries make and fill others. Each declaration object is
// counted: the class holds one reference of each property and method and of
// its constructor. Declarations are built at parse or load time and then
// only read, by any thread.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"
#include "script/js_type_decl.h"

class JsCodeLibrary;  // the code library that owns a class
class JsSyntaxNode;

class JsPropertyDeclaration : public BmObject {
 public:
  uint64_t name = 0;
  JsTypeDecl type;
  // The class of an inline structure or structure type, not owned; null for
  // a class statement.
  class JsClassDeclaration* ownClass = nullptr;
  uint8_t autoCreate = 0;  // the value is created with the object

 protected:
  ~JsPropertyDeclaration() override = default;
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

 protected:
  ~JsMethodDeclaration() override;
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

 protected:
  ~JsClassDeclaration() override;
};

// The namespace name of a code library; set by the code libraries at
// start-up. Until then a class with a library has no namespace part.
using JsLibraryNamespaceFn = BmStr (*)(const JsCodeLibrary* library);
void SetLibraryNamespaceHook(JsLibraryNamespaceFn hook);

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
