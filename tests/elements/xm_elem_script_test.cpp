// Elements and multi-element views as script objects, in the real engine.
#include <atomic>
#include <thread>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_script_hooks.h"
#include "elements/object_model_hooks.h"
#include "forms/form_settings.h"
#include "xm_elem_script_support.h"

namespace {

// Runs short scripts against a small element tree and compares the result, as text, with an
// expected string. Eval takes the element that the script runs on and gives back either the value
// or "ERR", a status number and the message, so success and failure go through one comparison.
// Tables of cases run from top to bottom on one tree, and later rows often build on what earlier
// rows left behind, so reordering them can change results. Some tests also call the C++ member
// interface directly, replace shared hooks or flip global switches such as ObjectModel. The last
// test reads and writes one attribute from several threads.
TEST_F(XmElemScriptTest, LookupOrder) {
  // Two children carry the names of built-in properties, and the outcomes differ: this.Name still
  // answers "person", while wv.Value reaches the child, so its own Value has to be asked for to
  // get "inner".
  ASSERT_EQ(Child(person, "Name")->SetValue(StrValue("shadowed")), 0);
  ASSERT_EQ(Child(Child(person, "wv"), "Value")->SetValue(StrValue("inner")), 0);
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"this.Name", "person"},
      {"wv.Value.Value", "inner"},
      {"sub.Value", "ERR 8: Unknown object property: Value"},
      {"tags.IsMultiElem + ',' + tags.HasValue", "true,false"},
      {"items.item.Name", "item"},
      {"this.secret", "ERR 8: Unknown object property: secret"},
      {"ro = 5", "ERR 8: Property is read-only"},
      {"rw = 'Bob'; name + '|' + full", "Bob|Bob!"},
      {"tags.Add().Value = 3; tags = 4", "ERR 3: "},
  };
  // An attribute of the secret child's name does not answer for it.
  FormAttr* attr = nullptr;
  ASSERT_EQ(person->FormElem->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("secret");
  attr->value = BmStr::FromText("attr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    // For status 3 just the first seven characters, "ERR 3: ", are compared, so the message text
    // is free to differ.
    if (std::string(c.expected).rfind("ERR 3", 0) == 0) got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
  BmVariant out;
  // Children.count is one past the last valid index, and reading there gives status 4. Assigning
  // by index is refused with 3 even for index 0, which does exist.
  EXPECT_EQ(person->GetElemByIndex(person->Children.count, &out), 4);
  EXPECT_EQ(person->SetElemByIndex(0, out), 3);
  bool is_method = false;
  // The child element "sub" is reported as a method too. Calling it still fails, as MethodRouting
  // checks.
  EXPECT_TRUE(person->HasMember(Atom("sub"), &is_method));
  EXPECT_TRUE(is_method);
}

// Records which runner a METHOD call reached.
std::vector<std::string>* g_runs = nullptr;
// The hooks take plain function pointers, which cannot carry captured state. The template argument
// therefore gives each hook a function of its own, and g_runs tells them all where to record.
template <int kWhich>
int Recorder(XmElem*, XmFormElem* method, VariantArray*, JsEnvironment*, BmVariant* result) {
  static const char* kNames[] = {"run", "code", "class"};
  // An entry is the runner's word, a colon and the method name: Recorder<2> called for "ce" adds
  // "class:ce".
  g_runs->push_back(std::string(kNames[kWhich]) + ":" + Text(method->GetName()));
  result->SetInteger(kWhich);
  return 0;
}

TEST_F(XmElemScriptTest, MethodRouting) {
  std::vector<std::string> runs;
  g_runs = &runs;
  // This is a reference to the shared hooks, so assigning a fresh ElemScriptHooks to it further
  // down clears the installed runners themselves and not a local copy.
  ElemScriptHooks& hooks = GetElemScriptHooks();
  // Stands in for the client APIs (src/clientapi), which sets the real hook in the program.
  hooks.run_form_method = &Recorder<0>;
  hooks.call_elem_method_code = &Recorder<1>;
  hooks.call_elem_method_code_in_class_scope = &Recorder<2>;
  for (const char* name : {"ce", "old", "oldp", "nm"}) {
    VariantArray args;
    BmVariant result;
    ASSERT_EQ(person->CallMethod(Atom(name), &args, nullptr, JsSourcePos(), &result), 0) << name;
  }
  // One call per name in loop order, so both the runner chosen and the number of calls are
  // checked: "ce" runs in class scope, "old" goes to the code runner, and "oldp" and "nm" go to
  // run_form_method.
  EXPECT_EQ(runs, (std::vector<std::string>{"class:ce", "code:old", "run:oldp", "run:nm"}));
  VariantArray args;
  BmVariant result;
  // "sub" is a child element and no METHOD, so the call ends with status 3.
  EXPECT_EQ(person->CallMethod(Atom("sub"), &args, nullptr, JsSourcePos(), &result), 3);
  // Without runners the code runs here, arguments under the PARAM names.
  hooks = ElemScriptHooks();
  EXPECT_EQ(Eval(person, "oldp(21)"), "42");
  // runs is a local vector, so the global pointer must be dropped before the vector goes out of
  // scope.
  g_runs = nullptr;
}

int FakeObjectUrl(const BmStr& db, const BmStr& type, const BmVariant& id, BmUrl* out) {
  // An integer id goes through the XML integer formatter, other kinds through their ordinary
  // string form.
  BmStr text =
      id.kind == kKindInteger ? FormatXmlInteger(static_cast<uint64_t>(id.integer), 0) : id.ToStr();
  std::string url = "x-db-obj://" + Text(db) + "/" + Text(type) + "/" + Text(text) + ".xml";
  return out->Parse(url.c_str(), BmUrl::Empty());
}

TEST_F(XmElemScriptTest, Properties) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"Parent", "ERR 8: No parent element defined"},
      {"IsTopElem + ',' + ChildIndex + ',' + (OptParent === undefined)", "true,0,true"},
      {"Type + '|' + name.Type + '|' + sub.x.Type", "|string|integer"},
      {"sub.x.Parent.Name + ',' + sub.IsLastSibling + ',' + sub.x.Instances.length", "sub,false,1"},
      {"ForeignPrimaryObjectUrl", "ERR 3: "},
      {"Name = 'x'", "ERR 8: Fixed form element cannot be renamed."},
      {"Xml = 'x'", "ERR 3: "},
      {"this.UseCData = true",
       "ERR 8: Changing storage type is allowed for free-form elements only"},
      {"sub.x.XmlValue = '12'; sub.x.Value + 1", "13"},
      {"name.Size", "0"},
      {"sub.Size", "ERR 8: Unknown object property: Size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    // An expected value of exactly "ERR 3: " means that the status alone matters. The other rows
    // compare the whole message.
    if (std::string(c.expected) == "ERR 3: ") got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
  // Doc outside a document declines, so nothing answers.
  Ref<XmElem> loose = Make(form->topElem);
  EXPECT_EQ(Eval(loose.get(), "this.Doc"), "ERR 8: Unknown object property: Doc");
  // The lock works in one direction: after it, clearing ReadOnly is an error while setting it to
  // true is still accepted.
  person->LockReadOnly();
  EXPECT_EQ(Eval(person, "ReadOnly = false"), "ERR 8: Read-only flag is locked");
  EXPECT_EQ(Eval(person, "ReadOnly = true; ReadOnly"), "true");
}

TEST_F(XmElemScriptTest, ObjectUrlsAndNames) {
  // Stands in for storage (src/storage), which sets the real hook in the program.
  GetObjectModelHooks().make_object_doc_url = &FakeObjectUrl;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetObjectModelHooks().default_db_name = [] { return BmStr::FromText("db"); };
  XmElem* id = Child(person, "id");
  // Under ObjectModel a text id such as "abc" may form an object URL. With the switch off, the
  // same id is refused further down.
  ObjectModel = true;
  ASSERT_EQ(id->SetValue(StrValue("abc")), 0);
  EXPECT_EQ(Eval(person, "ObjectUrl"), "x-db-obj://db/person/abc.xml");
  // These ids would change the structure of the URL they are put into: a slash adds a path step,
  // ".." climbs one, and "?" and "#" start a query and a fragment.
  for (const char* bad : {"a/b", "..", "x?y", "x#y"}) {
    ASSERT_EQ(id->SetValue(StrValue(bad)), 0);
    EXPECT_EQ(Eval(person, "ObjectUrl"), "ERR 8: Invalid id value") << bad;
  }
  ObjectModel = false;
  ASSERT_EQ(id->SetValue(StrValue("abc")), 0);
  EXPECT_EQ(Eval(person, "ObjectUrl"), "ERR 8: Invalid id value");
  // Renaming a free-form element: XML names, letters of UTF-8 included.
  XmElem* free_form = NewDynamicElem(person, Atom("f"), 0);
  ASSERT_EQ(person->AppendChild(free_form), 0);
  // Each pass renames the same element, so after the loop it carries the last name of the list.
  for (const char* name : {"a-b.c", "_x:y", "Имя"}) {
    EXPECT_EQ(Eval(free_form, std::string("Name = '") + name + "'; Name"), name);
  }
  // A leading digit and an empty name are refused, and the element keeps the name it had, which
  // the XML below relies on.
  for (const char* name : {"1a", ""}) {
    EXPECT_EQ(Eval(free_form, std::string("Name = '") + name + "'"), "ERR 8: Invalid element name");
  }
  // UseCData is allowed here because the element is free-form; the Properties test gets an error
  // for a fixed one. Inside CDATA the "<" stays as it is instead of being escaped.
  EXPECT_EQ(Eval(free_form, "this.UseCData = true; Value = 'a<b'; Xml"),
            "<Имя><![CDATA[a<b]]></Имя>\r\n");
}

TEST_F(XmElemScriptTest, MultiElementViews) {
  XmElem* items = Child(person, "items");
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"var a = items.item; a.ObtainByKey(10); a.ObtainByKey(20).v = 'b'; a.ObtainByKey(30); "
       "a.ObtainByKey(20); items.ChildNum",
       "3"},
      {"var a = items.item; a.ObtainByKeySorted(25); a.ObtainByKeySorted(5); "
       "a.ObtainByKeySorted(40); a.ObtainByKeySorted(10); var l = a.Instances; "
       "l[0].id + ' ' + l[1].id + ' ' + l[2].id + ' ' + l[3].id + ' ' + l[4].id + ' ' + l[5].id",
       "5 10 20 25 30 40"},
      {"items.item.GetByKey(20).v", "b"},
      {"items.item.GetByKey(21)", "ERR 4: "},
      {"items.item.GetByKey(20, 'nokey')", "ERR 8: Invalid key name: nokey"},
      {"tags.ObtainByKey(1)", "ERR 8: No primary key defined."},
      {"tags.XQueryLiteral", "()"},
      {"tags.Add().Value = 1; tags.Add().Value = 2; tags.XQueryLiteral", "(1, 2)"},
      {"tags.SetValues([7, 8, 9]); tags.Instances.length + ':' + tags.Instances[2]", "3:9"},
      {"tags.ByValueExists(8) + ',' + tags.ObtainByValue(8).Value + ',' + tags.Instances.length",
       "true,8,3"},
      {"tags.DeleteByValue(8); tags.XQueryLiteral", "(7, 9)"},
  };
  // The rows share one tree. Keys 10, 20 and 30 come from the first row, where the second request
  // for 20 finds the existing item. The sorted row then adds 25, 5 and 40 in their places and
  // finds 10, giving 5 10 20 25 30 40. For tags, SetValues replaces 1 and 2 with 7, 8, 9;
  // obtaining 8 adds nothing, and deleting it leaves 7 and 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    if (std::string(c.expected) == "ERR 4: ") got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
  ASSERT_GE(items->Children.count, 1u);
  // The flag is set on person, yet the views of its repeated children must refuse changes as well.
  // Key 99 is absent, so obtaining it would have to create an item.
  person->SetReadOnly(true);
  EXPECT_EQ(Eval(person, "tags.Add()"), "ERR 8: Element is read-only");
  EXPECT_EQ(Eval(person, "tags.DeleteAll()"), "ERR 8: Element is read-only");
  EXPECT_EQ(Eval(person, "items.item.ObtainByKey(99)"), "ERR 8: Element is read-only");
}

TEST_F(XmElemScriptTest, EndToEnd) {
  // The sum is "3" and not "12", which shows that the ids come back as numbers. The two items are
  // written through the view and read back by index on their parent.
  EXPECT_EQ(Eval(person,
                 "doc.person.name = 'Ann'; var it = doc.person.items.item;"
                 "it.Add().id = 1; it.Add().id = 2; "
                 "doc.person.items[0].id + doc.person.items[1].id"),
            "3");
  EXPECT_EQ(Eval(person, "doc.person.items.Xml"),
            "<items>\r\n\t<item>\r\n\t\t<id>1</id>\r\n\t</item>\r\n\t<item>\r\n\t\t<id>2</id>\r\n"
            "\t</item>\r\n</items>\r\n");
  // A bare element name yields the element's value when the script result is turned into text.
  EXPECT_EQ(Eval(person, "name"), "Ann");
}

TEST_F(XmElemScriptTest, NavigationMethods) {
  // The computed property "full" adds "!" to the name, so the rows below can expect "Ann!".
  ASSERT_EQ(Child(person, "name")->SetValue(StrValue("Ann")), 0);
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"Child(-1)", "ERR 8: Index is out of range"},
      {"Child(ChildNum)", "ERR 8: Index is out of range"},
      {"Child(1).Name + ',' + Child('name').Value", "name,Ann"},
      {"Child(1.0)", "ERR 8: No such child: 1"},
      {"Child('nobody')", "ERR 8: No such child: nobody"},
      {"OptChild('nobody') === undefined", "true"},
      {"ChildExists('name') + ',' + ChildExists('secret') + ',' + ChildExists('zz')",
       "true,false,false"},
      {"ChildValue('name') + ',' + ChildValue('full')", "Ann,Ann!"},
      {"ChildValue('nobody')", "ERR 8: No such child: nobody"},
      {"FormChildExists('sub') + ',' + FormChildExists('full') + ',' + PropertyExists('full')",
       "true,false,true"},
      {"GetOptProperty('full') + ',' + GetOptProperty('zz', 7)", "Ann!,7"},
  };
  // The kind of the argument decides the lookup: integer 1 is an index, while the real 1.0 is
  // taken as a name and fails with "No such child: 1". The valid indexes run from 0 to ChildNum -
  // 1, so both -1 and ChildNum are out of range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Eval(person, c.code), c.expected);
  }
  ObjectModel = true;
  // The child that the table above reported as absent becomes visible once ObjectModel is on.
  EXPECT_EQ(Eval(person, "ChildExists('secret')"), "true");
  ObjectModel = false;
  // GetXml: XML-EXPORT-TABS by default, then the options.
  XmElem* x = Child(Child(person, "sub"), "x");
  // 2^32 needs more than 32 bits, and such a value is written as 16 hexadecimal digits unless
  // ForceDecimal asks for 4294967296.
  ASSERT_EQ(x->SetValue(IntValue(int64_t{1} << 32)), 0);
  EXPECT_EQ(Eval(person, "sub.GetXml()"), "<sub>\r\n\t<x>0x0000000100000000</x>\r\n</sub>\r\n");
  XmlExportTabs = false;
  EXPECT_EQ(Eval(person, "sub.GetXml()"), "<sub><x>0x0000000100000000</x></sub>");
  // Tabs go back on first, so that the missing line breaks in the next check can come just from
  // the "tabs=0" option.
  XmlExportTabs = true;
  EXPECT_EQ(Eval(person, "sub.GetXml('tabs=0;ForceDecimal=1')"), "<sub><x>4294967296</x></sub>");
  // An option named without a value counts as on, while "yes" is not accepted as on. indexOf gives
  // 0 when the header opens the text and -1 when there is none.
  EXPECT_EQ(Eval(person, "sub.x.GetXml('DocHeader').indexOf('<?xml')"), "0");
  EXPECT_EQ(Eval(person, "sub.x.GetXml('DocHeader=yes').indexOf('<?xml')"), "-1");
}

TEST_F(XmElemScriptTest, PathMethods) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"var a = items.item; a.Add().id = 1; a.Add().id = 2; EvalPath('items.item.id').Value", "1"},
      {"EvalPath('secret')", "ERR 8: secretdoes not exist"},
      {"EvalPath('sub.nothing')", "ERR 8: Invalid path: sub.nothing"},
      {"PathExists('') + ',' + PathExists('sub.x.') + ',' + PathExists('secret') + ',' +"
       "PathExists('sub..x')",
       "true,true,false,false"},
      {"var l = EvalMultiPath('items.item.id'); l.length + ':' + l[0].Value + l[1].Value", "2:12"},
      {"EvalMultiPath('items.zz')", "ERR 4: "},
      {"sub.x.RelativePath(this) + ',' + sub.x.GetRelativePathExpr(this)", "sub.x,sub.x"},
      {"sub.x.RelativePath(3)", "ERR 8: Invalid argument #1"},
      {"GetRelativePathExpr(this)", "ERR 8: Path is empty"},
  };
  // The first row creates the items with ids 1 and 2 that the EvalMultiPath row needs. There the
  // script joins from the left, "2:" then 1 then 2, which gives "2:12"; EvalPath on the same path
  // answers with the first match alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    if (std::string(c.expected) == "ERR 4: ") got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(XmElemScriptTest, CreatingChildren) {
  // Drops whatever building the tree has recorded, so the comparison below sees the events of one
  // Add.
  events.clear();
  EXPECT_EQ(Eval(person, "items.Add().Name + ',' + items.ChildNum"), "item,1");
  EXPECT_EQ(events, (std::vector<std::string>{"update skip=none start=person", "change"}));
  // A dynamic element of type 6 can hold children, and unlike the fixed "sub" it accepts new ones
  // by name.
  XmElem* free_form = NewDynamicElem(person, Atom("free"), 6);
  ASSERT_EQ(person->AppendChild(free_form), 0);
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"sub.Add()", "ERR 8: Element is not a simple array."},
      {"sub.ObtainChild('x')", "ERR 8: Not supported for fixed form element"},
      {"free.Add('x').Name + ',' + free.x.IsDynamic", "x,true"},
      {"free.ObtainChild('x', 'integer') === free.x", "true"},
      {"free.ObtainChild('n', 'integer').Type", "integer"},
      {"free.Add('y', 'int')", "ERR 8: Invalid argument #2"},
      {"items.InsertChild(items.ChildNum).Name + ',' + items.ChildNum", "item,2"},
      {"items.InsertChild(items.ChildNum + 1)", "ERR 3: "},
      {"items.InsertChild(-1)", "ERR 3: "},
      {"items.Child(0).id = 5; items.Child(0).InsertPrevSibling(); "
       "items.Child(1).id + ',' + items.ChildNum",
       "5,3"},
      {"sub.AddChildElem(this)", "ERR 3: "},
      {"sub.AddChildElem(sub)", "ERR 3: "},
      {"free.AddChildElem(sub.x); sub.ChildNum + ',' + free.x.Name", "0,x"},
  };
  // The count of items is carried from row to row: one from the Add above, two after inserting at
  // ChildNum, three after InsertPrevSibling, which moves the item with id 5 from index 0 to 1. An
  // element can take neither itself nor its own ancestor as a child. Adding sub.x to free moves
  // it, so sub is left with 0 children.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    if (std::string(c.expected) == "ERR 3: ") got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
  // Read-only under IGNORE-READ-ONLY-ERRORS: the item comes, nothing refreshes.
  Child(person, "items")->SetReadOnly(true);
  IgnoreReadOnlyErrors = true;
  events.clear();
  EXPECT_EQ(Eval(person, "items.Add().Name"), "item");
  EXPECT_TRUE(events.empty());
}

TEST_F(XmElemScriptTest, ChildrenByKeyAndValue) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"items.ObtainChildByKey(5).v = 'five'; items.ObtainChildByKey(5); items.ChildNum", "1"},
      {"items.GetChildByKey(5).v + ',' + items.GetChildByKey(5.0).v", "five,five"},
      {"items.GetChildByKey('5')", "ERR 4: "},
      {"items.GetOptChildByKey(6) === undefined", "true"},
      {"items.ObtainChildByKey(1, 'nokey')", "ERR 8: No such key :'nokey'"},
      {"sub.ObtainChildByKey(1)", "ERR 8: Element is not a simple array."},
      {"items.ChildByKeyExists(5) + ',' + items.ChildByKeyExists(7)", "true,false"},
      {"tags.Add().Value = 4; tags.Add().Value = 9; GetChildIndexByValue(9) - "
       "GetChildIndexByValue(4) + ',' + GetChildIndexByValue(8) + ',' + ChildByValueExists(4)",
       "1,-1,true"},
  };
  // Obtaining key 5 twice leaves one item. The real 5.0 finds the integer key, but the string '5'
  // does not. The index row subtracts two positions because the absolute ones depend on how many
  // children of person come before the tags; a value that is not found gives -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string got = Eval(person, c.code);
    if (std::string(c.expected) == "ERR 4: ") got = got.substr(0, 7);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(XmElemScriptTest, AttributesReadWhileOneThreadWrites) {
  FormAttr* attr = nullptr;
  ASSERT_EQ(person->FormElem->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("color");
  attr->value = BmStr::FromText("red");
  // The flag and the counter are shared by the threads, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        BmVariant value;
        if (person->GetProperty(Atom("color"), &value) != 0) ++bad;
        const std::string text = Text(value.text);
        // The two texts differ in length and content, so a read that mixed an old and a new value
        // would match neither.
        if (text != "red" && text != "a much longer blue text") ++bad;
        // The lock prefers readers: a pause lets the writer in.
        std::this_thread::yield();
      }
    });
  }
  // The writes alternate between the long and the short text, so each one changes the length of
  // the stored value.
  for (int i = 0; i < 200; ++i) {
    BmVariant value;
    value.SetText(i % 2 == 0 ? "a much longer blue text" : "red");
    ASSERT_EQ(person->SetProperty(Atom("color"), value), 0);
  }
  stop = true;
  // Joining first makes sure that the count of bad reads is final before it is compared.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
