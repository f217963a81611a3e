// Form, registration and element methods of the application script object:
// forms made and loaded by scripts and the keep-alive list of text forms,
// sub-forms, catalogs, mappings and save triggers, UI-language titles,
// elements from forms and web-service methods, exchange text.
#include "app/text_form_keep_list.h"
#include "app_script_fixture.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/ui_language_hooks.h"

namespace {

// Scripts run through Run and Eval against one application per test, and forms, mappings and
// triggers registered by one run are still there for the next. SetUp gives every test the same
// order.xmd, an empty list of kept text forms and a clock the test moves by hand. The base class
// puts the script hooks back, but the UI language hooks are saved and restored here. Steps inside
// a test depend on their order, because later checks read what earlier scripts left in the
// application.
class AppScriptFormTest : public AppScriptTest {
 protected:
  // Static so that the tick_count lambda can read it without capturing anything. It outlives a
  // test, hence the reset in SetUp.
  static inline uint64_t now = 1000;

  void SetUp() override {
    AppScriptTest::SetUp();
    // The keep list is not tied to a test's own objects, and the tests compare its size with
    // absolute numbers, so it has to start empty.
    ClearKeptTextForms();
    now = 1000;
    // Must come after the base SetUp, which copies the script hooks for TearDown to restore; set
    // earlier, this clock would be saved as the hook to go back to.
    GetAppScriptHooks().tick_count = [] { return now; };
    saved_ui_ = GetUiLanguageHooks();
    // The three methods differ in shape on purpose: Simple has a plain parameter and a plain
    // result, Complex has one plain and one structured parameter with a structured result, and Two
    // has two results. The repeated order.line is the target for sub-forms.
    dir_.WriteFile(
        "order.xmd",
        "<QARSO-FORM><order><no TYPE=\"integer\"/>"
        "<line MULTIPLE=\"1\"><qty TYPE=\"integer\"/></line>"
        "<METHOD NAME=\"Simple\" EXPR=\"1\"><PARAM NAME=\"a\" TYPE=\"string\"/>"
        "<RESULT NAME=\"r\" TYPE=\"integer\"/></METHOD>"
        "<METHOD NAME=\"Complex\" EXPR=\"1\"><PARAM NAME=\"a\" TYPE=\"string\"/>"
        "<PARAM NAME=\"p\"><x TYPE=\"integer\"/></PARAM>"
        "<RESULT NAME=\"r\"><y TYPE=\"string\"/></RESULT></METHOD>"
        "<METHOD NAME=\"Two\" EXPR=\"1\"><RESULT NAME=\"a\"/><RESULT NAME=\"b\"/></METHOD>"
        "</order></QARSO-FORM>");
  }
  void TearDown() override {
    // Emptied before the base teardown, while the application these forms were made under is still
    // current.
    ClearKeptTextForms();
    GetUiLanguageHooks() = saved_ui_;
    AppScriptTest::TearDown();
  }

 private:
  UiLanguageHooks saved_ui_;
};

TEST_F(AppScriptFormTest, FormElementsAndFormsOutsideAndInsideTheList) {
  // The "UI:" prefix decides the type when no type is given: "UI:Title" alone is a UI item, but
  // with "record" it is a record. An empty type text also means record.
  struct Case {
    std::vector<const char*> args;
    int32_t type;
  } cases[] = {{{"UI:Title"}, kFormElemUiItem},
               {{"UI:Title", "record"}, kFormElemRecord},
               {{"title", ""}, kFormElemRecord},
               {{"n", "integer"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<BmVariant> values;
    for (const char* arg : c.args) values.push_back(TextValue(arg));
    BmVariant element;
    ASSERT_OK(Call("CreateFormElem", values, &element));
    EXPECT_EQ(static_cast<XmFormElem*>(element.object)->type, c.type);
    EXPECT_EQ(static_cast<XmFormElem*>(element.object)->name, AtomOf(c.args[0]));
    ReleaseValueObject(element);
  }
  EXPECT_EQ(Run("CreateFormElem('x', 'object')"), 8);
  EXPECT_EQ(LastError(), "Unknown element type");

  // Has to run before the first FetchForm, which lists the form; GetOptCachedForm looks in the
  // list and loads nothing itself.
  EXPECT_EQ(Eval("return GetOptCachedForm('order.xmd') === undefined;"), "true");
  EXPECT_EQ(FindCachedFormRef(FileUrl("order.xmd")).get(), nullptr);  // nothing loaded
  // FetchForm hands out the one listed form, while LoadForm builds a new one per call. Operands
  // run left to right, so the list already holds order.xmd when the third comparison asks for it.
  EXPECT_EQ(Eval("return (FetchForm('order.xmd') === FetchForm('order.xmd')) + ',' +"
                 " (LoadForm('order.xmd') === LoadForm('order.xmd')) + ',' +"
                 " (GetOptCachedForm('order.xmd') === FetchForm('order.xmd'));"),
            "true,false,true");

  dir_.WriteFile("combo.xmd", "<QARSO-COMBO-FORM><screen/></QARSO-COMBO-FORM>");
  EXPECT_NE(Run("LoadForm('combo.xmd')"), 0);
  EXPECT_EQ(Run("LoadMixedForm('combo.xmd')"), 0) << LastError();

  // Refused because the fetch above left order.xmd in the list. mem.xmd below has no file on disk,
  // so FetchForm can find it there through the registration alone.
  EXPECT_EQ(Run("RegisterFormFromStr('order.xmd', '<QARSO-FORM><x/></QARSO-FORM>')"), 8);
  EXPECT_EQ(LastError(), "Form " + UrlText("order.xmd") + " is already in cache");
  EXPECT_EQ(Eval("return RegisterFormFromStr('mem.xmd', '<QARSO-FORM><x/></QARSO-FORM>') ==="
                 " FetchForm('mem.xmd');"),
            "true");
  // Registering the same fragment text twice gives back the same form object, not a second one.
  EXPECT_EQ(Eval("var t = '<a TYPE=\"string\"/>';"
                 "return RegisterFormFragment(t) === RegisterFormFragment(t);"),
            "true");
  EXPECT_OK(Run("DropFormsCache('*')"));
  EXPECT_EQ(app_->forms.forms.count, 0u);
}

// Each CreateFormFromStr call sweeps the keep list before adding its own form. A form that nobody
// but the list holds is stamped when a sweep first finds it so, and goes once more than 5000 ms
// have passed since that stamp.
TEST_F(AppScriptFormTest, TextFormsLiveWhileHeldAndAWhileAfter) {
  const std::string text = "<QARSO-FORM><t/></QARSO-FORM>";
  BmVariant held;
  // Equal text is not shared here, unlike fragments: two calls make two forms, so the count is 2.
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &held));
  BmVariant dropped;
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &dropped));
  ReleaseValueObject(dropped);  // only the list holds this one now
  EXPECT_EQ(KeptTextFormCount(), 2u);

  BmVariant other;
  now = 2000;  // the sweep first sees the dropped form alone
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &other));
  ReleaseValueObject(other);
  EXPECT_EQ(KeptTextFormCount(), 3u);
  now = 7000;  // 5000 ms later: kept still
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &other));
  ReleaseValueObject(other);
  EXPECT_EQ(KeptTextFormCount(), 4u);
  // 7001 - 2000 = 5001 ms, just past the limit, so one form leaves as a new one arrives: the held
  // form, two later ones and the new one make 4.
  now = 7001;  // the first dropped form goes; the later ones were first seen at 7000
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &other));
  ReleaseValueObject(other);
  EXPECT_EQ(KeptTextFormCount(), 4u);
  now = 100000;  // the forms seen alone before go; the script's stays, the last one is
                 // seen alone for the first time
  ASSERT_OK(Call("CreateFormFromStr", {TextValue(text.c_str())}, &other));
  // What remains is the held form, the one released after the last sweep and the new one.
  EXPECT_EQ(KeptTextFormCount(), 3u);
  ReleaseValueObject(other);
  // At least two references: the one in held and the list's own.
  EXPECT_GE(held.object->RefCount(), 2);
  ReleaseValueObject(held);
  EXPECT_NE(Run("CreateFormFromStr('<nothing')"), 0);
}

TEST_F(AppScriptFormTest, SubFormsCatalogsAndMappings) {
  std::string first;
  std::string second;
  ASSERT_OK(Run("return RegisterSubForm('order.xmd', 'order.line');", &first));
  // The query of the given URL is replaced, not extended: "?old=1" disappears, and both calls name
  // the same sub-form.
  ASSERT_OK(Run("return RegisterSubForm('order.xmd?old=1', 'order.line');", &second));
  EXPECT_EQ(first, UrlText("order.xmd") + "?array_path=order.line");
  EXPECT_EQ(second, first);
  // Counted after the sub-form exists, to show that registering it again adds no form.
  const uint64_t forms = app_->forms.forms.count;
  ASSERT_OK(Run("RegisterSubForm('order.xmd', 'order.line')"));
  EXPECT_EQ(app_->forms.forms.count, forms);
  EXPECT_EQ(Run("RegisterSubForm('order.xmd', 'nothing')"), 3);
  EXPECT_EQ(Run("RegisterCatalogSubForm('order.xmd')"), 3);
  EXPECT_EQ(Run("RegisterCatalog('x-app://app/persons.xdb', 'order.xmd')"), 3);
  // With the switch on, RegisterCatalog refuses before it looks at its arguments, so the empty
  // call gives 8. The switch is turned off again at once because the steps below need the usual
  // model.
  ObjectModel = true;
  EXPECT_EQ(Run("RegisterCatalog()"), 8);
  EXPECT_EQ(LastError(), "Object model does not support catalogs");
  ObjectModel = false;

  // The element extra exists in new.xmd but in neither order.xmd nor other.xmd, so a script that
  // can read it proves which form was used.
  dir_.WriteFile("new.xmd",
                 "<QARSO-FORM><order><no TYPE=\"integer\"/><extra/></order></QARSO-FORM>");
  dir_.WriteFile("other.xmd", "<QARSO-FORM><order><no TYPE=\"integer\"/></order></QARSO-FORM>");
  dir_.WriteFile("o.xml", "<order QARSO-FORM=\"order.xmd\"><no>3</no></order>");
  // A second mapping for the same source form replaces the first: other.xmd gives way to new.xmd.
  ASSERT_OK(
      Run("RegisterFormMapping('order.xmd', 'other.xmd');"
          "RegisterFormMapping('order.xmd', 'new.xmd');"));
  FormMappingEntry entry;
  ASSERT_TRUE(FindFormMapping(FileUrl("order.xmd"), &entry));
  EXPECT_EQ(Text(entry.replacementUrl.ToText()), UrlText("new.xmd"));
  EXPECT_EQ(Eval("return OpenDoc('o.xml').order.extra.Name;"), "extra");  // the target's
  ASSERT_OK(Run("DeleteAllFormMappings()"));
  EXPECT_FALSE(FindFormMapping(FileUrl("order.xmd"), &entry));

  // A missing document gives undefined here, not a failed run.
  EXPECT_EQ(Eval("return GetOptAutoDocForm('nowhere.xml') === undefined;"), "true");
}

TEST_F(AppScriptFormTest, SaveTriggersRunAroundTheStore) {
  // Before sets AppInstanceID and After appends to it, so the final text shows both that they ran
  // and in which order. With the field at 'stop', the catalog lookup fails before the assignment
  // is reached.
  dir_.WriteFile(
      "trig.xmd",
      "<QARSO-FORM><trig><field TYPE=\"string\"/>"
      "<METHOD NAME=\"Before\" EXPR=\"if (Doc.trig.field == 'stop') FindSharedCatalog('none');"
      " GlobalEnv.AppInstanceID = 'before ' + Doc.trig.field\"/>"
      "<METHOD NAME=\"After\" EXPR=\"GlobalEnv.AppInstanceID = AppInstanceID + ' after'\"/>"
      "</trig></QARSO-FORM>");
  dir_.WriteFile("t.xml", "<trig QARSO-FORM=\"trig.xmd\"><field>x</field></trig>");
  // field does exist in the form, but as a data element, so it is refused as a trigger method.
  EXPECT_NE(Run("var d = OpenDoc('t.xml'); RegisterTriggerOnBeforeSaveDoc(d.trig, 'field')"), 0);
  EXPECT_EQ(LastError(), "No such method: field");
  EXPECT_NE(Run("RegisterTriggerOnSaveDoc(5, 'After')"), 0);
  EXPECT_EQ(LastError().rfind("Invalid argument #1", 0), 0u) << LastError();
  ASSERT_OK(
      Run("var d = OpenDoc('t.xml'); RegisterTriggerOnBeforeSaveDoc(d.trig, 'Before');"
          "RegisterTriggerOnSaveDoc(d.trig, 'After');"));
  // The refused registration above left no entry behind, so the count is exactly 1.
  ASSERT_EQ(app_->beforeSaveTriggers.count, 1u);

  dir_.WriteFile("t.xml", "<trig QARSO-FORM=\"trig.xmd\"><field>y</field></trig>");
  // This document is opened anew, not the one used for registering, so the triggers hold for later
  // documents of the form too. Before already sees the changed value 'saved'.
  ASSERT_OK(Run("var d = OpenDoc('t.xml'); d.trig.field = 'saved'; UpdateUiDoc(d);"));
  EXPECT_EQ(Text(app_->instanceId.Get()), "before saved after");
  // Cleared so that an empty text afterwards proves neither trigger wrote anything during the
  // failed save.
  app_->instanceId.Set(BmStr());
  EXPECT_NE(Run("var d = OpenDoc('t.xml'); d.trig.field = 'stop'; UpdateUiDoc(d);"), 0);
  EXPECT_EQ(Eval("return OpenDoc('t.xml').trig.field;"), "saved");  // the save stopped
  EXPECT_EQ(Text(app_->instanceId.Get()), "");
}

TEST_F(AppScriptFormTest, TitlesTranslatedThroughTheLanguageFile) {
  GetUiLanguageHooks().ui_language = [] { return BmStr::FromText("en"); };
  GetUiLanguageHooks().ui_texts_loaded = [] { return true; };
  // Texts it does not know, such as "other", leave the output empty and return false, so that
  // title must come through unchanged.
  GetUiLanguageHooks().find_ui_text_value = [](const BmStr& base, const BmStr&, BmStr* out) {
    const std::string text = Text(base);
    if (text == "Заказ") *out = BmStr::FromText("Order");
    if (text == "Кол-во") *out = BmStr::FromText("Qty");
    return !out->IsEmpty();
  };
  // The same word stands in titles and also in NAME, HINT, a comment and plain text; the title
  // attributes alone may change.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<form TITLE=\"Заказ\" NAME=\"Заказ\">\n"
      "  <!-- Заказ -->\n  <col COL-TITLE=\"Кол-во\" LABEL-TITLE=\"Заказ\" HINT=\"Заказ\"/>\n"
      "  text Заказ <b TITLE=\"other\"/>\n</form>";
  dir_.WriteFile("ui.xml", xml);
  std::string expected = xml;
  // Each pass replaces the first match. TITLE="Заказ" also occurs inside LABEL-TITLE="Заказ", but
  // the form's own title comes earlier in the text, so the first pass hits that one and the third
  // handles the label.
  for (const char* from : {"TITLE=\"Заказ\"", "COL-TITLE=\"Кол-во\"", "LABEL-TITLE=\"Заказ\""}) {
    const std::string before(from);
    const std::string after = before.substr(0, before.find('"') + 1) +
                              (before.find("Кол") != std::string::npos ? "Qty" : "Order") + "\"";
    expected.replace(expected.find(before), before.size(), after);
  }
  EXPECT_EQ(Eval("return ResolveXmlUiLangDataFromUrl('ui.xml');"), expected);
}

TEST_F(AppScriptFormTest, ElementsFromFormsAndMethods) {
  EXPECT_EQ(
      Eval("var l = CreateElem('order.xmd', 'order.line'); return l.Name + ',' + l.qty.Name;"),
      "line,qty");
  EXPECT_NE(Run("CreateElem('order.xmd', 'order.none')"), 0);
  EXPECT_EQ(LastError(), "No such element: order.none");
  // Plain parameters get no child element: Simple has only the string a, so 0 children. Complex
  // below drops its a as well and keeps the structured p, so 1.
  EXPECT_EQ(Eval("var r = CreateWebServiceMethodParamsElem('order.xmd', 'Simple');"
                 "return r.Name + ',' + r.ChildNum;"),
            "Simple,0");
  EXPECT_EQ(Eval("var r = CreateWebServiceMethodParamsElem('order.xmd', 'Complex');"
                 "return r.Name + ',' + r.ChildNum + ',' + r.p.x.Name;"),
            "Complex,1,x");
  EXPECT_EQ(Eval("return CreateWebServiceMethodResultElem('order.xmd', 'Complex').y.Name;"), "y");
  EXPECT_NE(Run("CreateWebServiceMethodResultElem('order.xmd', 'Two')"), 0);
  EXPECT_EQ(LastError(), "Method must have single result element");
  EXPECT_NE(Run("CreateWebServiceMethodResultElem('order.xmd', 'Simple')"), 0);
  EXPECT_EQ(LastError(), "Method result is not a complex element");
  // An unknown name gives status 4, whereas a name that exists but is a data element, like no,
  // gets its own error text.
  EXPECT_EQ(Run("CreateWebServiceMethodParamsElem('order.xmd', 'Nothing')"), 4);
  EXPECT_NE(Run("CreateWebServiceMethodParamsElem('order.xmd', 'no')"), 0);
  EXPECT_EQ(LastError(), "Element is not a method");

  EXPECT_EQ(Eval("return LoadElemsFromStr('').length + LoadElemsFromStr('just text').length;"),
            "0");
  // Exported text read back and exported again must be identical, so nothing is lost or added on
  // the way.
  EXPECT_EQ(Eval("var o = CreateElem('order.xmd', 'order'); o.no = 7;"
                 "var text = ExportElemsToStr([o]); var back = LoadElemsFromStr(text);"
                 "return back.length + ',' + back[0].no + ',' + (ExportElemsToStr(back) == text);"),
            "1,7,true");
  EXPECT_EQ(Eval("return CreateElemByFormElem(CreateFormElem('n', 'integer')).Name;"), "n");
  EXPECT_NE(Run("CreateElemByFormElem(5)"), 0);
  EXPECT_EQ(LastError().rfind("Invalid argument #1", 0), 0u) << LastError();
  // A form element is an object, yet not the kind of element this method takes, so the argument
  // check still refuses it.
  EXPECT_NE(Run("XmlSafeElem(CreateFormElem('n'))"), 0);
  EXPECT_EQ(LastError().rfind("Invalid argument #1", 0), 0u) << LastError();
}

}  // namespace
