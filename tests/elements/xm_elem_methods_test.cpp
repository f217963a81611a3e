// Element script methods over an order form: expressions against an
// element, items by key and by value, nested recursive arrays, and an
// order built end to end.
#include "xm_elem_script_support.h"

namespace {

// Works through the script methods that find, add and delete array items by key or by value,
// evaluate expressions against an element and write it as XML. Each test gets a new order
// document, and its tables of cases run in sequence on it, so later cases depend on the items
// earlier ones left. The form has arrays with and without a primary key, one of plain values, a
// recursive one, and a flags element that is no array, for the refusals.
const char* kOrderForm = R"(<QARSO-FORM><order>
  <number TYPE="integer"/>
  <lines><line MULTIPLE="1" PRIMARY-KEY="sku"><sku TYPE="string"/><qty TYPE="integer"/></line></lines>
  <codes><code MULTIPLE="1" TYPE="string"/></codes>
  <plain><entry MULTIPLE="1"><id TYPE="integer"/></entry></plain>
  <tree RECURSIVE-ARRAY="1"><node MULTIPLE="1" PRIMARY-KEY="k"><k TYPE="string"/></node></tree>
  <flags><f TYPE="bool"/><g TYPE="bool"/></flags>
</order></QARSO-FORM>)";

class XmElemMethodsTest : public XmElemScriptTest {
 protected:
  void SetUp() override {
    XmElemScriptTest::SetUp();
    order_form = LoadForm(kOrderForm);
    order_doc = NewDoc(order_form.get());
    order = order_doc->TopElem();
  }
  Ref<XmForm> order_form;
  // Separate from the person document of the base fixture, which is the one Eval binds to doc even
  // when it runs against the order.
  Ref<FakeDoc> order_doc;
  // Points into order_doc and is usable only while that document lives.
  XmElem* order = nullptr;
};

TEST_F(XmElemMethodsTest, EvalPathExpr) {
  // Runs against the person. A variable of the calling script is not visible to the expression, so
  // mine is undefined inside it, and a statement is refused where an expression is needed.
  const Case cases[] = {
      {"EvalPathExpr('Name')", "person"},
      {"EvalPathExpr('sub.x.Value + 2')", "2"},
      {"var mine = 3; EvalPathExpr('mine')", "ERR 8: mine not defined"},
      {"EvalPathExpr('var a = 1')", "ERR 8: Code is not an expression"},
      {"EvalPathExpr('(')", "ERR 8: JavaScript syntax error.\nUnknown source,   line 1"},
      {"EvalPathExpr()", "ERR 16: "},
  };
  RunCases(person, cases);
  restricted = true;
  EXPECT_EQ(Eval(person, "EvalPathExpr('Name')"), "ERR 21: ");
}

TEST_F(XmElemMethodsTest, ItemsByKey) {
  // Asking for k1 twice gives one item, and K1 does not match it. The empty item for k9 has no
  // parent and leaves the count at 1. The plain array declares no primary key, yet after a call
  // that names id, GetChildByKey(7) finds the item without it.
  const Case cases[] = {
      {"lines.ObtainChildByKey('k1').qty = 2; lines.ObtainChildByKey('k1').qty + ',' + "
       "lines.ChildNum",
       "2,1"},
      {"lines.GetChildByKey('k1').sku", "k1"},
      {"lines.GetChildByKey('K1')", "ERR 4: "},
      {"lines.ObtainChildByKey('k2', 'nokey')", "ERR 8: No such key :'nokey'"},
      {"codes.ObtainChildByKey('a')", "ERR 8: No primary key defined."},
      {"codes.GetChildOrEmptyElemByKey('a')", "ERR 8: No primary key defined."},
      {"flags.GetChildOrEmptyElemByKey('a')", "ERR 8: Element is not a simple array."},
      {"var e = lines.GetChildOrEmptyElemByKey('k9'); "
       "e.Name + ',' + e.sku.Value + ',' + (e.OptParent === undefined) + ',' + lines.ChildNum",
       "line,,true,1"},
      {"lines.GetChildOrEmptyElemByKey('k1') === lines.Child(0)", "true"},
      {"plain.ObtainChildByKey(7, 'id').id + ',' + plain.GetChildByKey(7).id", "7,7"},
      {"lines.ObtainChildByKey('k2'); lines.DeleteChildByKey('k1'); lines.Child(0).sku + ',' + "
       "lines.ChildNum",
       "k2,1"},
      {"lines.DeleteChildByKey('none')", "ERR 4: "},
      {"lines.DeleteOptChildByKey('none'); lines.ChildNum", "1"},
      {"lines.GetChildByAttrValue('kind', 'goods').sku", "k2"},
      {"lines.GetChildByAttrValue('kind', 'good')", "ERR 4: "},
      {"lines.GetChildByAttrValue('kind')", "ERR 16: "},
  };
  // Attributes of the item form element, as a free-form item would carry.
  FormAttr* attr = nullptr;
  // Has to be in place before the cases run. The attribute sits on the form element the lines
  // share, so the search gives the first item, which is k2 once k1 was deleted; 'good' fails
  // because the whole value must match.
  ASSERT_EQ(Child(order, "lines")->FormElem->children.data[0]->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("kind");
  attr->value = BmStr::FromText("goods");
  RunCases(order, cases);
}

TEST_F(XmElemMethodsTest, ItemsByValue) {
  // After a is deleted the additions make b,x,x,y,x, and removing x leaves b,y, so neighbouring
  // matches are not skipped. An absent value gives status 4 for the single delete but is no error
  // for DeleteChildrenByValue.
  const Case cases[] = {
      {"codes.ObtainChildByValue('a'); codes.ObtainChildByValue('b'); "
       "codes.ObtainChildByValue('a'); codes.ChildNum",
       "2"},
      {"codes.GetChildIndexByValue('b') + ',' + codes.GetChildIndexByValue('c')", "1,-1"},
      {"codes.DeleteChildByValue('c')", "ERR 4: "},
      {"codes.DeleteChildByValue('a'); codes.Child(0).Value + ',' + codes.ChildNum", "b,1"},
      {"codes.Add().Value = 'x'; codes.Add().Value = 'x'; codes.Add().Value = 'y'; "
       "codes.Add().Value = 'x'; codes.DeleteChildrenByValue('x'); "
       "codes.Child(0).Value + codes.Child(1).Value + ',' + codes.ChildNum",
       "by,2"},
      {"codes.DeleteChildrenByValue('absent'); codes.ChildNum", "2"},
      {"flags.ObtainChildByValue(true)", "ERR 8: Element is not a simple array."},
  };
  RunCases(order, cases);
  // Only the one delete below is to be counted; it leaves y and records an update that starts at
  // the order, not at codes.
  events.clear();
  EXPECT_EQ(Eval(order, "codes.DeleteChildByValue('b'); codes.ChildNum"), "1");
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=none start=order"}));
  Child(order, "codes")->SetReadOnly(true);
  EXPECT_EQ(Eval(order, "codes.DeleteChildrenByValue('y')"), "ERR 8: Element is read-only");
}

TEST_F(XmElemMethodsTest, ChildByKeyExistsRecReachesNestedArrays) {
  // The keys nest as a, b, c. ChildByKeyExists looks at its own level only and misses c, while the
  // Rec form goes down two arrays to reach it. The second case relies on the tree the first one
  // built.
  const Case cases[] = {
      {"var n = tree.ObtainChildByKey('a').tree.ObtainChildByKey('b'); "
       "n.tree.ObtainChildByKey('c'); tree.ChildByKeyExists('c') + ',' + "
       "tree.ChildByKeyExistsRec('c') + ',' + tree.ChildByKeyExistsRec('d')",
       "false,true,false"},
      {"tree.Child(0).tree.ChildByKeyExistsRec('c')", "true"},
  };
  RunCases(order, cases);
}

// The unattached item keeps no link to an array that may die before it.
TEST_F(XmElemMethodsTest, EmptyItemOutlivesItsArray) {
  XmElem* lines = Child(order, "lines");
  BmVariant key;
  key.SetText("k9");
  VariantArray args;
  ASSERT_EQ(args.Append(&key), 0);
  BmVariant result;
  // Called directly because Eval releases its result before returning, and here the item has to
  // live on after the document.
  ASSERT_EQ(
      lines->CallMethod(Atom("GetChildOrEmptyElemByKey"), &args, nullptr, JsSourcePos(), &result),
      0);
  ASSERT_EQ(result.kind, kKindObject);
  order_doc.Reset();  // the document and its array go
  auto* item = static_cast<XmElem*>(result.object);
  EXPECT_EQ(item->Parent, nullptr);
  // The item still knows its name and its sku child, as order_form keeps the form alive.
  EXPECT_EQ(Eval(item, "sku.Value = 'z'; sku.Value + ',' + Name"), "z,line");
  item->Release();
}

// An order built by a script, its items found by path, written as XML.
TEST_F(XmElemMethodsTest, OrderEndToEnd) {
  // The item inserted at 0 gets its key only afterwards and is still found as pad. The quantities
  // are then pad 4, pen 3 + 2 = 5 and ink 1, which makes 10 over 3 elements.
  EXPECT_EQ(Eval(order,
                 "number = 17; lines.ObtainChildByKey('pen').qty = 3; "
                 "lines.ObtainChildByKey('ink').qty = 1; lines.InsertChild(0).sku = 'pad'; "
                 "lines.GetChildByKey('pad').qty = 4; "
                 "lines.ObtainChildByKey('pen').qty += 2; codes.ObtainChildByValue('rush'); "
                 "var l = EvalMultiPath('lines.line.qty'); var s = 0; "
                 "for (var i = 0; i < l.length; i++) s += l[i].Value; s + ',' + l.length"),
            "10,3");
  // The lines come in array order, with pad first because of InsertChild(0). The plain, tree and
  // flags elements were never filled and are left out.
  const std::string xml = Eval(order, "GetXml('tabs=0')");
  EXPECT_EQ(xml,
            "<order><number>17</number><lines>"
            "<line><sku>pad</sku><qty>4</qty></line>"
            "<line><sku>pen</sku><qty>5</qty></line>"
            "<line><sku>ink</sku><qty>1</qty></line>"
            "</lines><codes><code>rush</code></codes></order>");
  EXPECT_EQ(Xmllint(Eval(order, "GetXml('DocHeader')")), "");
}

}  // namespace
