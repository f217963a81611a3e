// The query parser: tree shapes, constant folding, syntax errors with their
// inner errors, nesting limits, and the tree operations.
#include "xquery/xq_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "xq_tree_text.h"

namespace {

// Parses query texts and compares the resulting trees, written as text by xqtext::Show, with the
// expected shapes. Parsed serves the shape and folding tests, while Inner reads the thread's error
// after a failed parse, so it has to run before ClearThreadError. The later tests work on the
// nodes themselves: cloning, adding content and marking record paths. The last one covers the
// lookup and hand-over of IndexEntryArray.
std::string Parsed(const char* text) {
  XqNodePtr root;
  int status = ParseXQuery(BmStr::FromText(text), &root);
  if (status != 0) return "ERR:" + std::to_string(status);
  return xqtext::Show(root.get());
}

// The cases fix how operators group and what is dropped. Chains of "or" and "and" become one node
// with many items, even through parentheses, as in "a and (b and c)". The return of a FLWOR ends
// before "or", so "return $x/a or $x/b" makes the whole FLWOR the left operand. White space around
// element text goes, and so does a blank piece before "{" in an attribute value, whereas " y" and
// "lead " keep their spaces. A leading slash becomes a call of fn:root().
TEST(ParseXQueryTest, Shapes) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"", "Seq()"},
      {"()", "Seq()"},
      {"(1)", "1"},
      {"1, 2", "Seq(1,2)"},
      {"5 - 3 - 1", "Sub(5,Sub(3,1))"},
      {"1 + 2 * 3 div 4", "Add(1,Mul(2,Div(3,4)))"},
      {"1 to 3", "Range(1,3)"},
      {"a or b or c", "Or(Step1:a,Step1:b,Step1:c)"},
      {"a and (b and c)", "And(Step1:a,Step1:b,Step1:c)"},
      {"a or b and c", "Or(Step1:a,And(Step1:b,Step1:c))"},
      {"-1", "Not(1)"},
      {"+1", "1"},
      {"- $x | $y", "Not(Union($x,$y))"},
      {"$a intersect $b", "Intersect($a,$b)"},
      {"$a != 'x'", "Cmp1($a,'x')"},
      {"for $x in A $y in B return $x", "Flwor(for $x=Step1:A;for $y=Step1:B;return $x)"},
      {"for $x in A, $y in B return $x", "Flwor(for $x=Step1:A;for $y=Step1:B;return $x)"},
      {"let $a := 1, $b := 2 return $a", "Flwor(let $a=1;let $b=2;return $a)"},
      {"for $x at $i in A return $i", "Flwor(for $x at $i=Step1:A;return $i)"},
      {"for $p in persons where $p/age > 3 stable order by $p/name descending, $p/id return $p",
       "Flwor(for $p=Step1:persons;where Cmp4(Path($p,Step1:age),3);order Path($p,Step1:name) "
       "desc;order Path($p,Step1:id) asc;return $p)"},
      {"for $x in A return $x/a or $x/b",
       "Or(Flwor(for $x=Step1:A;return Path($x,Step1:a)),Path($x,Step1:b))"},
      {"some $a in A, $b in B satisfies $a = $b", "Some($a in Step1:A;Some($b in Step1:B;Cmp0($a,$b)))"},
      {"every $a in A satisfies $a", "Every($a in Step1:A;$a)"},
      {"if (1) then 2 else 3", "If(1,2,3)"},
      {"/a", "Path(Call:fn:root(),Step1:a)"},
      {"//a", "Path(Call:fn:root(),Step3:a)"},
      {"a/b/c", "Path(Path(Step1:a,Step1:b),Step1:c)"},
      {"$x/@id", "Path($x,Step5:id)"},
      {"$x/@a*", "Path($x,Step5:a*)"},
      {"$x/child::", "Path($x,Step1)"},
      {"$x/parent::/b", "Path(Path($x,Step4),Step1:b)"},
      {"$x/text()", "Path($x,Call:text())"},
      {"count($x, 2)", "Call:count($x,2)"},
      {"text { 1 }", "1"},
      {"$a<b/>", "Seq($a,Elem:b())"},
      {"<a>  </a>", "Elem:a()"},
      {"<a> x </a>", "Elem:a('x')"},
      {"<a>x {1}<b/></a>", "Elem:a(Seq('x',1,Elem:b()))"},
      {"<a>{}</a>", "Elem:a(Seq())"},
      {"<a x=\" {1} y\"/>", "Elem:a(Attr:x[Concat(1,' y')])"},
      {"<a x=\" lead {1}\"/>", "Elem:a(Attr:x[Concat('lead ',1)])"},
      {"<a x='t'/><b/>", "Seq(Elem:a(Attr:x[\"t\"]),Elem:b())"},
      {"element e { 1 }", "Elem:e(1)"},
      {"element { 'n' } { 1 }", "Elem:{'n'}(1)"},
      {"attribute at { 2 }", "Attr:at[2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parsed(c.text), c.tree);
  }
}

TEST(ParseXQueryTest, ConstantsFold) {
  EXPECT_EQ(Parsed("true(), false(), null()"), "Seq(true,false,null)");
  // A match at position 0 means the text starts with "date:", so the call was folded to a value
  // without fixing how the rest is written. A variable argument or an unreadable date, as below,
  // leaves the call in the tree.
  EXPECT_EQ(Parsed("date('2024-01-05')").rfind("date:", 0), 0u);
  EXPECT_EQ(Parsed("date($x)"), "Call:date($x)");
  EXPECT_EQ(Parsed("date('x')"), "Call:date('x')");
  EXPECT_EQ(Parsed("f(true())"), "Call:f(true)");
}

// The inner error of the last failure: its code and message.
std::string Inner() {
  // Looks up the error under 8, the status ParseXQuery returns for a syntax error.
  BmErrorInfo* error = CurrentErrorFor(8);
  if (error == nullptr) return "no error";
  std::string out = error->message.Text();
  if (error->inner != nullptr) {
    out += " / " + std::to_string(error->inner->code) + ":" + error->inner->message.Text();
  }
  return out;
}

// The outer error is the same throughout and the inner one tells the cause. Code 3 with no message
// is text that goes on after a complete expression: "$x/child::" is whole, so the "a" behind it is
// left over. Code 13 with no message comes from the lexer, for instance for an open string. Code 8
// names what was expected or found.
TEST(ParseXQueryTest, SyntaxErrorsCarryTheirInnerError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"$a | $b | $c", "XQuery syntax error / 3:"},
      {"1 = 2 = 3", "XQuery syntax error / 3:"},
      {"$x/child::a", "XQuery syntax error / 3:"},
      {"if 1 then 2 else 3", "XQuery syntax error / 8:'(' expected."},
      {"if (1) 2", "XQuery syntax error / 8:'then' expected."},
      {"<a></b>", "XQuery syntax error / 8:Unexpected closing tag: <b>."},
      {"$x/foo::", "XQuery syntax error / 8:Unknown axis: foo::."},
      {"text()", "XQuery syntax error / 8:'{' expected."},
      {"<a b>", "XQuery syntax error / 8:'=' expected after attribute name."},
      {"<a b=1/>", "XQuery syntax error / 8:Quoted string expected."},
      {"<a 1=\"x\"/>", "XQuery syntax error / 8:Attribute name expected"},
      {"<a></a x>", "XQuery syntax error / 8:'>' expected."},
      {"<a b='x", "XQuery syntax error / 13:"},
      {"<a>x", "XQuery syntax error / 8:Element text expected."},
      {"element 5 {1}", "XQuery syntax error / 8:Constructor name expected."},
      {"attribute {1 {2}", "XQuery syntax error / 8:'}' expected."},
      {"for x in A return 1", "XQuery syntax error / 8:Variable name expected."},
      {"for $x A return 1", "XQuery syntax error / 8:'in' expected."},
      {"let $x = 1 return 1", "XQuery syntax error / 8:':=' expected."},
      {"for $x in A 1", "XQuery syntax error / 8:'return' expected."},
      {"for $x in A $y", "XQuery syntax error / 8:'in' expected."},
      {"for $x in A order $x return 1", "XQuery syntax error / 8:'by' expected."},
      {"some $a in A", "XQuery syntax error / 8:'satisfies' expected."},
      {"(1, 2", "XQuery syntax error / 8:')' expected."},
      {"f(1 2)", "XQuery syntax error / 8:')' expected."},
      {"$x/@*", "XQuery syntax error / 13:"},
      {"$x/@a(1)", "XQuery syntax error / 13:"},
      {"'open", "XQuery syntax error / 13:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XqNodePtr root;
    EXPECT_EQ(ParseXQuery(BmStr::FromText(c.text), &root), 8);
    // A failed parse hands out no partial tree.
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(Inner(), c.error);
    ClearThreadError();
  }
}

// Each text nests thousands of levels and must end in a status rather than use up the stack. The
// chain of subtractions is deep as well, since each "-" takes the rest of the chain as its right
// operand.
TEST(ParseXQueryTest, DeepTextsFailWithTheSyntaxError) {
  const std::string parens = std::string(10000, '(') + "1" + std::string(10000, ')');
  const std::string chain = [] {
    std::string text = "1";
    for (int i = 0; i < 5000; ++i) text += " - 1";
    return text;
  }();
  const std::string elements = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "<a>";
    return text;
  }();
  for (const std::string& text : {parens, chain, elements}) {
    XqNodePtr root;
    EXPECT_EQ(ParseXQuery(BmStr::FromText(text.c_str()), &root), 8);
    EXPECT_EQ(root, nullptr);
    ClearThreadError();
  }
  // Long flat chains stay flat and parse.
  std::string ors = "1";
  for (int i = 0; i < 20000; ++i) ors += " or 1";
  XqNodePtr root;
  ASSERT_EQ(ParseXQuery(BmStr::FromText(ors.c_str()), &root), 0);
  // The first 1 and the 20000 added ones are items of a single node, so the length of the chain
  // adds no depth.
  EXPECT_EQ(root->items.size(), 20001u);
}

TEST(XqNodeTest, CloneCopiesEveryPartAndDeleteFreesOnce) {
  const char* texts[] = {
      "for $p in persons where $p/a = 1 and some $c in companies satisfies $c/id = $p/c "
      "order by $p/name descending return <r n='{$p/name}'>{$p/id} x <i/></r>",
      "if (a) then (1, 2) else element e { attribute b { 'v' } }",
      "let $x := 1 to 3 return $x",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    XqNodePtr root;
    ASSERT_EQ(ParseXQuery(BmStr::FromText(text), &root), 0) << Inner();
    // Both trees are destroyed at the end of the pass, so a node shared between them would be
    // freed twice.
    XqNodePtr copy = root->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(xqtext::Show(copy.get()), xqtext::Show(root.get()));
  }
  XqNode flwor(kXqCatalogFlwor);
  XmCatalog* catalog = reinterpret_cast<XmCatalog*>(&flwor);  // only compared, never used
  // The catalog and field names are set by hand on a node built without the parser, to check that
  // Clone copies them too.
  flwor.catalog = catalog;
  flwor.fieldNames = {MemberNameTable().InternText("a"), MemberNameTable().InternText("b")};
  XqNodePtr copy = flwor.Clone();
  EXPECT_EQ(copy->catalog, catalog);
  EXPECT_EQ(copy->fieldNames, flwor.fieldNames);
  // The clone has its own list: clearing it must leave the two names in the original.
  copy->fieldNames.clear();
  EXPECT_EQ(flwor.fieldNames.size(), 2u);
}

// The empty sequence added first becomes the content, and the literal added next goes into it.
// That gives one item, not a new sequence wrapped around both.
TEST(XqNodeTest, AddContentGrowsAnEmptySequence) {
  XqNode element(kXqElementCtor);
  element.AddContent(std::make_unique<XqNode>(kXqSequence));
  element.AddContent(std::make_unique<XqNode>(kXqLiteral));
  ASSERT_EQ(element.left->kind, kXqSequence);
  EXPECT_EQ(element.left->items.size(), 1u);
}

// The marking changes the tree in place and reaches nested paths, the source of a quantifier and
// its condition. The variables themselves stay as they were.
TEST(XqNodeTest, MarkRecordPathsTurnsPathsAndSteps) {
  XqNodePtr root;
  ASSERT_EQ(ParseXQuery(BmStr::FromText("$p/a/b = 1 and some $c in cs satisfies $c/x"), &root), 0);
  root->MarkRecordPaths();
  EXPECT_EQ(xqtext::Show(root.get()),
            "And(Cmp0(RPath(RPath($p,RStep1:a),RStep1:b),1),Some($c in RStep1:cs;RPath($c,RStep1:x)))");
}

// Each block is its id times 100, so finding id 8 must give 800. Id 7 falls in a gap and 11 lies
// past the end.
TEST(IndexEntryArrayTest, FindIdHalvesWhenSortedAndScansOtherwise) {
  IndexEntryArray entries;
  for (uint64_t id : {2, 4, 6, 8, 10}) ASSERT_EQ(entries.Append({id, id * 100}), 0);
  const IndexEntry* found = entries.FindId(kIndexEntriesById, 8);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->block, 800u);
  EXPECT_EQ(entries.FindId(kIndexEntriesById, 7), nullptr);
  EXPECT_EQ(entries.FindId(kIndexEntriesById, 11), nullptr);
  // Out of order: halving would miss 2, a scan finds it.
  entries[0] = {9, 1};
  // The ids are now 9, 4, 6, 8, 2. Halving starts at 6, turns left for the smaller 2 and so does
  // not reach the last place.
  entries[4] = {2, 2};
  EXPECT_EQ(entries.FindId(kIndexEntriesById, 2), nullptr);
  ASSERT_NE(entries.FindId(kIndexEntriesUnordered, 2), nullptr);
  IndexEntryArray other;
  // The buffer changes owner: the source is left with count 0 and a null pointer, so one array
  // frees it.
  other.TakeFrom(&entries);
  EXPECT_EQ(other.count, 5u);
  EXPECT_EQ(entries.count, 0u);
  EXPECT_EQ(entries.data, nullptr);
}

}  // namespace
