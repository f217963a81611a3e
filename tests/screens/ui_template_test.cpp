// UI template files and the UiBuilder members, over real files.
#include <gtest/gtest.h>

#include <string>

#include "forms/form_files.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "screens/ui_builder.h"
#include "screens/ui_template.h"

namespace {

// Loads small XML templates into a UiBuilder registry and drives the same registry through its
// script members, checking status codes, error texts and what stays registered. The member tables
// are set up once for the suite, on top of what FormFilesTest prepares, while SetUp gives each
// test its own registry_. LoadFile goes through the file loader and Call through CallMethod; both
// return the status, so a test checks that first and then reads LastError or InnerError for the
// reason.
class UiTemplateTest : public FormFilesTest {
 protected:
  static void SetUpTestSuite() {
    FormFilesTest::SetUpTestSuite();
    RegisterXmFormElemMembers();
    RegisterXmFormMembers();
    RegisterUiTemplateMembers();
    ASSERT_EQ(0, RegisterUiTemplatesClass());
  }
  void SetUp() override {
    FormFilesTest::SetUp();
    registry_ = Ref<UiBuilder>::Adopt(new UiBuilder());
  }

  // Writes the text before loading it, so a test can reuse one name with new content, as e.xml
  // does.
  int LoadFile(const std::string& name, const std::string& text) {
    Write(name, text);
    return LoadUiTemplateFile(registry_.get(), Url(name));
  }
  // Calls a member with text arguments (an object argument as given).
  int Call(const char* method, std::vector<BmVariant> values, BmVariant* result,
           bool restricted = false) {
    JsEnvironment env;
    env.restricted = restricted ? 1 : 0;
    VariantArray args;
    // The arguments are copies, which FreeVariantArray drops after the call; the caller still owns
    // the values it passed in.
    for (const BmVariant& value : values) EXPECT_EQ(0, AppendVariantCopy(&args, value));
    // The call claims to come from scripts/page.htm, and that is the folder a relative URL
    // argument is resolved against.
    const JsSourcePos position{Url("scripts/page.htm").ToAtom(), 0};
    const int status = registry_->CallMethod(MemberNameTable().InternText(method), &args, &env,
                                             position, result);
    FreeVariantArray(&args);
    return status;
  }
  static BmVariant Text(const char* text) {
    BmVariant value;
    value.SetText(text);
    return value;
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const Ref<UiTemplate>& tmpl : registry_->Templates()) ids.push_back(tmpl->GetName().Text());
    return ids;
  }

  Ref<UiBuilder> registry_;
};

TEST_F(UiTemplateTest, FilesRegisterTheirTemplates) {
  ASSERT_EQ(0, LoadFile("a.xml", "<QARSO-UI-TEMPLATE ID=\"card\" TITLE=\"Card\"><UI:field/>"
                                  "</QARSO-UI-TEMPLATE>"));
  // The same ID from a second file is not a duplicate: the template stays single, gains a second
  // source file and keeps the title "Card" that b.xml does not give.
  ASSERT_EQ(0, LoadFile("b.xml", "<QARSO-UI-TEMPLATE ID=\"card\"/>"));
  ASSERT_EQ(std::vector<std::string>{"card"}, Ids());
  Ref<UiTemplate> card = registry_->Find(Atom("card"));
  ASSERT_EQ(2u, card->sourceFiles.size());
  EXPECT_TRUE(card->sourceFiles[0].Equals(Url("a.xml")));
  EXPECT_EQ("Card", std::string(card->title.Text()));
  // What is refused is the same file a second time for a template that already lists it.
  EXPECT_EQ(8, LoadUiTemplateFile(registry_.get(), Url("a.xml")));
  EXPECT_EQ("UI template already registered", InnerError());

  // A repeated ID inside one file fails, but nothing is rolled back: the first "x" stays
  // registered.
  EXPECT_EQ(8, LoadFile("c.xml",
                        "<QARSO-UI-TEMPLATES>\n<UI:TEMPLATE ID=\"x\"/>\n<UI:TEMPLATE ID=\"x\"/>\n"
                        "</QARSO-UI-TEMPLATES>"));
  EXPECT_EQ("UI template already registered", InnerError());
  EXPECT_NE(nullptr, registry_->Find(Atom("x")).get());
  EXPECT_EQ(8, LoadFile("d.xml", "<QARSO-UI-TEMPLATE TITLE=\"t\"/>"));
  EXPECT_EQ("ID attribute is required", InnerError());
  EXPECT_EQ(8, LoadUiTemplateFile(registry_.get(), Url("missing.xml")));
  EXPECT_EQ("Unable to load source file " + std::string(Url("missing.xml").ToText().Text()),
            LastError());
}

TEST_F(UiTemplateTest, FailuresAreFramedWithTheirLine) {
  const std::string frame = "Unable to load UI template " + std::string(Url("e.xml").ToText().Text());
  EXPECT_EQ(8, LoadFile("e.xml", "<QARSO-UI-TEMPLATES>\n<UI:TEMPLATE ID=\"y\"/>\n<other/>\n"
                                 "</QARSO-UI-TEMPLATES>"));
  EXPECT_EQ(frame + "  (error in line 3)", LastError());
  EXPECT_EQ("File may contain <UI:TEMPLATE> declarations only", InnerError());
  // The root is never closed, so the XML itself is broken; the frame then carries no line and the
  // cause sits in the inner error, code 7.
  EXPECT_EQ(8, LoadFile("e.xml", "<QARSO-UI-TEMPLATES>\n<UI:TEMPLATE ID=\"z\"/>"));
  EXPECT_EQ(frame, LastError());
  ASSERT_NE(nullptr, CurrentErrorFor(8));
  ASSERT_NE(nullptr, CurrentErrorFor(8)->inner);
  EXPECT_EQ(7, CurrentErrorFor(8)->inner->code);
  // A customization file is read by scripts, not into the registry.
  Write("f.xml", "<QARSO-UI-TEMPLATE-CUSTOMIZATIONS ID=\"c\"/>");
  UiTemplate* loaded = nullptr;
  ASSERT_EQ(0, LoadUiTemplateFromUrl(Url("f.xml"), &loaded)) << LastError();
  // Takes over the reference returned through the raw pointer, so the template is released when
  // the test ends.
  Ref<UiTemplate> owned = Ref<UiTemplate>::Adopt(loaded);
  EXPECT_EQ("QARSO-UI-TEMPLATE-CUSTOMIZATIONS", std::string(loaded->GetName().Text()));
  // Source files are recorded on registration, so a template loaded this way has none.
  EXPECT_TRUE(loaded->sourceFiles.empty());
  EXPECT_EQ(8, LoadUiTemplateFile(registry_.get(), Url("f.xml")));
  EXPECT_EQ(13, CurrentErrorFor(8)->inner->code);
  Write("g.xml", "<QARSO-FORM/>");
  EXPECT_EQ(8, LoadUiTemplateFromUrl(Url("g.xml"), &loaded));
  EXPECT_EQ("Invalid root tag name", InnerError());
}

TEST_F(UiTemplateTest, MembersManageTheRegistry) {
  BmVariant result;
  ASSERT_EQ(0, Call("CreateUiTemplate", {}, &result));
  BmVariant first = result;
  ASSERT_EQ(0, Call("RegisterUiTemplate", {first}, &result));
  // With no argument a new template is named QARSO-UI-TEMPLATE, so a second one made the same way
  // collides with the first.
  ASSERT_EQ(0, Call("CreateUiTemplate", {}, &result));
  BmVariant second = result;
  EXPECT_EQ(8, Call("RegisterUiTemplate", {second}, &result));
  EXPECT_EQ("UI template already registered: QARSO-UI-TEMPLATE", LastError());
  // Renamed through "Name", it registers; an invalid name is refused.
  EXPECT_EQ(8, second.object->SetProperty(Atom("Name"), Text("1 bad")));
  EXPECT_EQ("Invalid element name", LastError());
  ASSERT_EQ(0, second.object->SetProperty(Atom("Name"), Text("second")));
  // Unlike Name, Title cannot be set from script on this object; the attempt returns 15.
  EXPECT_EQ(15, second.object->SetProperty(Atom("Title"), Text("t")));
  ASSERT_EQ(0, Call("RegisterUiTemplate", {second}, &result));
  EXPECT_EQ((std::vector<std::string>{"QARSO-UI-TEMPLATE", "second"}), Ids());

  // Creation accepts this argument; the ID is checked later, when the template is registered.
  ASSERT_EQ(0, Call("CreateUiTemplate", {Text("")}, &result));
  BmVariant empty = result;
  EXPECT_EQ(8, Call("RegisterUiTemplate", {empty}, &result));
  EXPECT_EQ("Empty template ID", LastError());
  EXPECT_EQ(8, Call("RegisterUiTemplate", {Text("x")}, &result));
  EXPECT_EQ("Value is not an object", LastError());
  EXPECT_EQ(8, Call("GetUiTemplate", {Text("nosuch")}, &result));
  EXPECT_EQ("UI template is not found: nosuch", LastError());
  // A missing name is an error for GetUiTemplate, undefined for GetOptUiTemplate, and no error at
  // all for DropUiTemplate.
  ASSERT_EQ(0, Call("GetOptUiTemplate", {Text("nosuch")}, &result));
  EXPECT_EQ(kKindUndefined, result.kind);
  ASSERT_EQ(0, Call("DropUiTemplate", {Text("nosuch")}, &result));
  // A missing argument gives 16. A restricted environment gives 21 even though the argument is
  // valid, and "second" must survive the refused drop because it is dropped for real below.
  for (const char* method : {"GetUiTemplate", "RegisterUiTemplateFile", "DropUiTemplate"}) {
    EXPECT_EQ(16, Call(method, {}, &result)) << method;
    EXPECT_EQ(21, Call(method, {Text("second")}, &result, true)) << method;
  }
  EXPECT_EQ(21, Call("CreateUiTemplate", {}, &result, true));

  // A dropped template the script still holds stays usable.
  ASSERT_EQ(0, Call("DropUiTemplate", {Text("second")}, &result));
  EXPECT_EQ(std::vector<std::string>{"QARSO-UI-TEMPLATE"}, Ids());
  BmVariant title;
  ASSERT_EQ(0, second.object->GetProperty(Atom("Name"), &title));
  EXPECT_EQ("second", std::string(title.ToStr().Text()));

  // Each read of UiTemplates builds a new array around the same template objects. Both arrays are
  // held at once, so their addresses can be compared.
  BmVariant a, b;
  ASSERT_EQ(0, registry_->GetProperty(Atom("UiTemplates"), &a));
  ASSERT_EQ(0, registry_->GetProperty(Atom("UiTemplates"), &b));
  EXPECT_NE(a.object, b.object);
  ASSERT_EQ(1u, static_cast<JsArray*>(a.object)->Count());
  EXPECT_EQ(first.object, static_cast<JsArray*>(a.object)->ObjectAt(0));
  // The test holds these objects through plain variants and has to release them by hand.
  for (BmVariant* held : {&first, &second, &empty, &a, &b}) held->object->Release();

  // A relative URL resolves in the calling script's folder.
  std::filesystem::create_directories(folder_ / "scripts");
  // Call reports scripts/page.htm as the caller, so "t.xml" must resolve to scripts/t.xml, not to
  // a file beside the scripts folder.
  Write("scripts/t.xml", "<QARSO-UI-TEMPLATE ID=\"rel\"/>");
  ASSERT_EQ(0, Call("RegisterUiTemplateFile", {Text("t.xml")}, &result)) << LastError();
  EXPECT_NE(nullptr, registry_->Find(Atom("rel")).get());
}

}  // namespace
