/*
 * Builds syntax trees by hand, without the parser, and checks the source text they print. Small
 * builder functions fill the node fields for each kind, and the print tests compare the result in
 * two ways: byte for byte with the expected text, and token for token with the source an author
 * would write. The second check shows that the printer's own spacing does not change the meaning.
 * Children belong to the node they are attached to, so a test deletes only the root and must not
 * attach one node in two places. The last tests cover position text, the reference held by a class
 * node and the joining of two conditions.
 */
#include "script/js_syntax_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "script/script_test_util.h"
#include "support/variant_values.h"

namespace {

// Builders of hand-made trees, as the parser would make them.
using Node = JsSyntaxNode;

Node* Make(int32_t kind) { return new Node(kind, JsSourcePos()); }

Node* Int(int64_t v) {
  Node* n = Make(kNodeLiteral);
  n->value.SetInteger(v);
  return n;
}
Node* Real(double v) {
  Node* n = Make(kNodeLiteral);
  n->value.SetReal(v);
  return n;
}
Node* Str(const std::string& v) {
  Node* n = Make(kNodeLiteral);
  BmStr text;
  EXPECT_EQ(text.AssignBytes(v.data(), v.size()), 0);
  n->value.SetString(std::move(text));
  return n;
}

JsPathElem* NameElem(const char* name) {
  auto* e = new JsPathElem();
  e->elemKind = kPathName;
  e->name = AtomOf(name);
  return e;
}
// A call is one path element that carries both the name and the arguments, not a name followed by
// a call. It starts as a name element and has its kind changed.
JsPathElem* CallElem(const char* name, std::vector<Node*> args) {
  JsPathElem* e = NameElem(name);
  e->elemKind = kPathCall;
  for (Node* a : args) EXPECT_EQ(e->args.Append(a), 0);
  return e;
}
JsPathElem* IndexElem(Node* index) {
  auto* e = new JsPathElem();
  e->elemKind = kPathIndex;
  e->index = index;
  return e;
}
// Elements run from left to right: a.b(x, 2)[i].c is four of them, the name a, the call b, the
// index i and the name c.
Node* Path(std::vector<JsPathElem*> elems) {
  Node* n = Make(kNodePath);
  for (JsPathElem* e : elems) EXPECT_EQ(n->path.Append(e), 0);
  return n;
}
// A plain variable is a path with a single name element.
Node* Ref(const char* name) { return Path({NameElem(name)}); }

// The four increment and decrement forms keep their operand in body, while the other operators use
// left and right. A unary operator such as typeof leaves right null.
Node* Op(int32_t code, Node* left, Node* right = nullptr) {
  Node* n = Make(kNodeOperator);
  n->expr.code = code;
  if (code == kOpPreInc || code == kOpPreDec || code == kOpPostInc || code == kOpPostDec) {
    n->body = left;
  } else {
    n->left = left;
    n->right = right;
  }
  return n;
}
// The constructor's path goes in left, through Op, and the arguments go in items. An empty list
// prints without parentheses, as in "new X".
Node* New(Node* path, std::vector<Node*> args) {
  Node* n = Op(kOpNew, path);
  for (Node* a : args) EXPECT_EQ(n->items.Append(a), 0);
  return n;
}
Node* Cmp(int32_t code, Node* left, Node* right) {
  Node* n = Make(kNodeComparison);
  n->expr.code = code;
  n->left = left;
  n->right = right;
  return n;
}
// Serves the node kinds built around one expression; the other slots change meaning with the kind.
// For an if, left is the branch taken and right the else. For a for loop, left is the start, expr
// the condition and right the step. For a try, body is guarded, left is the catch block and right
// the finally block.
Node* WithExpr(int32_t kind, Node* expr, Node* left = nullptr, Node* right = nullptr,
               Node* body = nullptr) {
  Node* n = Make(kind);
  n->expr.node = expr;
  n->left = left;
  n->right = right;
  n->body = body;
  return n;
}
Node* List(int32_t kind, std::vector<Node*> items) {
  Node* n = Make(kind);
  for (Node* i : items) EXPECT_EQ(n->items.Append(i), 0);
  return n;
}
Node* Assign(Node* target, Node* value) {
  Node* n = Make(kNodeAssign);
  n->left = target;
  n->right = value;
  return n;
}
// A null initializer stands for a name declared without a value, as b in "var a = 1, b".
Node* Var(std::vector<std::pair<const char*, Node*>> decls) {
  Node* n = Make(kNodeVar);
  for (auto& [name, init] : decls) {
    auto* d = new JsVarDecl();
    d->name = AtomOf(name);
    d->init = init;
    EXPECT_EQ(n->declarations.Append(d), 0);
  }
  return n;
}
// Keys are nodes too: a string literal prints quoted and a one-name path prints bare.
Node* Object(std::vector<std::pair<Node*, Node*>> members) {
  Node* n = Make(kNodeObject);
  for (auto& [key, value] : members) {
    auto* m = new JsMemberPair();
    m->key = key;
    m->value = value;
    EXPECT_EQ(n->members.Append(m), 0);
  }
  return n;
}
Node* Function(const char* name, std::vector<const char*> params, Node* body) {
  Node* n = Make(kNodeFunction);
  n->funcName = AtomOf(name);
  for (const char* p : params) {
    auto* d = new JsParamDecl();
    d->name = AtomOf(p);
    EXPECT_EQ(n->params.Append(d), 0);
  }
  n->body = body;
  return n;
}

// The case owns its tree until the test loop deletes it after printing.
struct PrintCase {
  Node* tree;
  const char* printed;
  // Source the printed text must tokenize like: the text a script author
  // would write for the same tree.
  const char* source;
};

// Nesting lives in the tree's shape, so the printer has to add parentheses to keep it. For a - (b
// - c) with 5, 3 and 1 the answer is 3; printed without them it would read as (5 - 3) - 1, which
// is 1.
TEST(JsSyntaxNodeTest, ToSourceTextOfExpressions) {
  const PrintCase cases[] = {
      {Op(kOpSub, Ref("a"), Op(kOpSub, Ref("b"), Ref("c"))), "a-( b-c )", "a - (b - c)"},
      {Op(kOpMul, Op(kOpAdd, Ref("a"), Int(1)), Ref("b")), "( a+1 )*b", "(a + 1) * b"},
      {Cmp(kCmpInstanceof, Ref("x"), Ref("y")), "x instanceof y", "x instanceof y"},
      {Cmp(kCmpLe, Cmp(kCmpEq, Ref("a"), Ref("b")), Op(kOpAdd, Ref("c"), Int(1))),
       "( a == b ) <= ( c+1 )", "(a == b) <= (c + 1)"},
      {Op(kOpNegate, Ref("a")), "-a", "-a"},
      {Op(kOpNegate, Op(kOpAdd, Ref("a"), Ref("b"))), "-( a+b )", "-(a + b)"},
      {Op(kOpNot, Ref("a")), "!a", "!a"},
      {Op(kOpTypeof, Ref("a")), "typeof a", "typeof a"},
      {Op(kOpDelete, Path({NameElem("o"), NameElem("p")})), "delete o.p", "delete o.p"},
      {Op(kOpVoid, Int(0)), "void 0", "void 0"},
      {Op(kOpPreInc, Ref("i")), "++i", "++i"},
      {Op(kOpPostDec, Ref("i")), "i--", "i--"},
      {New(Ref("X"), {Int(1), Int(2)}), "new X(1, 2)", "new X(1, 2)"},
      {New(Ref("X"), {}), "new X", "new X"},
      {Path({NameElem("a"), CallElem("b", {Ref("x"), Int(2)}), IndexElem(Ref("i")),
             NameElem("c")}),
       "a.b(x, 2)[i].c", "a.b(x, 2)[i].c"},
      {Assign(Ref("a"), Op(kOpAdd, Ref("b"), Int(1))), "a = ( b+1 )", "a = (b + 1)"},
      {WithExpr(kNodeConditional, Ref("c"), Int(1), Int(2)), "c ? 1 : 2", "c ? 1 : 2"},
      {Object({{Str("k"), WithExpr(kNodeConditional, Ref("c"), Int(1), Int(2))},
               {Ref("n"), Int(3)}}),
       "({ 'k' : (c ? 1 : 2), n : 3 })", "({'k': (c ? 1 : 2), n: 3})"},
      {List(kNodeArray, {Int(1), Str("x")}), "[ 1, 'x' ]", "[1, 'x']"},
      {List(kNodeComma, {Ref("a"), Ref("b")}), "a, b", "a, b"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.printed);
    BmStr printed = c.tree->ToSourceText();
    EXPECT_EQ(Bytes(printed), c.printed);
    // Comparing tokens ignores spacing, so "a-( b-c )" and "a - (b - c)" count as equal.
    EXPECT_EQ(Tokenize(Bytes(printed)), Tokenize(c.source));
    JsSyntaxNode::Delete(c.tree);
  }
}

TEST(JsSyntaxNodeTest, ToSourceTextOfStatements) {
  Node* compound = Make(kNodeCompoundAssign);
  compound->left = Ref("x");
  // The code is that of the plain operator; the printer adds the equals sign, giving "<<=".
  compound->expr.code = kOpShl;
  compound->right = Int(2);

  // Statements of a switch form one flat list, and each label holds the index of the statement it
  // stands before. Labels 1 and 2 share index 0, default has index 1 and label 3 has index 2.
  // Label 4 has index 3, one past the last of the three statements, and the expected text does not
  // show it.
  Node* sw = WithExpr(kNodeSwitch, Ref("k"));
  for (Node* s : {Ref("a"), Ref("b"), Make(kNodeBreak)}) EXPECT_EQ(sw->items.Append(s), 0);
  for (auto [value, index] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 2},
                              std::pair{4, 3}}) {
    auto* label = new JsCaseLabel();
    label->value.SetInteger(value);
    label->index = index;
    EXPECT_EQ(sw->caseLabels.Append(label), 0);
  }
  sw->hasDefault = 1;
  sw->defaultIndex = 1;

  // The loop name is kept as an atom in expr, the list in right and the loop's body in body.
  Node* for_in = WithExpr(kNodeForIn, nullptr, nullptr, Ref("list"), Ref("f"));
  for_in->expr.atom = AtomOf("item");
  Node* try_node = WithExpr(kNodeTry, nullptr, Ref("c"), Ref("d"), Ref("b"));
  try_node->expr.atom = AtomOf("e");

  // Spacing is compared exactly, so the doubled and trailing blanks in the expected texts matter.
  // Braces depend on the branch: an assignment stands bare after if, while a comma list or a
  // return is wrapped in them.
  const PrintCase cases[] = {
      {List(kNodeStatementList, {Assign(Ref("a"), Int(1)), Ref("b")}), "{ a = ( 1 ); b;  }",
       "{ a = (1); b; }"},
      {Var({{"a", Int(1)}, {"b", nullptr}}), "var a = 1, b", "var a = 1, b"},
      {WithExpr(kNodeIf, Ref("c"), Assign(Ref("a"), Int(1)), Make(kNodeReturn)),
       "if ( c) a = ( 1 ) else { return; }", "if (c) a = (1) else { return; }"},
      {WithExpr(kNodeIf, Ref("c"), List(kNodeComma, {Ref("a"), Ref("b")})),
       "if ( c) { a, b }", "if (c) { a, b }"},
      {WithExpr(kNodeFor, Ref("c"), Var({{"i", Int(0)}}), Op(kOpPostInc, Ref("i")), Ref("f")),
       "for ( var i = 0; c; i++ ) f", "for (var i = 0; c; i++) f"},
      {WithExpr(kNodeFor, nullptr, nullptr, nullptr, Make(kNodeBreak)), "for ( ; ;  ) break",
       "for (;;) break"},
      {for_in, "for ( item in list ) f", "for (item in list) f"},
      {WithExpr(kNodeWhile, Ref("c"), nullptr, nullptr, Make(kNodeContinue)),
       "while ( c ) continue", "while (c) continue"},
      {WithExpr(kNodeDoWhile, Ref("c"), nullptr, nullptr, Ref("f")), "do f while ( c ) ",
       "do f while (c)"},
      {WithExpr(kNodeWith, Ref("o"), nullptr, nullptr, Ref("f")), "with ( o ) {f}",
       "with (o) { f }"},
      {try_node, "try {b } catch ( e ) { c } finally d", "try { b } catch (e) { c } finally d"},
      {WithExpr(kNodeReturn, Ref("v")), "return v;", "return v;"},
      {WithExpr(kNodeThrow, Str("x")), "throw 'x'", "throw 'x'"},
      {compound, "x<<= 2", "x <<= 2"},
      {sw, "switch ( k) { case 1: case 2: a; default: b; case 3: break;  }",
       "switch (k) { case 1: case 2: a; default: b; case 3: break; }"},
      {Function("f", {"a", "b"}, WithExpr(kNodeReturn, Ref("a"))),
       "function f ( a,  b ) { return a; }", "function f(a, b) { return a; }"},
      {Function("g", {}, Ref("x")), "function g () { x }", "function g() { x }"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.printed);
    BmStr printed = c.tree->ToSourceText();
    EXPECT_EQ(Bytes(printed), c.printed);
    EXPECT_EQ(Tokenize(Bytes(printed)), Tokenize(c.source));
    // Reached even when a check fails, since EXPECT macros do not leave the loop.
    JsSyntaxNode::Delete(c.tree);
  }
}

TEST(JsSyntaxNodeTest, LiteralsPrintAndReadBack) {
  struct Case {
    Node* literal;
    const char* printed;
  };
  // Left unset on purpose: a new literal node's value prints as undefined, whereas null has to be
  // set.
  Node* undefined_literal = Make(kNodeLiteral);
  Node* null_literal = Make(kNodeLiteral);
  null_literal->value.SetNull();
  Node* bool_literal = Make(kNodeLiteral);
  bool_literal->value.SetBool(true);
  // The string case holds a quote, a line feed, a backslash followed by the letter b, a tab and a
  // carriage return. Each special character must come out as an escape.
  const Case cases[] = {
      {Real(2.50), "2.5"},
      // Reals keep their kind and every bit, so the text reads back equal.
      {Real(3.0), "3.0"},
      {Real(0.1234567), "0.1234567"},
      {Real(1e19), "1e19"},
      {Real(-2.5), "-2.5"},
      {Int(30), "30"},
      {Int(-5), "-5"},
      {undefined_literal, "undefined"},
      {null_literal, "null"},
      {bool_literal, "true"},
      {Str("it's\na\\b\t\r"), "'it\\'s\\na\\\\b\\t\\r'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(Bytes(c.literal->ToSourceText()), c.printed);
    JsSyntaxNode::Delete(c.literal);
  }
  // The printed string literal tokenizes back to the same value.
  Node* text = Str("it's\nmore");
  // Two entries, the literal and the end mark, show that the escaped quote did not end the string
  // early.
  EXPECT_EQ(Tokenize(Bytes(text->ToSourceText())), (std::vector<std::string>{
                                                       "L:s:it's\nmore", "E"}));
  JsSyntaxNode::Delete(text);
}

TEST(JsSyntaxNodeTest, PositionText) {
  Node* node = Ref("a");
  EXPECT_EQ(Bytes(node->GetPositionText()), "");
  node->pos.source = UrlNameTable().InternText("http://host/lib/code.js");
  node->pos.line = 4;
  EXPECT_EQ(Bytes(node->GetPositionText()), "http://host/lib/code.js,   line 5\n");
  JsSyntaxNode::Delete(node);
}

class CountedObject : public BmObject {
 public:
  ~CountedObject() override = default;
};

// Deleting a class node must give back exactly the reference it was handed. The count starts at 1,
// AddRef makes it 2 and Delete brings it back to 1, so the object is still valid for the final
// Release. The node prints as empty text.
TEST(JsSyntaxNodeTest, ClassNodeHoldsOneReference) {
  auto* declaration = new CountedObject();  // the library's reference
  Node* node = Make(kNodeClass);
  declaration->AddRef();  // the node's reference
  node->expr.classDecl = declaration;
  EXPECT_EQ(Bytes(node->ToSourceText()), "");
  JsSyntaxNode::Delete(node);
  EXPECT_EQ(declaration->RefCount(), 1);
  declaration->Release();
}

// With one side null the other comes back as the same pointer, not a copy, which is why a can be
// used again in the next call. With two sides the new node takes both over, so one Delete on it
// ends the test. The joined node has no source position of its own.
TEST(JsSyntaxNodeTest, CombineWithAndNode) {
  EXPECT_EQ(CombineWithAndNode(nullptr, nullptr), nullptr);
  Node* a = Ref("a");
  EXPECT_EQ(CombineWithAndNode(a, nullptr), a);
  EXPECT_EQ(CombineWithAndNode(nullptr, a), a);
  Node* both = CombineWithAndNode(a, Ref("b"));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(Bytes(both->ToSourceText()), "a&&b");
  EXPECT_EQ(both->pos.source, 0u);
  JsSyntaxNode::Delete(both);
}

}  // namespace
