// URL and identifier conversions of the application script object.
#include "app_script_fixture.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"

namespace {

using AppScriptUrlTest = AppScriptTest;

// Scripts run through Eval and their results are compared as text, so a number, a boolean and a
// string all end up as strings. The table covers padding to 16 hex digits (255 gives
// 0x00000000000000FF), and short forms such as 0xFF are read back too.
TEST_F(AppScriptUrlTest, ObjectDocumentUrlsBothWays) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"return ObjectDocUrl('data', 'person', 255);",
       "x-db-obj://data/person/0x00000000000000FF.xml"},
      {"return ObjectDocUrl('data', 'person', 'abc');", "x-db-obj://data/person/abc.xml"},
      {"var id = ObjectIDFromUrl('x-db-obj://data/person/0x00000000000000FF.xml');"
       "return (id === 255) + ',' + ObjectNameFromUrl('x-db-obj://data/person/0xFF.xml');",
       "true,person"},
      {"return ObjectIDFromUrl('x-db-obj://data/person/abc.xml');", "abc"},
      {"return CatalogNameToObjectName('categories') + ',' + CatalogNameToObjectName('persons')"
       " + ',' + CatalogNameToObjectName('staff') + ',' + CatalogNameToObjectName('Boxes');",
       "category,person,,Boxe"},
      {"return ModuleNameFromUrl('x-app://app/sales_contact.xmd');", "sales"},
      {"return '[' + ModuleNameFromUrl('x-app://app/_contact.xmd') + ']';", "[]"},
      {"return ModuleNameFromUrl('x-app://app/dir/crm_contact.xmd');", "dir/crm"},
  };
  // An underscore with nothing before it gives an empty module name and still succeeds, whereas
  // the failure table below has contact.xmd, with no underscore, failing with 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Eval(c.script), c.expected);
  }
  struct Failure {
    const char* script;
    int status;
    const char* error;
  } failures[] = {
      {"ObjectIDFromUrl('x-local://data/person/0xFF.xml')", 3, nullptr},
      {"ObjectNameFromUrl('x-local://data/person/0xFF.xml')", 3, nullptr},
      {"ObjectNameFromUrl('x-db-obj://data/person')", 3, nullptr},
      {"ModuleNameFromUrl('x-app://app/contact.xmd')", 3, nullptr},
      {"ModuleNameFromUrl('x-app://app/')", 3, nullptr},
      {"ModuleNameFromUrl('x-local://app/sales_contact.xmd')", 8, "Invalid url schema"},
      {"ObjectDocUrl('data', 'person')", 16, nullptr},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.script);
    // Drops the message of the previous script, so that LastError below can only come from this
    // one.
    ClearThreadError();
    EXPECT_EQ(Run(f.script), f.status);
    if (f.error != nullptr) {
      EXPECT_EQ(LastError(), f.error);
    }
  }
}

TEST_F(AppScriptUrlTest, OldStyleUrlsFromIdsAndBack) {
  // Must run before the default database is set below, since a one-argument call takes its
  // database from there.
  EXPECT_EQ(Run("UrlFromDocID(5)"), 8);
  EXPECT_EQ(LastError(), "Default database has not been set.");
  app_->defaultDbName.Set(Str("data"));
  const std::string url = Eval("return UrlFromDocID(1234);");
  // rfind with position 0 is a prefix test, as the rest of the url is not spelled out here.
  EXPECT_EQ(url.rfind("x-local://data/objects/", 0), 0u) << url;
  EXPECT_EQ(Eval("return DocIDFromUrl(UrlFromDocID(1234));"), "1234");
  // With a database named, the id still comes back: the expected text is 7 followed by the url,
  // which must also be the same on a second call.
  EXPECT_EQ(Eval("return DocIDFromUrl(UrlFromDocID(7, 'other')) + UrlFromDocID(7, 'other');"),
            "7" + Eval("return UrlFromDocID(7, 'other');"));
  // A quoted number is refused with 3, not converted.
  EXPECT_EQ(Run("UrlFromDocID('1234')"), 3);
  EXPECT_EQ(Run("DocIDFromUrl('x-local://data/files/a.xml')"), 3);
  EXPECT_EQ(Run("UrlFromDocID()"), 16);

  // An element gives its integer value.
  dir_.WriteFile("rec.xmd", "<QARSO-FORM><rec><n TYPE=\"integer\"/></rec></QARSO-FORM>");
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("rec.xmd"), nullptr, &form));
  XmDoc* doc = nullptr;
  ASSERT_OK(CreateNewDoc(form, &doc, true, BmUrl::Empty()));
  XmElem* n = doc->TopElem()->FindChildByName(AtomOf("n"));
  ASSERT_NE(n, nullptr);
  BmVariant value;
  // The same id as in the script call above, so the element must produce the identical url.
  value.SetInteger(1234);
  ASSERT_OK(n->SetValue(value));
  BmVariant element;
  element.SetObject(n);
  BmVariant result;
  ASSERT_OK(Call("UrlFromDocID", {element}, &result));
  EXPECT_EQ(Text(result.ToStr()), url);
  doc->Release();

  ObjectModel = true;  // refused before the arguments are looked at
  // With no arguments the call gave 16 above; getting 8 here proves which check comes first.
  EXPECT_EQ(Call("UrlFromDocID", {}, &result), 8);
  EXPECT_EQ(LastError(), "Old-style object urls are not supported");
}

}  // namespace
