/*
 * Parses class and function declarations from short texts and checks the resulting nodes, type
 * signatures, error messages and name lookup. Trees are compared as compact text, in which a type
 * is a colon and its kind number, "?" marks an optional parameter and "[]" an array. A successful
 * parse hands the test a tree that it must delete, and the class declaration in it is
 * reference-counted, so it can outlive that tree. The namespace of a full name comes through a
 * process-wide hook, which the test that sets it also clears.
 */
#include "script/js_class_declaration.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "script/js_parse_script.h"
#include "script/parse_test_util.h"

namespace {

// The declaration of the single class statement of text; the caller owns
// the tree that holds it.
JsClassDeclaration* ParseClass(const char* text, JsSyntaxNode** tree) {
  *tree = nullptr;
  // Null means either that the text did not parse or that its root is no class; in the second case
  // the tree is still set.
  if (ParseScript(BmStr::FromText(text), JsSourcePos(), tree) != 0) return nullptr;
  // A single statement is the root itself, without a list node around it, so the kind can be
  // checked directly.
  if ((*tree)->kind != kNodeClass) return nullptr;
  return static_cast<JsClassDeclaration*>((*tree)->expr.classDecl);
}

TEST(JsClassDeclarationTest, ClassStatement) {
  JsSyntaxNode* tree = nullptr;
  JsClassDeclaration* cls = ParseClass(
      "class A { x: integer; y: string[]; f(a, b?: real): boolean { return true; } "
      "constructor(v) { } }",
      &tree);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(AtomText(cls->name), "A");
  EXPECT_EQ(cls->library, nullptr);
  // Properties, methods and the constructor are kept apart: this class has two, one and one.
  ASSERT_EQ(cls->properties.count, 2u);
  EXPECT_EQ(AtomText(cls->properties[0]->name), "x");
  EXPECT_EQ(TypeText(cls->properties[0]->type), ":3");
  EXPECT_EQ(AtomText(cls->properties[1]->name), "y");
  EXPECT_EQ(TypeText(cls->properties[1]->type), ":2[]");

  ASSERT_EQ(cls->methods.count, 1u);
  const JsMethodDeclaration* f = cls->methods[0];
  EXPECT_EQ(AtomText(f->name), "f");
  // An untyped parameter shows its name alone, so a stays bare while the optional real b becomes
  // "b?:4".
  EXPECT_EQ(ParamsText(f->params, true), "(a b?:4)");
  EXPECT_EQ(TypeText(f->resultType), ":5");
  EXPECT_EQ(TreeText(f->body), "(return true)");
  // The sum is a short way to check that none of the three flags is set.
  EXPECT_EQ(f->criticalSection + f->apiMethod + f->allowCallFromClient, 0);

  ASSERT_NE(cls->constructor, nullptr);
  // The constructor is known by its own field and carries the name atom 0.
  EXPECT_EQ(cls->constructor->name, 0u);
  EXPECT_EQ(ParamsText(cls->constructor->params, true), "(v)");
  EXPECT_EQ(TreeText(cls->constructor->body), "(list)");
  EXPECT_EQ(Bytes(cls->GetFullName()), "A");

  // The class outlives the tree while someone else holds it.
  cls->AddRef();
  JsSyntaxNode::Delete(tree);
  EXPECT_EQ(cls->RefCount(), 1);
  cls->Release();
}

TEST(JsClassDeclarationTest, ClassStatementInAProgram) {
  // No semicolon is needed after the class; the statement is its node.
  ParseOutcome outcome = ParseText("class A { } x = 1");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.tree, "(list (class) (= x 1))");
}

TEST(JsClassDeclarationTest, DeclaredTypes) {
  struct Case {
    const char* text;
    const char* signature;  // parameters and result type
    // The outer message is the same for plain syntax errors and refused types; the inner one tells
    // them apart.
    const char* inner;      // error message, "" when parsing succeeds or for 13
    int status;
  };
  // number and real share kind 4, and date and Date share 6. Any other name becomes kind 7 with
  // the name after "=", and a trailing comma adds no parameter.
  const Case cases[] = {
      {"function f(a: number, b: real, c: date, d: Date, e: boolean) {}", "(a:4 b:4 c:6 d:6 e:5)",
       "", 0},
      {"function f(a: string, b?, c?: integer[]): ns.Customer[] {}",
       "(a:2 b? c?:3[]):7=ns.Customer[]", "", 0},
      {"function f(a, b,) {}", "(a b)", "", 0},
      {"function f(a: Customer) {}", "(a:7=Customer)", "", 0},
      {"function f(a: any) {}", "", "Type is not supported yet", 8},
      {"function f(): void {}", "", "Type is not supported yet", 8},
      {"function f(a b) {}", "", "", 8},
      {"function f(a:) {}", "", "", 8},
      {"function f(a: x.) {}", "", "", 8},
      {"function f(a: x[) {}", "", "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(BmStr::FromText(c.text), JsSourcePos(), &tree);
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      // Both parts are joined, so "(a:2 b? c?:3[]):7=ns.Customer[]" checks parameters and result
      // at once; a missing result type adds nothing.
      EXPECT_EQ(ParamsText(tree->params, true) + TypeText(tree->resultType), c.signature);
      JsSyntaxNode::Delete(tree);
    } else {
      const BmErrorInfo* error = CurrentErrorFor(status);
      ASSERT_NE(error, nullptr);
      // An error without an inner one counts as "", so those rows also check that no extra message
      // appears.
      EXPECT_EQ(error->inner != nullptr ? Bytes(error->inner->message) : "", c.inner);
    }
  }

  // The class path of a dotted type name.
  JsSyntaxNode* tree = nullptr;
  ASSERT_EQ(
      ParseScript(BmStr::FromText("function f(): crm.data.Customer {}"), JsSourcePos(), &tree), 0);
  const JsTypeDecl& type = tree->resultType;
  // The path keeps the three parts separately, while className holds the dotted name as one atom.
  ASSERT_EQ(type.classPath.count, 3u);
  EXPECT_EQ(AtomText(type.classPath[0]), "crm");
  EXPECT_EQ(AtomText(type.classPath[2]), "Customer");
  EXPECT_EQ(AtomText(type.className), "crm.data.Customer");
  JsSyntaxNode::Delete(tree);
}

// A name may be used once per class, whether by a property or a method and in either order. A
// second constructor has a message of its own.
TEST(JsClassDeclarationTest, ClassErrors) {
  struct Case {
    const char* text;
    const char* inner;
  };
  const Case cases[] = {
      {"class A { x: integer; x: string; }", "Class member 'x' already declared"},
      {"class A { x: integer; x() {} }", "Class member 'x' already declared"},
      {"class A { f() {} f: string; }", "Class member 'f' already declared"},
      {"class A { constructor() {} constructor(a) {} }",
       "Constructor already defined for the class"},
      {"class A { x: any; }", "Type is not supported yet"},
      {"class A { x; }", ""},
      {"class A { 'x': integer; }", ""},
      {"class { }", ""},
      {"class A x: integer; }", ""},
      {"class A { f() return 1; }", ""},
      {"class A { x: integer;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseOutcome outcome = ParseText(c.text);
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(outcome.message, "JavaScript syntax error.\nUnknown source,   line 1");
    EXPECT_EQ(outcome.inner, c.inner);
  }
}

// Ignores its argument, which lets the test below pass a pointer to something that is no library.
BmStr CrmNamespace(const JsCodeLibrary*) { return BmStr::FromText("crm"); }

TEST(JsClassDeclarationTest, FullNameAndLookup) {
  JsSyntaxNode* tree = nullptr;
  JsClassDeclaration* cls = ParseClass("class Customer { load() {} save(): boolean {} }", &tree);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(Bytes(cls->GetFullName()), "Customer");

  int library_stand_in = 0;  // only its address is used
  cls->library = reinterpret_cast<JsCodeLibrary*>(&library_stand_in);
  SetLibraryNamespaceHook(&CrmNamespace);
  EXPECT_EQ(Bytes(cls->GetFullName()), "crm.Customer");
  // Once set, nameText takes the place of the declared name, and the namespace still goes in
  // front.
  cls->nameText = BmStr::FromText("Client");
  EXPECT_EQ(Bytes(cls->GetFullName()), "crm.Client");
  SetLibraryNamespaceHook(nullptr);
  // Must be undone before the tree is deleted, since the pointer leads to a local int and not to a
  // library.
  cls->library = nullptr;

  EXPECT_EQ(FindDeclarationByName(cls->methods, BmStr::FromText("save")), cls->methods[1]);
  // The lookup needs the exact case and the whole name: neither "Save" nor the prefix "sav" finds
  // "save".
  EXPECT_EQ(FindDeclarationByName(cls->methods, BmStr::FromText("Save")), nullptr);
  EXPECT_EQ(FindDeclarationByName(cls->methods, BmStr::FromText("sav")), nullptr);
  JsSyntaxNode::Delete(tree);
}

}  // namespace
