// An element read from value XML holds its form counted: a reload that
// drops the form leaves it exactly as long as the element.
#include "clientapi/elem_value_xml.h"

#include <filesystem>

#include "clientapi_fixture.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"

namespace {

class ElemValueXmlReloadTest : public ClientApiTest {
 protected:
  std::string Folder() const { return TextOf(FileUrl("vx").ToText()); }
  // The retired forms of the test's folder still in the registry.
  uint64_t RetiredHere() {
    FormRegistry& registry = CurrentFormRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    uint64_t n = 0;
    for (XmForm* form : registry.retired) {
      n += TextOf(form->url.ToText()).rfind(Folder(), 0) == 0 ? 1 : 0;
    }
    return n;
  }
};

TEST_F(ElemValueXmlReloadTest, ReadElementKeepsTheDroppedFormUntilItGoes) {
  std::filesystem::create_directories(dir_.path() / "vx");
  dir_.WriteFile("vx/f.xmd", "<QARSO-FORM><doc><rec><name TYPE=\"string\"/></rec></doc></QARSO-FORM>");
  const std::string url = TextOf(FileUrl("vx/f.xmd").ToText());
  BmVariant value;
  ASSERT_EQ(ReadValue("<v><rec QARSO-FORM=\"" + url +
                          "\" QARSO-FORM-ELEM=\"doc.rec\"><name>Ann</name></rec></v>",
                      &value),
            0)
      << LastError();
  ASSERT_EQ(value.kind, kKindObject);
  DropCachedForms(Folder() + "/*");
  EXPECT_EQ(RetiredHere(), 1u);
  BmStr name;
  static_cast<XmElem*>(value.object)->FindChildByName(AtomOf("name"))->GetValueText(&name);
  EXPECT_EQ(TextOf(name), "Ann");
  ReleaseValueObject(value);
  CollectRetiredForms();
  EXPECT_EQ(RetiredHere(), 0u);  // the leak checker sees a form left over
}

}  // namespace
