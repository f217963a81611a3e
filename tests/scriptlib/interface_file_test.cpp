// Interface files (".xmi") registered as code libraries.
#include <gtest/gtest.h>

#include <string>

#include "library_harness.h"
#include "scriptlib/js_class_object.h"
#include "util/file_url_scheme.h"

namespace {

class InterfaceFileTest : public LibraryTest {
 protected:
  // This function hides the one of the base class, so the base setup has to be called explicitly.
  static void SetUpTestSuite() {
    LibraryTest::SetUpTestSuite();
    (void)RegisterFileUrlScheme();  // 3 once it is registered
  }

  // Returns the text from Register: empty on success, otherwise the error report. Every call
  // writes the same file name, so a later text replaces the earlier one.
  std::string RegisterXmi(const std::string& text, JsCodeLibrary** out = nullptr) {
    return Register(Write("shapes.xmi", text), out);
  }
};

// The order of declarations matters here. Point stands before Person, so Where can be resolved at
// once, while Late stands after it, so Later keeps the name as written. Address, Geo and Settings
// have no TYPE and are inline structures.
constexpr const char* kCrm =
    "<?xml version=\"1.0\"?>\n"
    "<!-- shapes of the CRM -->\n"
    "<QARSO-INTERFACE version=\"2\">\n"
    " <Crm>\n"
    "  <Point STRUCT=\"1\"><X TYPE=\"integer\"/><Y TYPE=\"integer\"/></Point>\n"
    "  <Person CLASS=\"1\">\n"
    "   <Name TYPE=\"string\"/>\n"
    "   <Tags TYPE=\"string\" ARRAY=\"1\"/>\n"
    "   <Born TYPE=\"date\"/>\n"
    "   <Where TYPE=\"Point\"/>\n"
    "   <Later TYPE=\"Late\"/>\n"
    "   <Address><City TYPE=\"string\"/><Geo><Lat TYPE=\"real\"/></Geo></Address>\n"
    "   <Friends TYPE=\"Crm.Person\" ARRAY=\"1\" AUTO-CREATE=\"0\"/>\n"
    "  </Person>\n"
    "  <Late STRUCT=\"1\"/>\n"
    "  <Me TYPE=\"Person\" AUTO-CREATE=\"1\"/>\n"
    "  <Count TYPE=\"integer\"/>\n"
    "  <Settings><Theme TYPE=\"string\"/></Settings>\n"
    " </Crm>\n"
    "</QARSO-INTERFACE>\n"
    "anything after the root is not read <\n";

TEST_F(InterfaceFileTest, DeclaresClassesMembersAndVariables) {
  JsCodeLibrary* library = nullptr;
  ASSERT_EQ(RegisterXmi(kCrm, &library), "");
  EXPECT_EQ(std::string(AtomText(library->namespaceAtom).Text()), "Crm");
  // Point, Person and Late, in file order. The inline structures are not in this list; they are
  // reached through the ownClass of their member.
  ASSERT_EQ(library->classes.count, 3u);
  JsClassDeclaration* person = library->classes[1];
  EXPECT_EQ(std::string(person->GetFullName().Text()), "Crm.Person");
  // The loop below takes its bound from this count and indexes the expected table with it, so a
  // different count must stop the test here.
  ASSERT_EQ(person->properties.count, 7u);
  struct Expected {
    const char* name;
    int32_t type;
    uint8_t isArray;
    uint8_t autoCreate;
    const char* path;  // the stored class path, dotted
  } expected[] = {
      {"Name", 2, 0, 0, ""},
      {"Tags", 2, 1, 0, ""},
      {"Born", 6, 0, 0, ""},
      {"Where", 7, 0, 1, "Crm.Point"},
      {"Later", 7, 0, 0, "Late"},
      {"Address", 7, 0, 1, ""},
      {"Friends", 7, 1, 0, "Crm.Person"},
  };
  // Without an AUTO-CREATE attribute, a member is created automatically if its class is already
  // known (Where) or inline (Address), but not if the class comes later in the file (Later).
  // Friends turns it off itself. An inline member has an empty class path.
  for (uint64_t i = 0; i < person->properties.count; ++i) {
    const JsPropertyDeclaration* property = person->properties[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(std::string(AtomText(property->name).Text()), expected[i].name);
    EXPECT_EQ(property->type.type, expected[i].type);
    EXPECT_EQ(property->type.isArray, expected[i].isArray);
    EXPECT_EQ(property->autoCreate, expected[i].autoCreate);
    EXPECT_EQ(std::string(AtomArrayToStr(property->type.classPath).Text()), expected[i].path);
  }
  // An inline structure is named after its place and found through it.
  const JsClassDeclaration* address = person->properties[5]->ownClass;
  // The checks below read through this pointer, so null must end the test.
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address->GetFullName().Text()), "Crm.Person.Address");
  EXPECT_EQ(std::string(address->properties[1]->ownClass->GetFullName().Text()),
            "Crm.Person.Address.Geo");
  // The same declaration must come back, not merely one with an equal name.
  EXPECT_EQ(GetCurrentCodeCollection()->FindClassByName(BmStr::FromText("Crm.Person.Address")),
            address);

  // Variables: Me was created with its members; Settings is an inline
  // structure created automatically.
  EXPECT_EQ(Run("Crm.Me.Where.X = 3; Crm.Me.Address.Geo.Lat = 1.5; Crm.Settings.Theme = 'dark';"
                "print(Crm.Me.Where.X + ' ' + Crm.Me.Address.Geo.Lat + ' ' + Crm.Settings.Theme)"),
            "3 1.5 dark\n");
  // A declared type gives no starting value: variables and members read undefined until something
  // is assigned.
  EXPECT_EQ(Run("print(Crm.Count)"), "undefined\n");
  EXPECT_EQ(Run("var q = new Crm.Point(); print(q.X)"), "undefined\n");
  // Name is declared as a string, so 12 is stored as '12' and adding 1 appends to it; a number
  // would have printed 13.
  EXPECT_EQ(Run("var p = new Crm.Person(); p.Name = 12; print(p.Name + 1)"), "121\n");
}

// In order: a wrong root element, a namespace closed in its own tag, a typed member with a
// separate closing tag, a closing tag of another name, and a second namespace. Lines count from 1.
TEST_F(InterfaceFileTest, StructuralErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"<ROOT>\n<Crm></Crm>\n</ROOT>\n", "(error in line 1)"},
      {"<QARSO-INTERFACE>\n<Crm/>\n</QARSO-INTERFACE>\n", "(error in line 2)"},
      {"<QARSO-INTERFACE>\n<Crm>\n<P CLASS=\"1\"><A TYPE=\"string\"></A></P>\n</Crm>\n"
       "</QARSO-INTERFACE>\n",
       "(error in line 3)"},
      {"<QARSO-INTERFACE>\n<Crm>\n<P CLASS=\"1\"></Q>\n</Crm>\n</QARSO-INTERFACE>\n",
       "(error in line 3)"},
      {"<QARSO-INTERFACE>\n<Crm></Crm>\n<Two></Two>\n</QARSO-INTERFACE>\n", "(error in line 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = RegisterXmi(c.text);
    EXPECT_NE(text.find("Unable to load interface "), std::string::npos) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  // The report names the file by its URL, followed by two spaces and the line.
  const std::string root = RegisterXmi("<ROOT>\n<Crm></Crm>\n</ROOT>\n");
  EXPECT_NE(root.find("Unable to load interface file://"), std::string::npos) << root;
  EXPECT_NE(root.find("shapes.xmi  (error in line 1)"), std::string::npos) << root;
}

TEST_F(InterfaceFileTest, MemberErrors) {
  // Supplies a valid root and namespace, so only the body can cause the error.
  auto wrap = [](const std::string& body) {
    return "<QARSO-INTERFACE>\n<Crm>\n" + body + "\n</Crm>\n</QARSO-INTERFACE>\n";
  };
  // Name clashes are reported differently for two members, two variables, two classes, and a
  // variable against a class. In the last case the variable wants its object created at once,
  // which fails because the class is declared only after it.
  struct Case {
    std::string body;
    const char* inner;
  } cases[] = {
      {"<P CLASS=\"1\"><A TYPE=\"null\"/></P>", "Invalid type: null"},
      {"<P CLASS=\"1\"><A TYPE=\"undefined\"/></P>", "Invalid type: undefined"},
      {"<V TYPE=\"null\"/>", "Invalid type: null"},
      {"<P CLASS=\"1\"><A TYPE=\"string\"/><A TYPE=\"integer\"/></P>",
       "Member 'A' is already used"},
      {"<V TYPE=\"string\"/><V TYPE=\"string\"/>", "Variable 'V' already declared"},
      {"<P CLASS=\"1\"/><P STRUCT=\"1\"/>", "Class 'P()' already declared"},
      {"<P CLASS=\"1\"/><P TYPE=\"string\"/>", "Name 'P' is already used"},
      {"<V TYPE=\"Later\" AUTO-CREATE=\"1\"/><Later CLASS=\"1\"/>", "No such class: Later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = RegisterXmi(wrap(c.body));
    EXPECT_NE(text.find("Unable to load interface "), std::string::npos) << text;
    EXPECT_NE(text.find(c.inner), std::string::npos) << text;
  }
  // Without any tag: the reader's end status, no message.
  EXPECT_EQ(RegisterXmi("").substr(0, 12), "!! status 7\n");
  // Twelve characters take in the line break after the 7, so a longer status number would not
  // match.
  EXPECT_EQ(RegisterXmi("just text").substr(0, 12), "!! status 7\n");
}

TEST_F(InterfaceFileTest, DeepInlineNestingIsRefused) {
  std::string body;
  // Opens S0 to S999 and then closes them in reverse order. The document is well formed, so its
  // depth is the only thing left to refuse.
  for (int i = 0; i < 1000; ++i) body += "<S" + std::to_string(i) + ">";
  for (int i = 999; i >= 0; --i) body += "</S" + std::to_string(i) + ">";
  const std::string text =
      RegisterXmi("<QARSO-INTERFACE><Crm>" + body + "</Crm></QARSO-INTERFACE>");
  EXPECT_NE(text.find("Unable to load interface "), std::string::npos) << text;
}

}  // namespace
