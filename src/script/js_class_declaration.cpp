#include "script/js_class_declaration.h"

#include <atomic>
#include <cstring>

#include "base/name_atom_table.h"
#include "script/js_syntax_node.h"

namespace {

std::atomic<JsLibraryNamespaceFn> gLibraryNamespace{nullptr};

}  // namespace

JsMethodDeclaration::~JsMethodDeclaration() {
  delete body;
  for (JsParamDecl* param : params) delete param;
  params.Free();
}

JsClassDeclaration::~JsClassDeclaration() {
  for (JsPropertyDeclaration* property : properties) property->Release();
  properties.Free();
  for (JsMethodDeclaration* method : methods) method->Release();
  methods.Free();
  if (constructor != nullptr) constructor->Release();
}

BmStr JsClassDeclaration::GetFullName() const {
  BmStr own = nameText.IsEmpty() ? MemberNameTable().GetName(name) : nameText;
  JsLibraryNamespaceFn namespace_of = gLibraryNamespace.load(std::memory_order_acquire);
  if (library == nullptr || namespace_of == nullptr) return own;
  return StrConcat(StrConcat(namespace_of(library), BmStr::FromText(".")), own);
}

bool JsClassDeclaration::HasMemberNamed(uint64_t atom) const {
  for (const JsPropertyDeclaration* property : properties) {
    if (property->name == atom) return true;
  }
  for (const JsMethodDeclaration* method : methods) {
    if (method->name == atom) return true;
  }
  return false;
}

void SetLibraryNamespaceHook(JsLibraryNamespaceFn hook) {
  gLibraryNamespace.store(hook, std::memory_order_release);
}

bool DeclarationNameIs(uint64_t atom, const BmStr& text) {
  BmStr name = MemberNameTable().GetName(atom);
  return name.length == text.length && memcmp(name.Text(), text.Text(), text.length) == 0;
}
