/*
 * Parses script text and checks either the tree, written in a parenthesised prefix form, or the
 * error. ParseText gathers status, outer message, inner message and tree text in one outcome, and
 * ExpectShapes compares the tables of accepted input with it. Refused input must give status 8, an
 * outer message with source and line, and an inner message where the parser can name what it
 * wanted. The position test calls ParseScript itself, because it needs the nodes and not their
 * text. One test changes shared state: it adds global names and flips the override switch, which
 * it sets back to off at the end.
 */
#include "script/js_parse_script.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "script/js_standard_environments.h"
#include "script/parse_test_util.h"

namespace {

constexpr const char* kSyntaxError = "JavaScript syntax error.\nUnknown source,   line 1";

// In the tree text, _ marks an absent part, such as a missing else. A number after @ is the index
// of the statement where a case label starts: in the switch row both cases start at 0 and default
// at 2, after f( ) and the break.
struct ShapeCase {
  const char* text;
  const char* tree;
};

void ExpectShapes(const ShapeCase* begin, const ShapeCase* end) {
  for (const ShapeCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->text);
    ParseOutcome outcome = ParseText(c->text);
    // A plain EXPECT lets the tree comparison run as well, and the parser's messages are printed
    // when text is unexpectedly refused.
    EXPECT_EQ(outcome.status, 0) << outcome.message << "\n" << outcome.inner;
    EXPECT_EQ(outcome.tree, c->tree);
  }
}

// Empty statements leave no node, a block with one statement collapses into that statement, and
// several become a list. A line feed after return ends it, so the x on the next line is a
// statement of its own.
TEST(ParseScriptTest, StatementShapes) {
  const ShapeCase cases[] = {
      {"", "(list)"},
      {" ;; // only a comment\n /* and a block */ ;", "(list)"},
      {"a", "a"},
      {"{ a; }", "a"},
      {"a; b", "(list a b)"},
      {"{}", "(list)"},
      {"var a = 1, b", "(var a=1 b)"},
      {"if (x) {}", "(if x (list) _)"},
      {"if (x) a; else if (y) b; else c", "(if x a (if y b c))"},
      {"function f() { return\nx }", "(function f() (list (return _) x))"},
      {"function f() { return }", "(function f() (return _))"},
      {"function f() { return x, y; }", "(function f() (return (, x y)))"},
      {"throw 'x'", "(throw 'x')"},
      {"for (k in obj) f(k)", "(forin k obj f( k ))"},
      {"for (var i = 0; i < 10; i++) s += i", "(for (var i=0) (< i 10) (x++ i) (+= s i))"},
      {"for (i = 0, j = 9; ; ) break", "(for (, (= i 0) (= j 9)) _ _ (break))"},
      {"for (;;) { continue; }", "(for _ _ _ (continue))"},
      {"while (a) { a--; b }", "(while a (list (x-- a) b))"},
      {"do x++; while (x < 3)", "(do (x++ x) (< x 3))"},
      {"with (x) { y; }", "(with x y)"},
      {"switch (x) { case 1: case 2: f(); break; default: g(); }",
       "(switch x case:1@0 case:2@0 default@2 f( ) (break) g( ))"},
      {"switch (x) { case 'a': ; case true: }", "(switch x case:'a'@0 case:true@0)"},
      {"try f(); catch (e) g();", "(try f( ) e g( ) _)"},
      {"try { a; b } catch (e) {} finally { h(); }", "(try (list a b) e (list) h( ))"},
      {"function f(a, b) { var c = a; return c }", "(function f(a b) (list (var c=a) (return c)))"},
  };
  ExpectShapes(cases, cases + sizeof(cases) / sizeof(cases[0]));
}

// Assignment groups from the right and binary operators from the left, so 1 - 2 - 3 - 4 is ((1 -
// 2) - 3) - 4. A minus before a number is folded into the literal, while -x keeps a neg node. ~
// gives the same node as !, templates turn into additions, and TypeReal is replaced by its number,
// 4.
TEST(ParseScriptTest, ExpressionShapes) {
  // The long row that starts with a || b uses one operator from each binary level, loosest first,
  // so swapping two neighbouring levels in the parser would change its nesting.
  const ShapeCase cases[] = {
      {"a = b = 1", "(= a (= b 1))"},
      {"x += y", "(+= x y)"},
      {"x >>>= 2", "(>>>= x 2)"},
      {"a.b = 1; a[0] = 1; f(x).y = 1", "(list (= a.b 1) (= a[0] 1) (= f( x ).y 1))"},
      {"1 - 2 - 3 - 4", "(- (- (- 1 2) 3) 4)"},
      {"8 / 4 / 2", "(/ (/ 8 4) 2)"},
      {"a / b * c", "(* (/ a b) c)"},
      {"a - (b - c)", "(- a (- b c))"},
      {"a < b < c", "(< (< a b) c)"},
      {"a || b && c | d ^ e & f == g < h << i + j * k",
       "(|| a (&& b (| c (^ d (& e (== f (< g (<< h (+ i (* j k))))))))))"},
      {"a ? b : c, d", "(, (? a b c) d)"},
      {"f(c ? 1 : 2, y)", "f( (? c 1 2) y )"},
      {"a ? b = 1 : c", "(? a (= b 1) c)"},
      {"-5; -2.5; -x", "(list -5 r-2.5 (neg x))"},
      {"2 * -3", "(* 2 -3)"},
      {"a + !b", "(+ a (! b))"},
      {"x++ + y", "(+ (x++ x) y)"},
      {"!(!x)", "(! (! x))"},
      {"-x++", "(neg (x++ x))"},
      {"~x; --y; ++z", "(list (! x) (--x y) (++x z))"},
      {"typeof a; delete a.b; void 0", "(list (typeof a) (delete a.b) (void 0))"},
      {"a instanceof B == c", "(== (instanceof a B) c)"},
      {"new X", "(new X)"},
      {"new a.X(1, 2)", "(new a.X 1 2)"},
      {"new X()", "(new X)"},
      {"x = {a: 1, 'b': 2, 3: c}", "(= x { a:1 'b':2 3:c })"},
      {"x = {}; y = {a: 1,}", "(list (= x { }) (= y { a:1 }))"},
      {"x = [1, 2,]; y = []", "(list (= x [ 1 2 ]) (= y [ ]))"},
      {"function f() {}", "(function f() (list))"},
      {"obj['default']", "obj['default']"},
      {"a.b(x, 2)[i].c", "a.b( x 2 )[i].c"},
      {"`a${x}b`", "(+ (+ 'a' x) 'b')"},
      {"TypeReal + undefined + null", "(+ (+ 4 undefined) null)"},
      {"f(function g(a) { return a; })", "f( (function g(a) (return a)) )"},
  };
  ExpectShapes(cases, cases + sizeof(cases) / sizeof(cases[0]));
}

// The accepted language is narrower than standard JavaScript. An empty statement as an if body,
// var inside for-in, !!x, shorthand properties and arrow functions are refused here. Some have an
// accepted spelling in the shape tables: {} as the body, !(!x), or obj['default'] for obj.default.
// A trailing comma is fine in arrays and objects but not in call arguments.
TEST(ParseScriptTest, SyntaxErrors) {
  struct Case {
    const char* text;
    const char* inner;  // "" for a plain syntax error
  };
  const Case cases[] = {
      {"var this = 1", "Invalid variable name"},
      {"var 1", ""},
      {"if (x) ;", ""},
      {"if x) a", ""},
      {"for (var k in obj) f()", ""},
      {"for (a.b in c) f()", ""},
      {"for (f(1) in c) f()", ""},
      {"for (i = 0; i < 3) f()", ""},
      {"with (x) y;", ""},
      {"do a; (x)", ""},
      {"switch (x) { case 1: a; case 1: b; }", "Case '1' already declared."},
      {"switch (x) { case 'k': case 'k': }", "Case 'k' already declared."},
      {"switch (x) { case y: a; }", "Literal value expected in 'case' statement."},
      {"switch (x) { default: a; default: b; }", "Duplicate 'default' statement."},
      {"switch x { }", "'(' expected."},
      {"switch (x { }", "')' expected."},
      {"switch (x) case 1: a;", "'{' expected."},
      {"switch (x) { case 1 a; }", "':' expected."},
      {"switch (x) { default a; }", "':' expected."},
      {"try {} finally {}", "'catch' expected."},
      {"try {} catch e {}", "'(' expected."},
      {"try {} catch (1) {}", "Variable name expected."},
      {"try {} catch (e {}", "')' expected."},
      {"{ a;", ""},
      {"'unterminated", ""},
      {"a = 1 +", ""},
      {"x = function (a) {}", ""},
      {"function f(a b) {}", ""},
      {"!!x", ""},
      {"- -x", ""},
      {"-'a'", ""},
      {"-true", ""},
      {"obj.default", ""},
      {"obj.new", ""},
      {"x = {a}", ""},
      {"x = [,1]", ""},
      {"f(a,)", ""},
      {"1 = x", ""},
      {"f() + 1 = 2", ""},
      {"(a ? b) ", ""},
      {"a => a", ""},
      {"x = #", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseOutcome outcome = ParseText(c.text);
    // The tokenizer reports an open string or a stray # as 13. The parser has to turn that into 8
    // with the ordinary syntax error message.
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(outcome.message, kSyntaxError);
    EXPECT_EQ(outcome.inner, c.inner);
  }
}

TEST(ParseScriptTest, ErrorNamesTheLineWhereParsingStopped) {
  JsSourcePos position;
  position.source = UrlNameTable().InternText("http://host/lib/orders.js");
  position.line = 10;
  ParseOutcome outcome = ParseText("x = 1;\nif (a\n  b) c", position);
  EXPECT_EQ(outcome.status, 8);
  EXPECT_EQ(outcome.message, "JavaScript syntax error.\nhttp://host/lib/orders.js,   line 13");
  EXPECT_EQ(outcome.inner, "");

  // Lines of a multi-line string count toward the position.
  outcome = ParseText("s = 'a\nb\nc';\ntry {} finally {}");
  EXPECT_EQ(outcome.message, "JavaScript syntax error.\nUnknown source,   line 4");
  EXPECT_EQ(outcome.inner, "'catch' expected.");
}

TEST(ParseScriptTest, NodesCarryTheirPosition) {
  BmStr text = BmStr::FromText("a;\n\nb = 1");
  JsSourcePos position;
  position.source = UrlNameTable().InternText("http://host/p.js");
  position.line = 5;
  JsSyntaxNode* tree = nullptr;
  ASSERT_EQ(ParseScript(text, position, &tree), 0);
  // Checked with ASSERT because the lines below index both items.
  ASSERT_EQ(tree->items.count, 2u);
  EXPECT_EQ(tree->items[0]->pos.line, 5);
  EXPECT_EQ(tree->items[1]->pos.line, 7);
  EXPECT_EQ(tree->items[1]->pos.source, position.source);
  // The caller owns the tree that ParseScript hands out, so it is released here, after the last
  // read of its nodes.
  JsSyntaxNode::Delete(tree);
}

// Parsing does not run the script, so this body only gives the registration a function to point
// at.
int NativeForTest(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return 0;
}

// With the override off, a native function's bare name cannot be assigned, compound-assigned or
// used as a call target on the left. A member of that name, a member of the function and an
// ordinary global variable stay assignable. With the override on all six rows parse.
TEST(ParseScriptTest, AssigningToNativeGlobalNames) {
  // The names must be registered before any text is parsed, since the refusal depends on the
  // parser finding a native function under that name.
  ASSERT_EQ(GlobalEnvironment().AddNativeFunctionByName("ParserTestNative", &NativeForTest), 0);
  ASSERT_EQ(GlobalEnvironment().AddVariable(MemberNameTable().InternText("ParserTestValue"),
                                            BmVariant(), 0),
            0);
  const struct {
    const char* text;
    int status_off;  // with the override off; with it on every case parses
  } cases[] = {
      {"ParserTestNative = 1", 8},   {"ParserTestNative += 1", 8},  {"ParserTestNative() = 1", 8},
      {"a.ParserTestNative = 1", 0}, {"ParserTestNative.x = 1", 0}, {"ParserTestValue = 1", 0},
  };
  for (bool allow : {false, true}) {
    SetAllowGlobalNamesOverride(allow);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (allow ? " (override on)" : ""));
      ParseOutcome outcome = ParseText(c.text);
      EXPECT_EQ(outcome.status, allow ? 0 : c.status_off);
      if (outcome.status != 0) {
        EXPECT_EQ(outcome.message, kSyntaxError);
      }
    }
  }
  // The switch outlives this test, so leaving it on would change what later tests in the same
  // process accept.
  SetAllowGlobalNamesOverride(false);
}

// A recursive parser needs a depth limit, or such input would exhaust the call stack and end the
// process. Each row nests through a different construct, so a path that forgets to count its depth
// is noticed.
TEST(ParseScriptTest, DeepNestingIsASyntaxError) {
  auto repeat = [](const std::string& unit, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += unit;
    return text;
  };
  // The balanced rows, such as the parentheses, can fail only through their depth. Those left open
  // are wrong anyway and check that the parser still returns with an error. The chain of + is not
  // nested in the text, but its tree leans 10000 levels to the left.
  const std::string deep[] = {
      repeat("(", 10000) + "x" + repeat(")", 10000),
      repeat("[", 10000),
      repeat("{", 10000),
      repeat("if (a) ", 10000) + "b",
      repeat("a = ", 10000) + "b",
      repeat("f(", 10000),
      repeat("x[", 10000),
      "a" + repeat(" + a", 10000),
      repeat("c ? ", 10000),
      repeat("function f() {", 10000),
      "x = " + repeat("{a:", 10000),
  };
  for (const std::string& text : deep) {
    // The texts run to tens of thousands of characters, so the trace shows just the start.
    SCOPED_TRACE(text.substr(0, 20));
    ParseOutcome outcome = ParseText(text);
    EXPECT_EQ(outcome.status, 8);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The line
    // and inner message are left open.
    EXPECT_EQ(outcome.message.rfind("JavaScript syntax error.\n", 0), 0u);
  }
  // Nesting that real scripts use stays well inside the limit.
  const std::string fine[] = {
      repeat("(", 100) + "x" + repeat(")", 100),
      "s = 'a'" + repeat(" + x", 300),
      repeat("if (a) ", 100) + "b",
  };
  for (const std::string& text : fine) {
    SCOPED_TRACE(text.substr(0, 20));
    // Together with the rows above, this puts the limit between 100 and 10000 parentheses, and
    // between 300 and 10000 chained additions.
    EXPECT_EQ(ParseText(text).status, 0);
  }
}

}  // namespace
