// Class statements, parameter lists and type annotations.
#include <cstring>
#include <memory>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_parse_helpers.h"
#include "script/js_class_declaration.h"
#include "script/js_parser.h"
#include "script/js_syntax_node.h"

namespace {

// Releases a counted declaration object unless handed on.
struct ReleaseObject {
  // unique_ptr calls this for non-null pointers only, so a failed allocation held in a HeldObject
  // needs no special care.
  void operator()(BmObject* object) const { object->Release(); }
};
template <typename T>
using HeldObject = std::unique_ptr<T, ReleaseObject>;

// Appends a counted object, the list taking over the caller's reference.
template <typename T>
[[nodiscard]] int AppendHeld(TArray<T*>* list, HeldObject<T>* object) {
  // On failure the caller's HeldObject still owns the reference and drops it. Only after a
  // successful append is it let go, or the object would be released twice.
  if (int status = list->Append(object->get())) return status;
  (void)object->release();
  return 0;
}

struct TypeName {
  const char* name;
  int32_t type;
};

// Matched by exact case, so "Date" needs its own row while "String" would be taken for a class
// name. ParseTypeDecl reads type 0 as "not in the table", so no row may carry a kind of value 0.
constexpr TypeName kTypeNames[] = {
    {"string", kKindString}, {"integer", kKindInteger}, {"real", kKindReal}, {"number", kKindReal},
    {"boolean", kKindBool},  {"date", kKindDate},       {"Date", kKindDate},
};

}  // namespace

// Entered at the word before the class name, and left one token past the closing brace. *out is
// written only on success; on an early return the node frees whatever was built so far.
int JsParser::ParseClassDeclaration(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeClass);
  if (!node) return kNoMemory;
  auto* declaration = new (std::nothrow) JsClassDeclaration();
  if (declaration == nullptr) return kNoMemory;
  node->expr.classDecl = declaration;  // the node's reference

  if (int status = NextToken()) return status;
  if (tokenKind != kTokenIdentifier) return kSyntaxError;
  if (int status = InternName(name, &declaration->name)) return status;
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, '{')) return kSyntaxError;
  if (int status = NextToken()) return status;

  while (!AtPunct(*this, '}')) {
    if (AtPunct(*this, ';')) {
      if (int status = NextToken()) return status;
      continue;
    }
    if (tokenKind != kTokenIdentifier) return kSyntaxError;
    // The constructor is kept apart from the methods and is tested before the duplicate check, so
    // a second one gets its own message. It stays in the local holder until its body has parsed.
    if (strcmp(name.Text(), "constructor") == 0) {
      if (declaration->constructor != nullptr) {
        return RaiseError("Constructor already defined for the class");
      }
      HeldObject<JsMethodDeclaration> method(new (std::nothrow) JsMethodDeclaration());
      if (!method) return kNoMemory;
      if (int status = NextToken()) return status;
      if (int status = ParseParams(&method->params)) return status;
      if (!AtPunct(*this, '{')) return kSyntaxError;
      if (int status = ParseBlock(&method->body)) return status;
      declaration->constructor = method.release();
      continue;
    }
    uint64_t member = 0;
    if (int status = InternName(name, &member)) return status;
    // Checked before the member is added, and before NextToken moves on from the name that the
    // message quotes.
    if (declaration->HasMemberNamed(member)) {
      BmStr message =
          StrConcat(StrConcatText("Class member '", name), BmStr::FromText("' already declared"));
      return RaiseError(message);
    }
    if (int status = NextToken()) return status;
    if (AtPunct(*this, '(')) {
      HeldObject<JsMethodDeclaration> method(new (std::nothrow) JsMethodDeclaration());
      if (!method) return kNoMemory;
      method->name = member;
      JsMethodDeclaration* added = method.get();
      // The method joins the class before its parameters and body are read, so an error further on
      // frees it together with the class. The raw pointer stays good because the list holds the
      // object's reference.
      if (int status = AppendHeld(&declaration->methods, &method)) return status;
      if (int status = ParseParams(&added->params)) return status;
      if (int status = ParseTypeDecl(&added->resultType)) return status;
      if (!AtPunct(*this, '{')) return kSyntaxError;
      if (int status = ParseBlock(&added->body)) return status;
    } else if (AtPunct(*this, ':')) {
      HeldObject<JsPropertyDeclaration> property(new (std::nothrow) JsPropertyDeclaration());
      if (!property) return kNoMemory;
      property->name = member;
      JsPropertyDeclaration* added = property.get();
      if (int status = AppendHeld(&declaration->properties, &property)) return status;
      if (int status = ParseTypeDecl(&added->type)) return status;
    } else {
      return kSyntaxError;  // a property needs its type
    }
  }
  if (int status = NextToken()) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseParams(TArray<JsParamDecl*>* out) {
  if (!AtPunct(*this, '(')) return kSyntaxError;
  for (;;) {
    // This one call steps over the opening parenthesis on the first round and over a comma on
    // later ones. The test after it therefore accepts both "()" and a trailing comma, as in "(a,
    // b, )".
    if (int status = NextToken()) return status;
    if (AtPunct(*this, ')')) break;
    if (tokenKind != kTokenIdentifier) return kSyntaxError;
    auto param = std::unique_ptr<JsParamDecl>(new (std::nothrow) JsParamDecl());
    if (!param) return kNoMemory;
    if (int status = InternName(name, &param->name)) return status;
    JsParamDecl* added = param.get();
    if (int status = AppendOwned(out, std::move(param))) return status;
    if (int status = NextToken()) return status;
    // The mark stands between name and type, as in "count?: integer".
    if (AtPunct(*this, '?')) {
      added->optional = 1;
      if (int status = NextToken()) return status;
    }
    if (int status = ParseTypeDecl(&added->type)) return status;
    if (AtPunct(*this, ')')) break;
    if (!AtPunct(*this, ',')) return kSyntaxError;
  }
  return NextToken();
}

int JsParser::ParseTypeDecl(JsTypeDecl* out) {
  // Without a colon the annotation is absent: that is a success, no token is consumed and *out
  // keeps its initial values.
  if (!AtPunct(*this, ':')) return 0;
  if (int status = NextToken()) return status;
  BmStr type_name;
  if (tokenKind == kTokenIdentifier) {
    type_name = name;
  } else if (AtOperator(*this, kOpVoid)) {
    type_name = BmStr::FromText("void");  // the word void reads as an operator
  } else {
    return kSyntaxError;
  }
  if (int status = NextToken()) return status;
  // Joins a dotted name into one text: "a", "b" and "C" become "a.b.C". At least one name is
  // always present, so an empty result can only mean that the concatenation failed.
  while (AtPunct(*this, '.')) {
    if (int status = NextToken()) return status;
    if (tokenKind != kTokenIdentifier) return kSyntaxError;
    type_name = StrConcat(StrConcat(type_name, BmStr::FromText(".")), name);
    if (type_name.length == 0) return kNoMemory;
    if (int status = NextToken()) return status;
  }

  int32_t type = 0;
  for (const TypeName& entry : kTypeNames) {
    if (strcmp(entry.name, type_name.Text()) == 0) type = entry.type;
  }
  if (strcmp(type_name.Text(), "void") == 0 || strcmp(type_name.Text(), "any") == 0) {
    return RaiseError("Type is not supported yet");
  }
  if (type == 0) {
    type = kKindObject;  // a declared class
    // The full dotted name is kept as a single atom, and its parts as a path. A path already in
    // *out is freed first so that the new one doesn't add to it.
    if (int status = InternName(type_name, &out->className)) return status;
    out->classPath.Free();
    if (int status = ParseAtomPath(type_name, &out->classPath)) return status;
  }
  out->type = type;
  // One pair of brackets is read at most. In "integer[][]" the second "[" is left for the caller,
  // and ParseParams, for one, rejects it.
  if (AtPunct(*this, '[')) {
    out->isArray = 1;
    if (int status = NextToken()) return status;
    if (!AtPunct(*this, ']')) return kSyntaxError;
    if (int status = NextToken()) return status;
  }
  return 0;
}
