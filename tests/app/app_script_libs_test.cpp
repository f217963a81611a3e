// Code-library methods of the application script object, and the design
// files preloaded by the desktop client.
#include "app_script_fixture.h"
#include "scriptlib/js_code_library.h"

namespace {

using AppScriptLibraryTest = AppScriptTest;

// Code libraries are opened in three ways here: as a document, as its root element, or as a
// library object. Opening gives a separate copy per call and lists nothing, while
// RegisterCodeLibrary makes a library findable by name in later runs. The element's name comes
// from the file name without its prefix: ab_calc.js gives calc.
TEST_F(AppScriptLibraryTest, LibrariesOpenedAsDocumentsAndElements) {
  dir_.WriteFile("lib.xmd", "<QARSO-FORM><lib><v TYPE=\"integer\"/></lib></QARSO-FORM>");
  dir_.WriteFile("lib.xml", "<lib QARSO-FORM=\"lib.xmd\"><v>5</v></lib>");
  dir_.WriteFile("ab_calc.js", "function Twice(x) { return x * 2; }\n");

  EXPECT_EQ(Eval("var d = OpenCodeLibDoc('lib.xml'); var e = OpenCodeLibDoc('lib.xml');"
                 "return (d === e) + ',' + d.lib.v;"),
            "false,5");
  EXPECT_EQ(Eval("var d = OpenCodeLibDoc('ab_calc.js'); var e = OpenCodeLibDoc('ab_calc.js');"
                 "return (d === e) + ',' + d.calc.Name + ',' + d.calc.Twice(4);"),
            "false,calc,8");
  EXPECT_EQ(Eval("var c = OpenCodeLib('ab_calc.js'); return c.Name + c.Twice(5);"), "calc10");
  EXPECT_EQ(app_->sharedDocs.docs.count, 0u);  // private copies only
  EXPECT_NE(Run("OpenCodeLibDoc('missing.xml')"), 0);
  EXPECT_EQ(Run("OpenCodeLib()"), 16);
}

TEST_F(AppScriptLibraryTest, LibraryObjectsRegisteredOrNot) {
  dir_.WriteFile("shop.js", "namespace shop { function Total() { return 3; } }\n");
  dir_.WriteFile("notes.txt", "namespace notes { }\n");

  // Opening alone does not register: Total works, yet the lookup by name still gives undefined.
  EXPECT_EQ(Eval("var l = OpenCodeLibrary('shop.js'); return l.Total() + ',' +"
                 " (GetOptCodeLibrary('shop') === undefined);"),
            "3,true");
  EXPECT_NE(Run("OpenCodeLibrary('notes.txt')"), 0);
  EXPECT_NE(LastError().find("Invalid library file type: "), std::string::npos) << LastError();
  EXPECT_EQ(Eval("return GetOptCodeLibrary('notes') === undefined;"), "true");

  EXPECT_EQ(Eval("RegisterCodeLibrary('shop.js'); return GetOptCodeLibrary('shop').Total();"), "3");
  // The registration lives in the application, not in the script's environment, so a separate run
  // meets it and is refused.
  EXPECT_NE(Run("RegisterCodeLibrary('shop.js')"), 0);
  EXPECT_EQ(LastError(), "Code library already registered: shop");
  EXPECT_EQ(Eval("return GetOptCodeLibrary('nothing') === undefined;"), "true");
}

TEST_F(AppScriptLibraryTest, PreloadedDesignUrlsResolveAgainstTheScript) {
  // The script's source is sub/start.js, so 'forms/a.xmd' becomes sub/forms/a.xmd, while the full
  // URL stays as given. The repeated URL is kept, which makes three entries in call order.
  ASSERT_EQ(
      Run("RegisterPreloadedDesignUrl('forms/a.xmd'); RegisterPreloadedDesignUrl('forms/a.xmd');"
          "RegisterPreloadedDesignUrl('x-app://app/b.xmd');",
          nullptr, "sub/start.js"),
      0)
      << LastError();
  UrlArray urls;
  ASSERT_OK(app_->preloadedDesignUrls.CopyTo(&urls));
  ASSERT_EQ(urls.count, 3u);
  EXPECT_EQ(Text(urls[0]->ToText()), UrlText("sub/forms/a.xmd"));
  EXPECT_EQ(Text(urls[1]->ToText()), UrlText("sub/forms/a.xmd"));
  EXPECT_EQ(Text(urls[2]->ToText()), "x-app://app/b.xmd");
  // The array holds copies made by CopyTo, which the test has to free itself.
  ClearUrlArray(&urls);
}

}  // namespace
