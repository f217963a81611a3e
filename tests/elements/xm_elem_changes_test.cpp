// Element script methods that delete, sort, assign, copy, change
// attributes, load and save, check access; and the hierarchy enumerators.
#include <thread>
#include <vector>

#include "base/bm_error_info.h"
#include "base/t_read_buf_file.h"
#include "base/wide_lower_case_map.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem_attr_setter.h"
#include "elements/xm_std_hier.h"
#include "elements/xm_string.h"
#include "host/host_hooks.h"
#include "script/js_standard_environments.h"
#include "util/file_access.h"
#include "util/file_url_scheme.h"
#include "xm_elem_script_support.h"

namespace {

// Runs short scripts against the elements of a small shop document and compares the text each one
// answers, or its status and message, with what is expected. The fixture builds the form, the
// document and one free-form child anew for each test, so changes carry over from call to call
// inside a test but not into the next one. Eval runs what stands before the last "; " as
// statements and answers the value of the rest. Threads, the attribute setter and the hierarchy
// enumerators are driven from C++ instead, with scripts mostly used to prepare or check the
// elements.
const char* kShopForm = R"(<QARSO-FORM><shop>
  <fruits><fruit MULTIPLE="1"><name TYPE="string"/><n TYPE="integer"/></fruit></fruits>
  <label TYPE="string"/>
  <text TYPE="string"/>
  <num TYPE="integer"/>
  <guarded TYPE="string" EXIST-REQ="false"/>
  <tree RECURSIVE-ARRAY="1"><node MULTIPLE="1" PRIMARY-KEY="k"><k TYPE="string"/></node></tree>
  <rec><A><A1 TYPE="string"/><A2 TYPE="string"/></A><B TYPE="string"/></rec>
</shop></QARSO-FORM>)";

class XmElemChangesTest : public XmElemScriptTest {
 protected:
  static void SetUpTestSuite() {
    XmElemScriptTest::SetUpTestSuite();
    InstallHostHooks();                    // the disk behind the layered file access
    (void)RegisterFileUrlScheme();         // 3 once it is registered
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // apple and Apple tie
    ASSERT_EQ(RegisterXmlHierFunctions(), 0);
  }
  // The base set-up has to come first, as forms and documents are built on it. The free-form
  // element is appended to the shop so that scripts can reach it as free; it takes attributes that
  // the fixed-form children refuse.
  void SetUp() override {
    XmElemScriptTest::SetUp();
    shop_form = LoadForm(kShopForm, "file:///forms/shop.xmd");
    shop_doc = NewDoc(shop_form.get());
    shop = shop_doc->TopElem();
    free_form = NewDynamicElem(shop, Atom("free"), 6);
    ASSERT_EQ(shop->AppendChild(free_form), 0);
  }
  // Both flags outlive a test, and Sort switches SortIgnoreCase off, so without this a later test
  // would sort with upper and lower case apart.
  void TearDown() override {
    SortIgnoreCase = true;
    IgnoreReadOnlyErrors = false;
    XmElemScriptTest::TearDown();
  }
  // The fruits as "name:n" joined by ",".
  std::string Fruits() {
    // The loop header contains "; " too, but Eval splits at the last one, so the whole loop runs
    // as statements and s alone is the answer.
    return Eval(shop,
                "var s = ''; for (var i = 0; i < fruits.ChildNum; i++) "
                "s += (i ? ',' : '') + fruits.Child(i).name + ':' + fruits.Child(i).n; s");
  }
  // Builds one script out of all pairs and runs it once. For "a:1,b:2" the items start at 0 and 4,
  // which gives the variables f0 and f4, so no two share a name. Names go between single quotes
  // unescaped and must hold no quote, comma or colon.
  void AddFruits(const char* pairs) {  // "a:1,b:2"
    std::string code;
    std::string list = pairs;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      // The last item has no comma after it; taking the end of the list makes start pass the size
      // below, which ends the loop.
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      const size_t colon = item.find(':');
      const std::string f = "f" + std::to_string(start);
      code += "var " + f + " = fruits.Add(); " + f + ".name = '" + item.substr(0, colon) + "'; " +
              f + ".n = " + item.substr(colon + 1) + "; ";
      start = end + 1;
    }
    // The generated code ends in "; ", so Eval runs it as statements and answers the count, or an
    // ERR text if one of them failed.
    const std::string got = Eval(shop, code + "fruits.ChildNum");
    ASSERT_EQ(got.find("ERR"), std::string::npos) << got;
  }

  Ref<XmForm> shop_form;
  Ref<FakeDoc> shop_doc;
  XmElem* shop = nullptr;
  XmElem* free_form = nullptr;
};

TEST_F(XmElemChangesTest, DeleteAndMove) {
  AddFruits("a:1,b:2,c:3");
  // The order counts, as each case works on what the last one left: deleting b leaves a,c, moving
  // c gives c,a, index 2 is then past the end of two items, and 'n > 1' removes c:3 and keeps a:1.
  const Case cases[] = {
      {"label.Delete()", "ERR 8: Element is not multiple."},
      {"fruits.Child(1).Delete(); fruits.ChildNum", "2"},
      {"fruits.Child(1).SetChildIndex(0); fruits.Child(0).name", "c"},
      {"fruits.Child(0).SetChildIndex(2)", "ERR 8: Index is out of range"},
      {"label.SetChildIndex(0)", "ERR 8: Element is not multiple."},
      {"fruits.DeleteChildren('n > 1'); fruits.ChildNum + fruits.Child(0).name", "1a"},
      {"rec.DeleteChildren('true')", "ERR 8: Element is not a simple array."},
      {"fruits.DeleteChildren('n +')", "ERR 8: JavaScript syntax error.\nUnknown source,   line 1"},
  };
  RunCases(shop, cases);
  AddFruits("d:4,e:5");
  // A text result fails after the items before it were removed.
  EXPECT_EQ(Eval(shop, "fruits.DeleteChilds(\"n == 1 ? true : 'x'\")"), "ERR 3: ");
  EXPECT_EQ(Fruits(), "d:4,e:5");
  EXPECT_EQ(Eval(shop, "fruits.DeleteChildren('true'); fruits.ChildNum"), "0");
  // Delete without a parent changes nothing.
  EXPECT_EQ(Eval(shop, "var c = free.CloneWithoutForm(); c.Delete(); c.IsDynamic"), "true");
}

TEST_F(XmElemChangesTest, Sort) {
  AddFruits("pear:1,apple:2,Apple:1,fig:3");
  // apple and Apple tie on the name, so the second key decides: descending n puts apple:2 ahead of
  // Apple:1, and the ascending run below swaps them.
  EXPECT_EQ(Eval(shop, "fruits.Sort('name', '+', 'n', '-'); 0"), "0");
  EXPECT_EQ(Fruits(), "apple:2,Apple:1,fig:3,pear:1");
  EXPECT_EQ(Eval(shop, "fruits.Sort('name', '+', 'n', '+'); 0"), "0");
  EXPECT_EQ(Fruits(), "Apple:1,apple:2,fig:3,pear:1");
  // A direction other than '+' or '-' is refused before anything moves. Compared without RunCases,
  // the text must match in full, so the message has to be empty as well.
  EXPECT_EQ(Eval(shop, "fruits.Sort('n', 'asc')"), "ERR 3: ");
  EXPECT_EQ(Fruits(), "Apple:1,apple:2,fig:3,pear:1");
  // With case taken into account the two names no longer tie. Small letters rank above capitals,
  // so descending order puts apple before Apple.
  SortIgnoreCase = false;
  EXPECT_EQ(Eval(shop, "fruits.Sort('name', '-'); 0"), "0");
  EXPECT_EQ(Fruits(), "pear:1,fig:3,apple:2,Apple:1");
  // A failing key sorts as undefined, ahead of the numbers.
  EXPECT_EQ(Eval(shop, "fruits.Sort('n == 3 ? nothing.x : n', '+'); fruits.Child(0).name"), "fig");
  // The direction may not be left out, even for a single key.
  EXPECT_EQ(Eval(shop, "fruits.Sort('n')"), "ERR 16: ");
  EXPECT_EQ(Eval(shop, "rec.Sort('n', '+')"), "ERR 8: Element is not a simple array.");
}

// A key expression that sorts another array, and sorts on other threads,
// each keep their own order.
TEST_F(XmElemChangesTest, NestedAndParallelSortsStayIndependent) {
  AddFruits("b:2,a:1,c:3");
  // The keys are added as q, then p, so the "pq" checked below can only come from the inner sort
  // having run.
  ASSERT_EQ(Eval(shop, "tree.ObtainChildByKey('q'); tree.ObtainChildByKey('p'); 0"), "0");
  // The key is a comma expression: working it out for a fruit sorts the tree first and then yields
  // the name. The outer sort thus has another sort running inside it and must still end up
  // descending by name.
  EXPECT_EQ(Eval(shop, "fruits.Sort('tree.Sort(\"k\", \"+\"), name', '-'); 0"), "0");
  EXPECT_EQ(Fruits(), "c:3,b:2,a:1");
  EXPECT_EQ(Eval(shop, "tree.Child(0).k + tree.Child(1).k"), "pq");
  std::vector<Ref<FakeDoc>> docs;
  // The four documents share one form but no elements, and they are filled here, before a thread
  // starts.
  for (int t = 0; t < 4; ++t) {
    docs.push_back(NewDoc(shop_form.get()));
    XmElem* fruits = Child(docs.back()->TopElem(), "fruits");
    for (int i = 0; i < 50; ++i) {
      XmElem* item = Instantiate(fruits->FormElem->children.data[0], fruits, 1);
      ASSERT_EQ(fruits->AppendChild(item), 0);
      // 37 and 50 have no common factor, so i from 0 to 49 yields each value from 0 to 49 once, in
      // mixed order: 0, 37, 24, 11 and so on for t = 0. The check below relies on there being no
      // duplicates.
      ASSERT_EQ(Child(item, "n")->SetValue(IntValue((i * 37 + t) % 50)), 0);
    }
  }
  std::vector<std::thread> threads;
  // Starting at -1 lets a thread that returns early, before calling Sort, show up as a failure.
  std::vector<int> statuses(docs.size(), -1);
  for (size_t t = 0; t < docs.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    // The rest is captured by reference, which holds as the threads are joined before those
    // variables go away.
    threads.emplace_back([&, t] {
      XmElem* fruits = Child(docs[t]->TopElem(), "fruits");
      BmVariant key;
      key.SetText("n");
      BmVariant direction;
      direction.SetText(t % 2 == 0 ? "+" : "-");
      VariantArray args;
      if (args.Append(&key) != 0 || args.Append(&direction) != 0) return;
      BmVariant result;
      // Each thread writes only its own slot, so the vector needs no lock.
      statuses[t] = fruits->CallMethod(Atom("Sort"), &args, nullptr, JsSourcePos(), &result);
    });
  }
  // Statuses and elements may be read only after the joins; before that the sorts could still be
  // moving items.
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < docs.size(); ++t) {
    EXPECT_EQ(statuses[t], 0);
    XmElem* fruits = Child(docs[t]->TopElem(), "fruits");
    for (uint64_t i = 0; i < 50; ++i) {
      // Even documents were sorted upwards, so position i holds i; odd ones downwards, so position
      // 0 holds 49 and position 49 holds 0.
      const int64_t expected = t % 2 == 0 ? static_cast<int64_t>(i) : 49 - static_cast<int64_t>(i);
      EXPECT_EQ(ValueText(Child(fruits->Children.data[i], "n")), std::to_string(expected));
    }
  }
}

TEST_F(XmElemChangesTest, AssignCloneAndLock) {
  AddFruits("a:1,b:2");
  // Drops what adding the fruits recorded, so that the empty list below speaks for cloning and
  // assigning alone.
  events.clear();
  // The 9 is written to the clone and reaches fruits only through AssignElem. Clone keeps the
  // form, hence IsDynamic is false, while CloneWithoutForm in the first case below gives a dynamic
  // element.
  EXPECT_EQ(Eval(shop,
                 "var c = fruits.Clone(); c.Child(0).n = 9; fruits.AssignElem(c); "
                 "fruits.Child(0).n + ',' + c.IsDynamic + ',' + fruits.EqualToElem(c)"),
            "9,false,true");
  EXPECT_TRUE(events.empty());
  const Case cases[] = {
      {"fruits.CloneWithoutForm().IsDynamic", "true"},
      {"fruits.AssignElem(3)", "ERR 3: "},
      {"fruits.EqualToElem(label)", "false"},
      {"var c = fruits.Clone(); c.Child(1).Delete(); c.Add().name = 'z'; "
       "fruits.AssignExtraElem(c); fruits.ChildNum",
       "2"},
      {"label.ApplyFormElem(3)", "ERR 3: "},
      {"UpdateValues(); 0", "0"},
      {"Child('guarded').MatchesCondition() + ',' + label.MatchesCondition()", "false,true"},
      {"fruits.Clone().MatchesCondition()", "ERR 8: No parent element"},
  };
  RunCases(shop, cases);
  // Locking comes last because a script cannot undo it: the flag set in this run still stands in
  // the next, where clearing ReadOnly is refused. Locking the shop also stops Add on the fruits
  // below it.
  EXPECT_EQ(Eval(shop, "LockAsReadOnly(); fruits.Add()"), "ERR 8: Element is read-only");
  EXPECT_EQ(Eval(shop, "ReadOnly = false"), "ERR 8: Read-only flag is locked");
}

TEST_F(XmElemChangesTest, Attributes) {
  // The cases share the attributes of free. AddAttr keeps both values of d and GetAttr answers the
  // first, 1; SetAttr turns that one into 3, DeleteAttr removes it, and 2 comes to light. For
  // label, storing a value equal to the given default removes the attribute, so icon is undefined
  // after having been pic.png.
  const Case cases[] = {
      {"free.SetAttr('b', '1'); free.Attr('b', 'bool') == true", "true"},
      {"(free.Attr('none', 'bool') == false) + '|' + free.Attr('none') + '|'", "true||"},
      {"free.Attr('x', 'int')", "ERR 8: Invalid data type: int"},
      {"free.AddAttr('d', 1); free.AddAttr('d', 2); free.GetAttr('d')", "1"},
      {"free.SetAttr('d', 3); free.DeleteAttr('d'); free.GetAttr('d')", "2"},
      {"free.DeleteAttr('nothing')", "ERR 4: "},
      {"free.DeleteOptAttr('nothing'); 0", "0"},
      {"free.GetBoolAttr('nothing')", "false"},
      {"free.SetAttr('e', ''); free.GetBoolAttr('e')", "ERR 8: Invalid boolean attribute: 'e'"},
      {"free.SetAttr('e', '1'); free.GetBoolAttr('e')", "true"},
      {"label.SetAttr('x', 1)", "ERR 8: Fixed form document does not support attributes."},
      {"label.Attr('x')", "ERR 8: Fixed form document does not support attributes."},
      {"label.GetAttr('x')", "ERR 8: No such attribute: 'x'"},
      {"label.OptAttrValue('x') + '|' + label.OptAttrValue('x', 'd') + '|' + "
       "(label.GetOptAttr('x', 5) + 1)",
       "|d|6"},
      {"label.SetOptAttrValue('icon', 'pic.png', 'none'); label.GetUrlAttr('icon')",
       "file:///forms/pic.png"},
      {"label.SetOptAttrValue('icon', 'none', 'none'); label.GetOptUrlAttr('icon') === undefined",
       "true"},
      {"free.SetAttr('ui', '##1+1##'); free.OptUiAttrValue('ui')", "##1+1##"},
      {"free.Add('row').SetAttr('id', 'r1'); free.row.SetAttr('cap', 'One'); "
       "free.OptChildAttrValue('id', 'r1', 'cap') + '|' + free.OptChildAttrValue('id', 'r2', "
       "'cap')",
       "One|"},
  };
  RunCases(shop, cases);
  // The missing attribute names where its element was declared.
  EXPECT_EQ(Eval(shop, "label.GetAttr('x')"), "ERR 8: No such attribute: 'x'");
  // Looks at the error the Eval just above raised, so no other call that may fail belongs between
  // the two.
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  BmStr source;
  ASSERT_EQ(GetPropertyStrByName(error->GetParams(), "Source", &source), 0);
  EXPECT_NE(Text(source).find("shop.xmd"), std::string::npos) << Text(source);
  // The same call answered its text in the cases above, so status 21 comes from the restricted
  // environment alone. The flag is cleared again because the last check expects the read-only
  // error.
  restricted = true;
  EXPECT_EQ(Eval(shop, "free.OptUiAttrValue('ui')"), "ERR 21: ");
  restricted = false;
  Child(shop, "label")->SetReadOnly(true);
  EXPECT_EQ(Eval(shop, "label.SetOptAttrValue('x', 1)"), "ERR 8: Element is read-only");
}

// Assigning to the setter writes the attribute: "1" or nothing for a
// boolean, nothing for an empty text.
TEST_F(XmElemChangesTest, AttrSetter) {
  auto flag = Ref<XmElemAttrSetter>::Adopt(
      new XmElemAttrSetter(free_form, Atom("x"), XmElemAttrSetter::kBool));
  auto text = Ref<XmElemAttrSetter>::Adopt(
      new XmElemAttrSetter(free_form, Atom("t"), XmElemAttrSetter::kText));
  ASSERT_EQ(flag->SetValue(BoolValue(true)), 0);
  EXPECT_EQ(Eval(shop, "free.GetAttr('x')"), "1");
  ASSERT_EQ(flag->SetValue(BoolValue(false)), 0);
  EXPECT_EQ(Eval(shop, "free.GetOptAttr('x') === undefined"), "true");
  // A text is refused with status 3 rather than being read as true.
  EXPECT_EQ(flag->SetValue(StrValue("yes")), 3);
  ASSERT_EQ(text->SetValue(StrValue("v")), 0);
  EXPECT_EQ(Eval(shop, "free.GetAttr('t')"), "v");
  // The attribute holds "v" at this point, so finding it undefined afterwards shows that it was
  // removed. Reading through the setter then still succeeds and gives an empty text.
  ASSERT_EQ(text->SetValue(StrValue("")), 0);
  EXPECT_EQ(Eval(shop, "free.GetOptAttr('t') === undefined"), "true");
  BmVariant value;
  ASSERT_EQ(text->GetValue(&value), 0);
  EXPECT_EQ(Text(value.ToStr()), "");
}

TEST_F(XmElemChangesTest, LoadData) {
  events.clear();
  // The XML declaration and the comment ahead of the root are passed over, and the label attribute
  // fills the child element of that name. The whole load records a single update.
  EXPECT_EQ(Eval(shop,
                 "LoadData('<?xml version=\"1.0\"?><!-- c --><shop label=\"L\">"
                 "<num>4</num></shop>'); label + num"),
            "L4");
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=none start=shop"}));
  events.clear();
  // LoadData1 takes the child element but not the attribute: num becomes 5 while label keeps its L
  // from the load before. It records no update either.
  EXPECT_EQ(Eval(shop, "LoadData1('<shop label=\"M\"><num>5</num></shop>'); label + num"), "L5");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Eval(shop, "rec.LoadData('<rec><B>b</B></rec>'); rec.B"), "b");
  EXPECT_EQ(Eval(shop, "label.LoadData('no tags')"), "ERR 7: ");
  EXPECT_EQ(Eval(shop, "label.LoadFromStr(12); label"), "12");
  // GetStr of rec is empty although its child B was just loaded; num still has the 5 from
  // LoadData1.
  EXPECT_EQ(Eval(shop, "rec.GetStr() + '|' + num.GetStr()"), "|5");
  EXPECT_EQ(Eval(shop, "fruits.Clone().LoadDataFromUrl('x.xml')"), "ERR 3: ");
}

TEST_F(XmElemChangesTest, FilesRelativeToTheScript) {
  // The length is passed because the content has a zero byte in it, at which a plain C string
  // would end. WriteFile answers the path of the file, from which the next line cuts everything
  // after the last slash.
  const std::string folder = dir.WriteFile("in.txt", std::string("a\0b\xff", 4));
  const std::string base = folder.substr(0, folder.rfind('/') + 1);
  dir.WriteFile("empty.txt", "");
  dir.WriteFile("data.xml", "<shop><num>8</num></shop>");
  // Makes the scripts run as if written in script.js in that folder, which is what the relative
  // names below are resolved against. The test does not create script.js.
  script_pos.source = FilePathToFileUrl((base + "script.js").c_str()).ToAtom();
  EXPECT_EQ(Eval(shop, "text.LoadFromFile('in.txt'); 0"), "0");
  // All four bytes count, including the zero byte and the 0xff, and the saved file has to give
  // them back unchanged.
  EXPECT_EQ(static_cast<XmString*>(Child(shop, "text"))->ValueSize, 4u);
  EXPECT_EQ(Eval(shop, "text.SaveToFile('out.txt'); 0"), "0");
  BmStr saved;
  ASSERT_EQ(ReadFileToString(BmStr::FromText((base + "out.txt").c_str()), &saved), 0);
  EXPECT_EQ(std::string(saved.Text(), saved.length), std::string("a\0b\xff", 4));
  // The element still holds the four bytes, so loading an empty file must clear it, and saving it
  // must write a file of length 0.
  EXPECT_EQ(Eval(shop, "text.LoadFromFile('empty.txt'); text.SaveToFile('out2.txt'); text"), "");
  ASSERT_EQ(ReadFileToString(BmStr::FromText((base + "out2.txt").c_str()), &saved), 0);
  EXPECT_EQ(saved.length, 0u);
  EXPECT_EQ(Eval(shop, "LoadDataFromUrl('data.xml'); num"), "8");
  EXPECT_EQ(Eval(shop, "num.LoadFromFile('in.txt')"), "ERR 8: Unknown method: LoadFromFile()");
  EXPECT_EQ(Eval(shop, "text.LoadFromFile('missing.txt')"), "ERR 20: ");
  // Two of these calls succeeded above with the same files, so status 21 is due to the restriction
  // and not to a missing file.
  restricted = true;
  for (const char* code :
       {"text.LoadFromFile('in.txt')", "text.SaveToFile('x.txt')", "LoadDataFromUrl('data.xml')"}) {
    EXPECT_EQ(Eval(shop, code), "ERR 21: ") << code;
  }
}

// A fake current user: the element the hook answers.
XmElem* g_user = nullptr;
// Reads the element from g_user at each call, so a test changes the user by setting that pointer.
// Null means there is none.
BmObject* CurrentUser() { return g_user; }

TEST_F(XmElemChangesTest, AccessChecks) {
  const Case cases[] = {
      {"CheckAccess(label, 'read') + ',' + CheckAccess(label, 'write')", "true,true"},
      {"CheckAccess(label, 'Read')", "ERR 8: Invalid access type"},
      {"CheckAccess(3, 'read')", "ERR 8: Value is not an object"},
      {"CheckAccessForCurrentUser()", "ERR 8: No current authenticated object is available"},
  };
  // These run before the hook is set, which is why the last case finds no current object.
  RunCases(shop, cases);
  g_user = Child(shop, "label");
  // Stands in for the program's start-up (src/server), which sets the real hook in the program.
  GetElemScriptHooks().current_auth_object = &CurrentUser;
  EXPECT_EQ(Eval(shop, "CheckAccessForCurrentUser('write')"), "true");
  EXPECT_EQ(Eval(shop, "CheckAccessForCurrentUser('x')"), "ERR 8: Invalid access type");
  // The label dies with its document, so the pointer must not outlast the test. The hook itself is
  // reset by the base tear-down.
  g_user = nullptr;
}

// "name:level:has-children" of each element an enumerator yields.
std::string Walk(BmObject* hier) {
  std::string text;
  uint64_t position = 0;
  for (;;) {
    BmVariant value;
    uint64_t next = 0;
    int32_t level = 0;
    // The position is passed back exactly as the enumerator gave it, starting from 0; a nonzero
    // status ends the walk.
    if (hier->GetNextEx(position, &value, &next, &level) != 0) break;
    auto* element = static_cast<XmElem*>(value.object);
    BmStr name = element->Name();
    BmVariant key;
    if (BmObject::GetPropertyByName(element, "k", &key) == 0) name = key.ToStr();
    ReleaseValueObject(key);
    text += (text.empty() ? "" : " ") + Text(name) + ":" + std::to_string(level);
    // Each step hands over a reference, which is given back once name and key have been read.
    element->Release();
    position = next;
  }
  return text;
}

TEST_F(XmElemChangesTest, HierarchyEnumerators) {
  auto leaf = Ref<XmStdHier>::Adopt(new XmStdHier(Child(shop, "label")));
  EXPECT_EQ(Walk(leaf.get()), "label:0");
  auto rec = Ref<XmStdHier>::Adopt(new XmStdHier(Child(shop, "rec")));
  EXPECT_EQ(Walk(rec.get()), "rec:0 A:1 A1:2 A2:2 B:1");
  uint64_t count = 0;
  EXPECT_EQ(rec->GetSize(&count), 8);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            "Array object does not support size retrieval.");
  // Asking for Z's ChildNum shows its nested array to be empty, so Z is an item without children
  // beside X, which has two.
  ASSERT_EQ(Eval(shop,
                 "var x = tree.ObtainChildByKey('X'); x.tree.ObtainChildByKey('X1'); "
                 "x.tree.ObtainChildByKey('X2'); tree.ObtainChildByKey('Y'); "
                 "tree.ObtainChildByKey('Z').tree.ChildNum"),
            "0");
  auto array = Ref<XmStdArrayHier>::Adopt(new XmStdArrayHier(Child(shop, "tree")));
  BmVariant first;
  uint64_t next = 0;
  int32_t level = -1;
  // Takes a single step so that LastHasChildren speaks of X. After the full walk further down it
  // speaks of Z, the last item yielded.
  ASSERT_EQ(array->GetNextEx(0, &first, &next, &level), 0);
  EXPECT_TRUE(array->LastHasChildren());
  ReleaseValueObject(first);
  // Levels count items only: X1 is at 1, directly below X, though the nested tree element lies
  // between them. The size of 5 likewise includes the nested items.
  EXPECT_EQ(Walk(array.get()), "X:0 X1:1 X2:1 Y:0 Z:0");
  EXPECT_FALSE(array->LastHasChildren());  // Z's nested array is empty
  ASSERT_EQ(array->GetSize(&count), 0);
  EXPECT_EQ(count, 5u);
  // Scripts walk them with for-in.
  EXPECT_EQ(Eval(shop, "var s = ''; var h = XmlHier(rec); for (e in h) s += e.Name; s"),
            "recAA1A2B");
  EXPECT_EQ(Eval(shop, "var s = ''; var h = XmlArrayHier(tree); for (e in h) s += e.k; s"),
            "XX1X2YZ");
  EXPECT_EQ(Eval(shop, "XmlHier()"), "ERR 16: ");
  EXPECT_EQ(Eval(shop, "XmlHier(1)"), "ERR 8: Value is not an object");
}

// Elements deleted while a walk stands on them: the walk yields every
// element that remains, once, and nothing below a deleted one.
TEST_F(XmElemChangesTest, DeletingMidWalk) {
  AddFruits("a:1,b:2,c:3");
  // All three fruits go while the walk stands on the first, so neither its name and n children nor
  // the other two appear.
  EXPECT_EQ(Eval(shop,
                 "var s = ''; var h = XmlHier(fruits); for (e in h) { s += e.Name + ' '; "
                 "if (e.Name == 'fruit') fruits.DeleteChildren('true') }; s"),
            "fruits fruit ");
  // Each code runs in the loop body after the key was added to s, so an item that deletes itself
  // still shows. Deleting X while on X1 takes X2 along with it, and the walk goes on at Y, giving
  // XX1Y.
  const Case cases[] = {
      {"s += ''", "XX1X2Y"},                 // nothing deleted mid-walk
      {"if (e.k == 'X') e.Delete()", "XY"},  // the current element
      {"if (e.k == 'X1') e.Delete()", "XX1X2Y"},
      {"if (e.k == 'X') tree.GetChildByKey('Y').Delete()", "XX1X2"},  // the next one
      {"if (e.k == 'X1') e.Parent.Child(1).Delete()", "XX1Y"},
      {"if (e.k == 'X1') tree.GetChildByKey('X').Delete()", "XX1Y"},  // the parent
      {"if (e.k == 'X1') tree.DeleteChildren('true')", "XX1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The deletions of one case must not reach the next, so the tree is emptied and built again as
    // X with X1 and X2, then Y.
    ASSERT_EQ(Eval(shop,
                   "tree.DeleteChildren('true'); var x = tree.ObtainChildByKey('X'); "
                   "x.tree.ObtainChildByKey('X1'); x.tree.ObtainChildByKey('X2'); "
                   "tree.ObtainChildByKey('Y'); 0"),
              "0");
    EXPECT_EQ(Eval(shop, std::string("var s = ''; var h = XmlArrayHier(tree); for (e in h) { s += "
                                     "e.k; ") +
                             c.code + " }; s"),
              c.expected);
  }
}

}  // namespace
