// Object-type registration with the object model, over real form files
// and the in-memory catalog as the "xdb" kind.
#include "storage/object_types.h"

#include "catalog_fixture.h"
#include "support/variant_values.h"
#include "elements/elem_factory.h"
#include "elements/object_model_hooks.h"
#include "forms/xm_form.h"
#include "storage/xm_file_storage_provider.h"

namespace {

// Registers object types from small form files and checks what registration builds: the adjusted
// form, the catalog form derived from it, the storage URL and the links between base and derived
// types. Later tests go on from the registered types to ask which type a given record belongs to,
// first through the database and then through the element layer's hook. The fixture turns the
// object model on after the base set-up. Types are looked up by position in objectTypes, so the
// order of the Add calls matters.
class ObjectTypesTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    ObjectModel = true;
  }
  // Writes the form to disk, loads it and registers it with the database "db", whose list grows
  // with each success. The result is the status of AddObjectType.
  int Add(const std::string& name, const std::string& xml) {
    WriteForm(name, xml);
    return Db("db")->AddObjectType(Form(name));
  }
  // Puts a space after each name, the last one included, so expected strings end in a space. Order
  // counts in the comparison.
  static std::string Names(const XmFormElem* elem) {
    std::string out;
    for (const XmFormElem* child : elem->children) out += TextOfStr(child->GetName()) + " ";
    return out;
  }
};

// Each row breaks one rule and must fail with 8 and a message naming the form's URL and the
// reason.
TEST_F(ObjectTypesTest, RegistrationErrorsListNothing) {
  struct Case {
    const char* xml;
    const char* message;
  } cases[] = {
      {R"(<QARSO-FORM><a><name TYPE="string"/></a></QARSO-FORM>)", "No 'id' element defined"},
      {R"(<QARSO-FORM><b><id TYPE="string"/></b></QARSO-FORM>)",
       "String ID type requires own ID space."},
      {R"(<QARSO-FORM OWN-ID-SPACE="1" STORAGE-TYPE="xdb"><c><id TYPE="string"/></c></QARSO-FORM>)",
       "String ID type requires 'single-xml' storage type."},
      {R"(<QARSO-FORM BASE-OBJECT="nobase"><d><id TYPE="integer"/></d></QARSO-FORM>)",
       "Unknown base object type"},
      {R"(<QARSO-FORM HIER="1"><e><id TYPE="integer"/></e></QARSO-FORM>)",
       "No 'parent_id' element defined"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh file name per row, so no row meets a form loaded for an earlier one.
    const std::string name = "f" + std::to_string(n++) + ".xmd";
    EXPECT_EQ(Add(name, c.xml), 8);
    EXPECT_EQ(LastError(), "Unable to register object type " + TextOfStr(FileUrl(name).ToText()) +
                               "\r\n" + c.message);
  }
  // A refused registration must leave neither a type nor a catalog behind.
  EXPECT_EQ(Db("db")->objectTypes.count, 0u);
  EXPECT_EQ(Db("db")->catalogs.Count(), 0u);
  // An unknown PRIMARY-OBJECT gives 3, unlike an unknown BASE-OBJECT, which gives 8 in the table
  // above.
  EXPECT_EQ(Add("p.xmd", R"(<QARSO-FORM PRIMARY-OBJECT="nothing"><p><id TYPE="integer"/></p>)"
                         R"(</QARSO-FORM>)"),
            3);
}

// Registers a hierarchical type and compares the document form with the catalog form made from it,
// which has a plural root, persons, around a person record.
TEST_F(ObjectTypesTest, CatalogFormAndStorage) {
  ASSERT_OK(Add(
      "forms/person.xmd",
      R"(<QARSO-FORM HIER="1" STORAGE-TYPE="xdb"><person><id TYPE="integer"/><parent_id TYPE="integer"/>)"
      R"(<name TYPE="string" EXPR="'x'"/><secret TYPE="string" DOC-ONLY="1"/>)"
      R"(</person></QARSO-FORM>)"));
  XmDb* db = Db("db");
  ASSERT_EQ(db->objectTypes.count, 1u);
  ObjectTypeEntry* type = db->objectTypes.data[0];
  // The form file declares just the first four; registration of a HIER form adds hce and hlevel at
  // the end.
  EXPECT_EQ(Names(type->form->topElem), "id parent_id name secret hce hlevel ");
  ASSERT_NE(type->catalog, nullptr);
  XmForm* catalog_form = type->catalog->form;
  ASSERT_NE(catalog_form, nullptr);
  // Compares the tail alone, as the front depends on where the test files lie. 18 is the length of
  // "/forms/persons.xmd"; a shorter path would make substr throw.
  EXPECT_EQ(TextOfStr(catalog_form->url.path).substr(TextOfStr(catalog_form->url.path).size() - 18),
            "/forms/persons.xmd");
  EXPECT_EQ(TextOfStr(catalog_form->topElem->GetName()), "persons");
  const XmFormElem* record = catalog_form->topElem->children.data[0];
  EXPECT_EQ(TextOfStr(record->GetName()), "person");
  // The DOC-ONLY child, secret, is left out of the catalog record, while the added hierarchy
  // children are kept.
  EXPECT_EQ(Names(record), "id parent_id name hce hlevel ");
  // The record keeps the name child but not its EXPR.
  EXPECT_FALSE(record->ChildByAtom(Atom("name"))->expr);
  // The list is static and may hold URLs from earlier tests, so the last entry is the one to read.
  EXPECT_EQ(MemoryCatalog::opened.back(), "x-local://db/obj/persons.xdb");
  EXPECT_TRUE(type->form->objectTypeRegistered);
}

TEST_F(ObjectTypesTest, XmlFilesTypesUseTheFileProvider) {
  ASSERT_OK(Add("forms/note.xmd",
                R"(<QARSO-FORM STORAGE-TYPE="xml-files"><note><id TYPE="integer"/>)"
                R"(<access_token TYPE="string" MULTILINE="1"/><text TYPE="string" MULTILINE="1"/>)"
                R"(<title TYPE="string"/></note></QARSO-FORM>)"));
  ObjectTypeEntry* type = Db("db")->objectTypes.data[0];
  EXPECT_EQ(type->provider, XmFileStorageProvider::Instance());
  // With xml-files storage the catalog lies under secondary, not under obj as for the xdb type
  // above.
  EXPECT_EQ(MemoryCatalog::opened.back(), "x-local://db/secondary/notes.xdb");
  const XmFormElem* record = type->catalog->form->topElem->children.data[0];
  // The form text gives no lengths, so these are defaults: 512 for a multi-line string, 63 for a
  // single-line one, and 1024 for access_token although it is multi-line like text.
  EXPECT_EQ(record->ChildByAtom(Atom("access_token"))->settings.str.maxLen, 1024u);
  EXPECT_EQ(record->ChildByAtom(Atom("text"))->settings.str.maxLen, 512u);
  EXPECT_EQ(record->ChildByAtom(Atom("title"))->settings.str.maxLen, 63u);
}

// The derived form takes children and settings from its base, and its base must have an is_derived
// child.
TEST_F(ObjectTypesTest, DerivedTypesInheritFromTheirBase) {
  ASSERT_OK(Add("base.xmd", R"(<QARSO-FORM><thing><id TYPE="integer"/><is_derived TYPE="bool"/>)"
                            R"(<is_car TYPE="bool"/><cs_x TYPE="string"/>)"
                            R"(<label TYPE="string" TITLE="Label"/></thing></QARSO-FORM>)"));
  ASSERT_OK(Add("car.xmd",
                R"(<QARSO-FORM BASE-OBJECT="thing" INHERIT-FROM-BASE-OBJECT="1">)"
                R"(<car><id TYPE="integer"/><label TYPE="string"/><wheels TYPE="integer"/>)"
                R"(</car></QARSO-FORM>)"));
  XmDb* db = Db("db");
  ASSERT_EQ(db->objectTypes.count, 2u);
  XmFormElem* car = db->objectTypes.data[1]->form->topElem;
  // is_derived and is_car come from the base and stand first. cs_x is not inherited, and label,
  // which both forms declare, appears once, in the derived form's own place.
  EXPECT_EQ(Names(car), "is_derived is_car id label wheels ");
  // The inherited flag matching the type's own name becomes required and defaults to true, so a
  // new car marks itself as one.
  EXPECT_TRUE(car->ChildByAtom(Atom("is_car"))->notNull);
  EXPECT_EQ(TextOfStr(car->ChildByAtom(Atom("is_car"))->defaultValue), "true");
  // The car form gives label no title, so the base's title fills the gap.
  EXPECT_EQ(TextOfStr(car->ChildByAtom(Atom("label"))->title), "Label");
  EXPECT_TRUE(db->objectTypes.data[0]->hasDerivedTypes);

  // A base without "is_derived" refuses derived types.
  ASSERT_OK(Add("plain.xmd", R"(<QARSO-FORM><plain><id TYPE="integer"/></plain></QARSO-FORM>)"));
  // The form itself is sound; it is the base, plain, that lacks the flag.
  EXPECT_EQ(Add("sub.xmd", R"(<QARSO-FORM BASE-OBJECT="plain"><sub><id TYPE="integer"/></sub>)"
                           R"(</QARSO-FORM>)"),
            8);
  EXPECT_NE(LastError().find("'is_derived' element required for base object"), std::string::npos);
}

// Checks that the record's PrimaryObjectTypeID method decides the type of a derived record, and
// that a bad answer from it gives null instead of a guess from the flags.
TEST_F(ObjectTypesTest, RecordPrimaryTypeAsksTheRecordFirst) {
  ASSERT_OK(Add("base.xmd",
                R"x(<QARSO-FORM><thing><id TYPE="integer"/><is_derived TYPE="bool"/>)x"
                R"x(<kind TYPE="string"/><is_car TYPE="bool"/>)x"
                R"x(<METHOD NAME="PrimaryObjectTypeID" EXPR="kind == 'bad' ? NoSuchFunction() : kind"/>)x"
                R"x(</thing></QARSO-FORM>)x"));
  // Registration order fixes the positions used below: thing at 0, car at 1, boat at 2.
  for (const char* derived : {"car", "boat"}) {
    ASSERT_OK(Add(std::string(derived) + ".xmd",
                  std::string(R"(<QARSO-FORM BASE-OBJECT="thing"><)") + derived +
                      R"(><id TYPE="integer"/></)" + derived + "></QARSO-FORM>"));
  }
  XmDb* db = Db("db");
  ASSERT_EQ(db->objectTypes.count, 3u);
  XmElem* record = Instantiate(db->objectTypes.data[0]->form->topElem, nullptr, 1);
  ASSERT_NE(record, nullptr);
  // A failed ASSERT in here leaves the lambda alone; the test itself goes on.
  auto set = [&](const char* name, const BmVariant& value) {
    ASSERT_EQ(record->FindChildByName(Atom(name))->SetValue(value), 0);
  };
  set("is_derived", BoolValue(false));
  EXPECT_EQ(db->GetRecordPrimaryObjectType(record), db->objectTypes.data[0]);
  // The record's method names the type, whatever the "is_" children say.
  set("is_derived", BoolValue(true));
  set("is_car", BoolValue(true));
  set("kind", StrValue("boat"));
  // is_car points to position 1, but the method returns kind, so boat at position 2 wins.
  EXPECT_EQ(db->GetRecordPrimaryObjectType(record), db->objectTypes.data[2]);
  set("kind", StrValue("no_such_type_name_anywhere"));
  // is_car is still true here, yet an unknown name does not fall back to it.
  EXPECT_EQ(db->GetRecordPrimaryObjectType(record), nullptr);
  set("kind", StrValue("bad"));  // a failing method names no type
  EXPECT_EQ(db->GetRecordPrimaryObjectType(record), nullptr);
  record->Release();
}

// The element layer's record_object_type hook, as the start-up sets it:
// a record's PrimaryObjectUrl names its primary type's document.
TEST_F(ObjectTypesTest, RecordObjectTypeHookNamesThePrimaryType) {
  // Two types are enough: the same record of thing is read as thing or as car, depending on its
  // flags.
  ASSERT_OK(Add("base.xmd", R"(<QARSO-FORM><thing><id TYPE="integer"/><is_derived TYPE="bool"/>)"
                            R"(<is_car TYPE="bool"/></thing></QARSO-FORM>)"));
  ASSERT_OK(Add("car.xmd", R"(<QARSO-FORM BASE-OBJECT="thing"><car><id TYPE="integer"/></car>)"
                           R"(</QARSO-FORM>)"));
  XmDb* db = Db("db");
  XmElem* record = Instantiate(db->objectTypes.data[0]->form->topElem, nullptr, 1);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->FindChildByName(Atom("id"))->SetValue(IntValue(42)), 0);
  ASSERT_EQ(record->FindChildByName(Atom("is_derived"))->SetValue(BoolValue(false)), 0);
  ObjectModelHooks& hooks = GetObjectModelHooks();
  // The hook is a function pointer, so it is checked before the calls below go through it.
  ASSERT_NE(hooks.record_object_type, nullptr);
  BmStr type;
  ASSERT_OK(hooks.record_object_type(BmStr::FromText("db"), record, &type));
  EXPECT_EQ(TextOfStr(type), "thing");
  ASSERT_EQ(record->FindChildByName(Atom("is_derived"))->SetValue(BoolValue(true)), 0);
  ASSERT_EQ(record->FindChildByName(Atom("is_car"))->SetValue(BoolValue(true)), 0);
  ASSERT_OK(hooks.record_object_type(BmStr::FromText("db"), record, &type));
  EXPECT_EQ(TextOfStr(type), "car");
  // Stands for the application's default database (src/app sets it).
  const ObjectModelHooks saved = hooks;
  hooks.default_db_name = [] { return BmStr::FromText("db"); };
  BmUrl url;
  const int status = record->GetPrimaryObjectUrl(&url);
  hooks = saved;
  ASSERT_OK(status);
  // The URL names car although the record was made from the thing form; 42 is 0x2A.
  EXPECT_EQ(TextOfStr(url.ToText()), "x-db-obj://db/car/0x000000000000002A.xml");
  // Neither derived flag: a derived record without its type names none.
  ASSERT_EQ(record->FindChildByName(Atom("is_car"))->SetValue(BoolValue(false)), 0);
  // is_derived is still true at this point, so thing is no answer either.
  EXPECT_EQ(hooks.record_object_type(BmStr::FromText("db"), record, &type), 3);
  record->Release();
}

}  // namespace
