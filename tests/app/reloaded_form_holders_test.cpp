// Forms reached from scripts outside a document (elements made from a form,
// web-service records, exchange text, element references in XML, sub-forms)
// are held counted: once the application drops its forms, the old form
// stays exactly while one of its holders does, and goes with the last.
#include <filesystem>
#include <functional>

#include "app_script_fixture.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"

namespace {

class ReloadedFormHoldersTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    std::filesystem::create_directories(dir_.path() / "rf");
    dir_.WriteFile("rf/f.xmd",
                   "<QARSO-FORM><f><no TYPE=\"integer\"/>"
                   "<line MULTIPLE=\"1\"><qty TYPE=\"integer\"/></line>"
                   "<METHOD NAME=\"Complex\" EXPR=\"1\">"
                   "<PARAM NAME=\"p\"><x TYPE=\"integer\"/></PARAM></METHOD>"
                   "</f></QARSO-FORM>");
  }

  // The retired forms of rf/ still in the application's registry.
  uint64_t RetiredHere() {
    FormRegistry& registry = CurrentFormRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    const std::string folder = "x-app://rf/";
    uint64_t n = 0;
    for (XmForm* form : registry.retired) {
      n += Text(form->url.ToText()).rfind(folder, 0) == 0 ? 1 : 0;
    }
    return n;
  }
  void Reload() { ASSERT_OK(Run("DropFormsCache('x-app://rf/*')")); }
  // A method's object result, or an empty value when it failed.
  BmVariant Made(const char* method, std::vector<BmVariant> args) {
    BmVariant result;
    EXPECT_OK(Call(method, std::move(args), &result));
    EXPECT_EQ(result.kind, kKindObject) << method;
    return result;
  }
};

TEST_F(ReloadedFormHoldersTest, EachHolderKeepsTheDroppedFormUntilItGoes) {
  // The "x-app" form URL (read from the test's folder), since a "file" URL
  // keeps a "#" as part of its path.
  const std::string url = "x-app://rf/f.xmd";
  const std::string entry = "<line QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"f.line\">" +
                            "<qty>3</qty></line>\r\n";
  // A document of another form whose child names its form element by URL.
  dir_.WriteFile("h.xmd", "<QARSO-FORM><h/></QARSO-FORM>");
  const std::string doc = "<h QARSO-FORM=\"" + UrlText("h.xmd") + "\"><line QARSO-FORM=\"" + url +
                          "#f.line\"><qty>4</qty></line></h>";
  struct Road {
    const char* name;
    std::function<BmVariant()> make;
  } roads[] = {
      {"CreateElem", [&] { return Made("CreateElem", {TextValue(url.c_str()), TextValue("f.line")}); }},
      {"CreateWebServiceMethodParamsElem",
       [&] {
         return Made("CreateWebServiceMethodParamsElem",
                     {TextValue(url.c_str()), TextValue("Complex")});
       }},
      {"LoadElemsFromStr", [&] { return Made("LoadElemsFromStr", {TextValue(entry.c_str())}); }},
      {"OpenDocFromStr", [&] { return Made("OpenDocFromStr", {TextValue(doc.c_str())}); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    BmVariant holder = road.make();
    Reload();
    CollectRetiredForms();
    EXPECT_EQ(RetiredHere(), 1u);  // the holder's form stays for it
    ReleaseValueObject(holder);
    CollectRetiredForms();
    EXPECT_EQ(RetiredHere(), 0u);  // the leak checker sees a form left over
  }
}

// A sub-form and the form it was copied from hold nothing of each other:
// both go with the reload.
TEST_F(ReloadedFormHoldersTest, SubFormsGoWithTheReload) {
  std::string sub_text;
  ASSERT_OK(Run("return RegisterSubForm('x-app://rf/f.xmd', 'f.line');", &sub_text));
  BmUrl sub_url;
  ASSERT_OK(sub_url.Parse(sub_text.c_str(), BmUrl::Empty()));
  EXPECT_NE(FindCachedFormRef(sub_url).get(), nullptr);
  Reload();
  EXPECT_EQ(FindCachedFormRef(sub_url).get(), nullptr);
  EXPECT_EQ(RetiredHere(), 0u);
}

}  // namespace
