// Forms and form elements as script objects, in the real engine: the
// properties, the attribute and tree methods, the form's own members, and
// scripts changing a shared form while other threads read it.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/bm_error_info.h"
#include "form_test_support.h"
#include "forms/xm_form_elem_attr_setter.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "support/command_peer.h"
#include "support/variant_values.h"

namespace {

// The layout and the attribute counts matter to the tests. The tag of "name" ends on the third
// line, which is the line reported in source descriptions, and its nine x- attributes are the
// number AttrNames returns.
const char* kShopForm = R"(<QARSO-FORM AUTO-UPDATE="0"><shop>
  <name TYPE="string" TITLE="Name" x-flag="" x-yes="yes" x-hex="0x1F" x-big="0xFFFFFFFF"
        x-neg="-1" x-maybe="maybe" x-code="1 + 2" x-bad="1 +" x-icon="pic.png"/>
  <num TYPE="integer"/>
  <items><item MULTIPLE="1"><id TYPE="integer"/></item></items>
  <rec><Title TYPE="string"/><Foo TYPE="string"/></rec>
  <calc TYPE="integer" EXPR="num + 1"/>
  <tree RECURSIVE-ARRAY="1"><node MULTIPLE="1"><k TYPE="string"/></node></tree>
</shop></QARSO-FORM>)";

class XmFormElemScriptTest : public FormsTest {
 protected:
  static void SetUpTestSuite() {
    FormsTest::SetUpTestSuite();
    // The members are registered once for the suite, after the base setup and before a script can
    // use them.
    RegisterXmFormElemMembers();
    RegisterXmFormMembers();
  }
  void SetUp() override {
    FormsTest::SetUp();
    // Each test loads its own form, so renames, deletions and added children do not reach the next
    // test. The top pointer is borrowed from the form and holds no reference.
    form = Load(kShopForm);
    top = form->topElem;
  }
  static FormRef Load(const char* text) {
    FormRef loaded = FormRef::Adopt(XmForm::New());
    BmUrl url;
    EXPECT_EQ(url.Parse("file:///forms/shop.xmd", BmUrl::Empty()), 0);
    EXPECT_EQ(loaded->LoadText(BmStr::FromText(text), url), 0) << LastError();
    return loaded;
  }
  // Runs a program with object as this and last scope object and "form"
  // bound to the form; its return value as text, or "ERR <status>: <msg>".
  std::string Eval(BmObject* object, const std::string& code) {
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(BmStr::FromText(code.c_str()), JsSourcePos(), &tree);
    // Takes ownership of the tree before anything else can fail. From here each step runs only
    // while status is 0, so the first failure is the one reported.
    std::unique_ptr<JsSyntaxNode> owned(tree);
    JsEnvironment env;
    if (status == 0) status = env.Init(&GlobalEnvironment());
    env.restricted = restricted ? 1 : 0;
    // As a scope object, the element lets a script name its children and members directly, as in
    // "num.Type".
    if (status == 0) status = env.scopeObjects.Append(object);
    env.thisObject = object;
    BmVariant form_value;
    form_value.SetObject(form.get());
    if (status == 0) status = env.AddVariable(Atom("form"), form_value, 0);
    BmVariant result;
    if (status == 0) status = owned->Run(&env, &result);
    // The text is built before the result and the environment are released, while both are still
    // valid.
    std::string text =
        status == 0 ? TextOf(result.ToStr()) : "ERR " + std::to_string(status) + ": " + LastError();
    ReleaseValueObject(result);
    env.Free();
    return text;
  }
  struct Case {
    const char* code;
    const char* expected;
  };
  template <size_t N>
  void RunCases(BmObject* object, const Case (&cases)[N]) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      std::string got = Eval(object, c.code);
      const std::string expected = c.expected;
      // An expectation of exactly seven characters, such as "ERR 3: ", checks the status alone and
      // ignores the message. "ERR 13: " has eight, so it is compared in full and demands an empty
      // message.
      if (expected.rfind("ERR ", 0) == 0 && expected.size() == 7) got = got.substr(0, 7);
      EXPECT_EQ(got, expected);
    }
  }
  // The "SourceInfo" parameter of the current error.
  static std::string SourceInfo(int status) {
    // Gives an empty string when there is no error, no parameters or no such parameter, so a
    // caller's comparison fails without a crash.
    BmErrorInfo* error = CurrentErrorFor(status);
    if (error == nullptr || error->GetParams() == nullptr) return "";
    BmStr text;
    if (GetPropertyStrByName(error->GetParams(), "SourceInfo", &text) != 0) return "";
    return TextOf(text);
  }

  FormRef form;
  XmFormElem* top = nullptr;
  // Copied into the environment by each Eval, so a test can switch it on midway.
  bool restricted = false;
};

TEST_F(XmFormElemScriptTest, Properties) {
  // Type names are case-sensitive, and a record's type reads back as an empty string. An element's
  // own property hides a child of the same name: rec.Title is the empty title, so that child needs
  // Child('Title'), while rec.Foo finds the child directly.
  const Case cases[] = {
      {"name.Name = ''", "ERR 8: Invalid element name"},
      {"name.Name = '1a'", "ERR 8: Invalid element name"},
      {"var c = AddChild('tmp'); var r = ''; c.Name = 'a.b'; r += c.Name; c.Name = 'x:y'; "
       "r += ',' + c.Name; c.Name = '_a'; r += ',' + c.Name; c.Name = 'Имя'; "
       "return r + ',' + c.Name",
       "a.b,x:y,_a,Имя"},
      {"num.Type = 'record'; var a = num.Type + '|' + num.IsMethod; num.Type = ''; "
       "num.Type = 'integer'; return a + '|' + num.Type",
       "|false|integer"},
      {"num.Type = 'String'", "ERR 8: Unknown element type"},
      {"items.item.IsMultiple = false; return items.item.IsMultiple", "false"},
      {"calc.Expr = ''; return '[' + calc.Expr + ']'", "[]"},
      {"calc.Expr = 'num +'", "ERR 8: JavaScript syntax error.\nUnknown source,   line 1"},
      {"return rec.Title + '|' + rec.Child('Title').Name + '|' + rec.Foo.Name", "|Title|Foo"},
      {"return name.Title + '|' + name.SubType + '|' + name.ResultDataType + '|' + "
       "(name.ExpMaxLen === null) + '|' + name.ChildIndex + '|' + name.OptParent.Name",
       "Name||string|true|0|shop"},
      {"return form.Child(0).OptParent === undefined", "true"},
      {"return name.SourceDesc", "/forms/shop.xmd,   line 3"},
      {"return name.AttrNames.length + ':' + num.AttrNames.length", "9:0"},
      {"num.MaxLen = 10", "ERR 8: Element is not a string"},
      {"name.NullFalse = true", "ERR 3: "},
      {"num.Precision = 2", "ERR 8: Element is not a real number"},
      {"name.MaxLen = 5; name.DefaultValue = 'x'; return name.Xml.indexOf('MAX-LEN=\"5\"') > 0",
       "true"},
  };
  // The rows run in order on one tree and see each other's changes, which is why the row that
  // turns num into a record also turns it back.
  RunCases(top, cases);
  EXPECT_EQ(Eval(form.get(), "return ChildIndex"), "ERR 8: No parent element exists");
  // A clone made before the change keeps running its own copy of EXPR.
  XmFormElem* calc = top->ChildByName("calc");
  // The rows above have emptied this expression, so a new one is compiled directly for the clone
  // to share.
  calc->expr = FormExprRef();
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("40 + 2"), JsSourcePos(), &calc->expr), 0);
  XmFormElem* copy = nullptr;
  ASSERT_EQ(calc->CloneInto(nullptr, &copy, false), 0);
  ElemRef held = ElemRef::Adopt(copy);
  // The failed second assignment does not bring back '1'. The old expression is dropped first, so
  // calc is left with none, as the next check shows.
  EXPECT_EQ(Eval(top, "calc.Expr = '1'; calc.Expr = 'x +'"),
            "ERR 8: JavaScript syntax error.\nUnknown source,   line 1");
  EXPECT_EQ(Eval(top, "return '[' + calc.Expr + ']'"), "[]");
  BmVariant result;
  JsEnvironment env;
  ASSERT_EQ(env.Init(&GlobalEnvironment()), 0);
  // The clone holds its own reference to the "40 + 2" expression and is not affected by the
  // changes to calc.
  ASSERT_EQ(held->expr->Run(&env, &result), 0);
  EXPECT_EQ(TextOf(result.ToStr()), "42");
}

TEST_F(XmFormElemScriptTest, FormMembers) {
  EXPECT_EQ(Eval(form.get(), "return TopElem.Name + '|' + Url + '|' + IsHier"),
            "shop|file:///forms/shop.xmd|false");
  EXPECT_EQ(Eval(form.get(), "IsHier = true; return ParentIDElemName"), "parent_id");
  // Turning IsHier on filled in the name; turning it off again does not clear it.
  EXPECT_EQ(Eval(form.get(), "IsHier = false; return ParentIDElemName"), "parent_id");
  EXPECT_EQ(Eval(form.get(), "return Xml.indexOf('<?xml') + '|' + (Xml.indexOf('<shop') > 0)"),
            "0|true");
  // Title can be set on an element but is refused on the form itself, with status 15.
  EXPECT_EQ(form->SetProperty(Atom("Title"), StrValue("x")), 15);
  EXPECT_EQ(Eval(form.get(), "return Child('shop').Child(0).Name"), "name");
  // The only root here is marked SAMPLE="1" and is not taken as the top element. TopElem raises an
  // error for that, while OptTopElem returns undefined.
  FormRef fragment = Load(R"(<QARSO-FORM><m SAMPLE="1"><a/></m></QARSO-FORM>)");
  EXPECT_EQ(Eval(fragment.get(), "return TopElem"), "ERR 8: No top element defined");
  EXPECT_EQ(Eval(fragment.get(), "return OptTopElem === undefined"), "true");
  // Clone keeps a RECURSIVE-ARRAY's recursion inside the copy.
  BmVariant value;
  VariantArray args;
  ASSERT_EQ(form->CallMethod(Atom("Clone"), &args, nullptr, JsSourcePos(), &value), 0);
  // The returned object carries a reference that is taken over here. Cloning a form gives a form,
  // which is what permits the cast.
  auto clone = FormRef::Adopt(static_cast<XmForm*>(value.object));
  // The copy's topElem is null, so its tree is reached through the child list.
  XmFormElem* tree = clone->children.data[0]->ChildByName("tree");
  XmFormElem* inner = tree->children.data[0]->ChildByName("tree");
  ASSERT_EQ(inner->recursionLinks.count, 1u);
  EXPECT_EQ(inner->recursionLinks.data[0], tree->children.data[0]);
  EXPECT_EQ(clone->topElem, nullptr);
  EXPECT_EQ(clone->GetClassName().Text(), std::string("XmFormElem"));
}

TEST_F(XmFormElemScriptTest, AttributeMethods) {
  // GetAttr matches case exactly, so 'X-YES' fails, while the integer getter finds x-hex under
  // 'X-HEX'. Hex values are read up to 0xFFFFFFFF, or 4294967295, and -1 is refused with 13. An
  // attribute that is present but empty counts as true.
  const Case cases[] = {
      {"return name.GetAttr('x-yes') + '|' + name.GetOptAttr('nothing')", "yes|undefined"},
      {"return name.GetAttr('')", "ERR 8: Required attribute is missing: "},
      {"return name.GetBoolAttr('x-flag') + '|' + name.GetBoolAttr('x-yes') + '|' + "
       "name.GetBoolAttr('none', true)",
       "true|false|true"},
      {"return name.GetBoolAttr('x-flag', 'x')", "ERR 8: Invalid argument #2"},
      {"return name.GetOptIntegerAttr('X-HEX') + '|' + name.GetOptIntegerAttr('X-Big') + '|' + "
       "name.GetOptIntegerAttr('none')",
       "31|4294967295|undefined"},
      {"return name.GetAttr('X-YES')", "ERR 8: Required attribute is missing: X-YES"},
      {"return name.GetOptIntegerAttr('x-neg')", "ERR 13: "},
      {"return name.GetOptBoolAttr('x-maybe')", "ERR 8: Attribute value is not boolean: 'maybe'"},
      {"return name.GetOptUrlAttr('x-icon')", "file:///forms/pic.png"},
      {"return name.GetCodeAttr('x-code') + '|' + name.EvalCodeAttr('x-code')", "1 + 2|3"},
      {"return name.GetCodeAttr('x-bad')",
       "ERR 8: JavaScript syntax error.\n/forms/shop.xmd,   line 3"},
      {"return name.EvalCodeAttr('x-code', [1])", "ERR 8: Array entry is not an object"},
      {"return name.EvalCodeAttr('x-code', {a: 1})", "ERR 8: Argument is not a JavaScript array"},
      {"name.AddAttr('x-d', 1); name.AddAttr('x-d', 2); name.SetAttr('x-d', 3); "
       "return name.GetAttr('x-d') + name.AttrNames.length",
       "311"},
      {"return name.GetOptUiAttr('x-yes') + '|' + name.GetOptUiAttr('x-none', 'd')", "yes|d"},
  };
  // The "311" row is text joined to a number: two AddAttr calls leave two x-d entries beside the
  // nine original ones, and SetAttr changes the one GetAttr finds to "3", giving "3" followed by
  // 11.
  RunCases(top, cases);
  // Repeated on its own so that its error is the current one when SourceInfo reads it; the table
  // ends with calls that succeed.
  EXPECT_EQ(Eval(top, "return name.GetAttr('')"), "ERR 8: Required attribute is missing: ");
  EXPECT_EQ(SourceInfo(8), "/forms/shop.xmd,   line 3");
  EXPECT_EQ(Eval(top, "return name.GetOptIntegerAttr('x-neg')"), "ERR 13: ");
  EXPECT_EQ(SourceInfo(13), "/forms/shop.xmd,   line 3");
  // The setter: its value reads the attribute, assigning "" removes it.
  XmFormElem* name = top->ChildByName("name");
  auto setter = Ref<XmFormElemAttrSetter>::Adopt(
      new XmFormElemAttrSetter(name, BmStr::FromText("x-s"), false));
  // Removing an attribute that does not exist succeeds and leaves no empty entry behind.
  ASSERT_EQ(setter->SetValue(StrValue("")), 0);
  EXPECT_EQ(name->extraAttrs.FindExact("x-s"), nullptr);
  ASSERT_EQ(setter->SetValue(StrValue("v")), 0);
  EXPECT_EQ(Eval(top, "return name.Attr('x-s') + '|' + name.GetAttr('x-s')"), "v|v");
  ASSERT_EQ(setter->SetValue(StrValue("")), 0);
  EXPECT_EQ(Eval(top, "return name.GetOptAttr('x-s') === undefined"), "true");
  // UI texts: the application's translation, else the "lang-en:" text.
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetUiLanguageHooks().ui_texts_loaded = [] { return true; };
  // Translates only the value "yes". For other values it returns false, which sends the lookup on
  // to the "lang-en:" attribute.
  GetUiLanguageHooks().find_ui_text_value = [](const BmStr& base, const BmStr&, BmStr* out) {
    if (TextOf(base) != "yes") return false;
    *out = BmStr::FromText("ja");
    return true;
  };
  // x-yes has the value "yes" and gets the hook's "ja". x-t has the value "base", which the hook
  // declines, so its English attribute is used.
  EXPECT_EQ(Eval(top,
                 "name.AddAttr('x-t', 'base'); name.AddAttr('lang-en:x-t', 'English'); "
                 "return name.GetOptUiAttr('x-yes') + '|' + name.GetOptUiAttr('x-t')"),
            "ja|English");
  // From here on, methods that run code, load tags, inherit or look up UI texts are refused with
  // status 21 and an empty message.
  restricted = true;
  EXPECT_EQ(Eval(top, "return name.EvalCodeAttr('x-code')"), "ERR 21: ");
  EXPECT_EQ(Eval(top, "return name.GetOptUiAttr('x-yes')"), "ERR 21: ");
  EXPECT_EQ(Eval(top, "return LoadChildTags('<z/>')"), "ERR 21: ");
  EXPECT_EQ(Eval(top, "return Inherit(rec)"), "ERR 21: ");
}

TEST_F(XmFormElemScriptTest, TreeMethods) {
  // A number selects a child by position and a string by name, so Child('0') looks for a child
  // called "0". An empty path evaluates to the element itself, yet PathExists('') is false.
  const Case cases[] = {
      {"return num.Child(0)", "ERR 8: Index is out of range"},
      {"return num.Child('0')", "ERR 8: No such child: 0"},
      {"return Child(-1)", "ERR 8: Index is out of range"},
      {"return EvalPath('items.nothing')", "ERR 8: Invalid path: items.nothing"},
      {"return (EvalPath('') === this) + '|' + PathExists('') + '|' + PathExists('items.item') + "
       "'|' + (EvalOptPath('x.y') === undefined)",
       "true|false|true|true"},
      {"return items.item.id.IsMultipleRecChild(this) + '|' + items.IsMultipleRecChild(this) + "
       "'|' + num.IsMultipleRecChild(num) + '|' + IsDescendantOf(this)",
       "true|false|false|true"},
      {"return num.IsMultipleRecChild(items)", "ERR 3: "},
      {"return AddChild('p', 'property').IsMethod + '|' + AddChild('q').Type + AddChild('r', "
       "'integer').Type",
       "true|integer"},
      {"return AddChild('s', 'Integer')", "ERR 8: Unknown element type"},
      {"return rec.InsertChild('z', 'string', 2).ChildIndex", "2"},
      {"return rec.InsertChild('z2', 'string', 4)", "ERR 3: "},
      {"return rec.InsertChild('z2', 'string', 'x')", "ERR 8: Invalid argument #3"},
      {"rec.Foo.SetChildIndex(0); return rec.Child(0).Name", "Foo"},
      {"return rec.Foo.SetChildIndex(9)", "ERR 8: Index is out of range"},
      {"return form.SetChildIndex(0)", "ERR 8: No parent element defined."},
      {"return rec.AddChildElem(rec)", "ERR 3: "},
      {"return rec.Foo.AddChildElem(rec)", "ERR 3: "},
      {"rec.AddChildElem(num); return rec.num.OptParent.Name + '|' + OptChild('num')",
       "rec|undefined"},
      {"var c = rec.Clone(); c.Foo.Title = 'changed'; return (c.OptParent === undefined) + '|' "
       "+ rec.Foo.Title",
       "true|"},
  };
  // The order matters, because the rows share one tree. rec starts with two children, so inserting
  // at 2 appends, and with three children index 4 is refused. AddChildElem refuses an element as
  // its own child or descendant, and it moves num out of the shop, so the rows that need it there
  // come first.
  RunCases(top, cases);
  // The script variable keeps the deleted element alive, so its missing parent can still be
  // checked.
  EXPECT_EQ(Eval(top,
                 "var f = rec.Foo; f.Delete(); return (f.OptParent === undefined) + '|' + "
                 "rec.ChildExists('Foo')"),
            "true|false");
  // Deleting the top element clears the form's link to it.
  EXPECT_EQ(Eval(form.get(), "DeleteChild(0); return OptTopElem === undefined"), "true");
  EXPECT_EQ(form->topElem, nullptr);
}

TEST_F(XmFormElemScriptTest, InheritAndLoadChildTags) {
  // The fixture's tag turns this off; the checks below rely on that to see when Inherit turns it
  // on.
  ASSERT_FALSE(form->autoUpdate);
  // Inherited children go after the existing ones: index 0 is still "item", then come "Title" and
  // "Foo". A second call therefore collides on "Title".
  EXPECT_EQ(Eval(top, "items.Inherit(rec); return items.Child(1).Name + items.Child(2).Name"),
            "TitleFoo");
  EXPECT_EQ(Eval(top, "return items.Inherit(rec)"), "ERR 8: 'Title' element already defined.");
  FormRef base =
      Load(R"(<QARSO-FORM><b><x TYPE="integer"/><t TYPE="integer" EXPR="1"/></b></QARSO-FORM>)");
  XmFormElem* base_top = base->topElem;
  // Prepares a clash on the second of the base's two children, so that the call copies x and then
  // fails on t.
  EXPECT_EQ(Eval(top, "rec.AddChild('t'); return 1"), "1");
  BmVariant base_value;
  base_value.SetObject(base_top);
  VariantArray args;
  BmVariant* arg = &base_value;
  // The base belongs to another form that scripts here cannot name, so the method is called
  // directly. The list takes a pointer to base_value, which must outlive both calls.
  ASSERT_EQ(args.Append(arg), 0);
  BmVariant result;
  EXPECT_EQ(
      top->ChildByName("rec")->CallMethod(Atom("Inherit"), &args, nullptr, JsSourcePos(), &result),
      8);
  EXPECT_EQ(LastError(), "'t' element already defined.");
  EXPECT_NE(top->ChildByName("rec")->ChildByName("x"), nullptr);  // copied before the failure
  EXPECT_FALSE(form->autoUpdate);
  ASSERT_EQ(
      top->ChildByName("num")->CallMethod(Atom("Inherit"), &args, nullptr, JsSourcePos(), &result),
      0);
  // The Inherit that succeeded turned this on, whereas the one that failed after copying x left it
  // off.
  EXPECT_TRUE(form->autoUpdate);
  const Case cases[] = {
      {"rec.LoadChildTags('<a TYPE=\"integer\"/><b/>'); return rec.a.Type + rec.ChildExists('b')",
       "integertrue"},
      {"form.LoadChildTags(''); return 1", "1"},
      {"return form.LoadChildTags('<other/>')", "ERR 8: Only one top level element is allowed"},
      {"return rec.LoadChildTags('<a')", "ERR "},
  };
  // Compares only as many characters as the expectation has, so "ERR " accepts any failure. An
  // empty string loads nothing without an error, and a form that already has a top element refuses
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(top, c.code);
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected);
  }
}

TEST_F(XmFormElemScriptTest, GetXsd) {
  // Without options the schema has no XML declaration; "titles=1" adds both the declaration and
  // the documentation elements.
  const std::string plain = Eval(top, "return GetXSD()");
  EXPECT_EQ(plain.find("<?xml"), std::string::npos);
  EXPECT_NE(plain.find("xs:schema"), std::string::npos);
  const std::string titled = Eval(top, "return GetXSD('titles=1')");
  EXPECT_EQ(titled.find("<?xml"), 0u);
  EXPECT_NE(titled.find("xs:documentation"), std::string::npos);
  TempDir dir;
  for (const std::string& xml : {titled, Eval(form.get(), "return Xml")}) {
    const std::string path = dir.WriteFile("check.xml", xml);
    // An outside parser checks that the output is well-formed, so xmllint has to be installed. It
    // prints nothing on success, and its error stream is merged in, so empty output means that it
    // found no problem.
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1"), "") << xml;
  }
}

// Scripts on eight threads read a shared form while one changes it.
TEST_F(XmFormElemScriptTest, ReadersAndAWriter) {
  XmFormElem* rec = top->ChildByName("rec");
  std::atomic<bool> stop{false};
  // Readers only count unexpected results here; the main thread checks the total after they have
  // finished.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // Child 0 is "Title", which the writer never removes, while "n" comes and goes. The
        // optional lookup must therefore succeed in both states.
        if (Eval(rec, "return Child(0).Name + OptChild('n')").rfind("ERR", 0) == 0) ++bad;
        // A change may fall between the two reads, so all four combinations of old and new values
        // are valid: empty, the long title, "1", or both joined. Anything else means that a value
        // was read half changed.
        const std::string title = Eval(rec, "return Foo.Title + GetOptAttr('x-a', '')");
        if (title != "" && title != "a much longer title text" && title != "1" &&
            title != "a much longer title text1") {
          ++bad;
        }
        std::this_thread::yield();
      }
    });
  }
  // Even rounds add the child and the attribute and odd rounds take them away, so the tree is back
  // in its first shape after every two rounds, and 100 rounds end there.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Eval(rec, i % 2 == 0 ? "Foo.Title = 'a much longer title text'; "
                                     "AddChild('n'); SetAttr('x-a', '1'); return 1"
                                   : "Foo.Title = ''; DeleteChild(Child('n').ChildIndex); "
                                     "SetAttr('x-a', ''); return 1"),
              "1");
  }
  // Must come before the joins, because the readers loop until they see it. The joins in turn must
  // finish before the locals that the threads captured go out of scope.
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
