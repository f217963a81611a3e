// Secondary objects and base twins through the real SaveDoc, DeleteDoc,
// script engine and file provider, over a temporary storage folder.
#include "storage/secondary_objects.h"

#include <filesystem>

#include "catalog_fixture.h"
#include "documents/doc_delete.h"
#include "documents/save_hooks.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "support/log_capture.h"
#include "support/variant_values.h"

namespace fs = std::filesystem;

namespace {

// These tests save, rebuild and delete documents of small types written as forms, and read the
// results back by object URL to see which dependent documents were created, refreshed, kept or
// removed. A type with PRIMARY-OBJECT gets its documents from saves of the primary type, filtered
// by MATCH-OBJECT when the form has one, while BASE-OBJECT-AUTO-BUILD gives a derived document a
// twin in its base type. A test registers the primary or base type first, then the types that
// depend on it, and then saves. Hook tables and the object model switch are shared by the whole
// process, so the fixture sets them before each test and puts the hook tables back afterwards.
class SecondaryObjectsTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Points storage into the temporary folder before any type is registered, so the paths checked
    // below start at data/db/obj.
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    // Copied because one test replaces cluster_master; TearDown writes the copy back, while the
    // delete hooks are reset to a default table.
    saved_save_hooks_ = GetSaveHooks();
    ObjectModel = true;
  }
  void TearDown() override {
    GetSaveHooks() = saved_save_hooks_;
    GetDeleteHooks() = DeleteHooks();
    CatalogTest::TearDown();
  }
  // Writes the form with an integer id ahead of the given children, so each type made here can be
  // addressed through ObjUrl. A failed assertion leaves this helper but does not stop the calling
  // test.
  void AddType(const std::string& name, const std::string& attrs, const std::string& children) {
    WriteForm("forms/" + name + ".xmd", "<QARSO-FORM STORAGE-TYPE=\"xml-files\" " + attrs + "><" +
                                            name + "><id TYPE=\"integer\"/>" + children + "</" +
                                            name + "></QARSO-FORM>");
    ASSERT_EQ(Db("db")->AddObjectType(Form("forms/" + name + ".xmd")), 0) << LastError();
  }
  static std::string ObjUrl(const char* type, int64_t id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText(type), IntValue(id));
    return TextOfStr(url.ToText());
  }
  // Any non-zero fetch status counts as not stored, so a document that exists but cannot be read
  // also gives false.
  bool Stored(const char* type, int64_t id) {
    XmDoc* doc = nullptr;
    const int status = Fetch(Url(ObjUrl(type, id).c_str()), &doc);
    if (status == 0) doc->Release();
    return status == 0;
  }
  std::string Field(const char* type, int64_t id, const char* name) {
    XmDoc* doc = nullptr;
    if (Fetch(Url(ObjUrl(type, id).c_str()), &doc) != 0) return "<none>";
    BmStr text;
    doc->TopElem()->FindChildByName(Atom(name))->GetValueText(&text);
    doc->Release();
    return TextOfStr(text);
  }
  // Returns the save status instead of asserting it, since some tests expect the save to fail.
  // Saving an id again writes a new document to the same URL.
  int SavePerson(int64_t id, const char* name) {
    DocRef doc = NewDoc("forms/person.xmd", ObjUrl("person", id).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "name", StrValue(name));
    return SaveDoc(doc.get());
  }

  SaveHooks saved_save_hooks_;
};

TEST_F(SecondaryObjectsTest, MatchObjectBuildsAndDeletesForGood) {
  AddType("person", "", R"(<name TYPE="string"/>)");
  AddType("vip", R"(PRIMARY-OBJECT="person" MATCH-OBJECT="name == 'anna'")",
          R"(<name TYPE="string"/>)");
  AddType("badge", R"(PRIMARY-OBJECT="person")", R"(<name TYPE="string"/>)");
  // With the trash switched on, the missing trash_objects folder checked below shows that the
  // secondary object bypassed it; with the trash off that check would prove nothing.
  registry_->ObtainDbSpec(BmStr::FromText("db"))->useTrash = true;
  registry_->ObtainDbSpec(BmStr::FromText("db"))->trashText = BmStr::FromText("db");

  ASSERT_OK(SavePerson(5, "anna"));
  EXPECT_EQ(Field("vip", 5, "name"), "anna");
  EXPECT_EQ(Field("badge", 5, "name"), "anna");
  // The new name makes the vip expression false, so vip 5 has to go, while badge has no condition
  // and just takes over the new name.
  ASSERT_OK(SavePerson(5, "bob"));
  EXPECT_FALSE(Stored("vip", 5));
  EXPECT_EQ(Field("badge", 5, "name"), "bob");
  EXPECT_FALSE(fs::exists(dir_.path() / "data/db/obj/trash_objects"));  // for good

  // Rebuilding: only matching primaries get (new) secondaries; stale stay.
  ASSERT_OK(SavePerson(6, "anna"));
  // Removes the stored vip documents behind the type's back, so that vip 6 can come back through
  // the rebuild alone.
  fs::remove_all(dir_.path() / "data/db/obj/vips");
  ASSERT_OK(SavePerson(7, "carl"));
  // Index 1 is vip, as the types were registered in the order person, vip, badge.
  ObjectTypeEntry* vip = Db("db")->objectTypes.data[1];
  // The primaries are now 5 "bob", 6 "anna" and 7 "carl", so the expression holds for 6 alone.
  ASSERT_OK(Db("db")->BuildSecondaryObjects(vip));
  EXPECT_TRUE(Stored("vip", 6));
  EXPECT_FALSE(Stored("vip", 5));
  EXPECT_FALSE(Stored("vip", 7));
}

TEST_F(SecondaryObjectsTest, FailingMatchKeepsTheSecondaryObject) {
  // An expression that cannot be answered is no "no match": the secondary
  // object stays, the failure is logged and reported.
  AddType("person", "", R"(<name TYPE="string"/>)");
  // For "anna" the condition gives true without reaching the undefined function; for "err" the
  // other branch is evaluated and fails, so there is neither a yes nor a no.
  AddType("vip",
          R"x(PRIMARY-OBJECT="person" MATCH-OBJECT="name != 'err' ? true : NotDefinedFunction()")x",
          R"(<name TYPE="string"/>)");
  ASSERT_OK(SavePerson(5, "anna"));
  EXPECT_EQ(Field("vip", 5, "name"), "anna");
  ScopedLogCapture logs;
  EXPECT_NE(SavePerson(5, "err"), 0);
  EXPECT_NE(LastError().find("NotDefinedFunction"), std::string::npos) << LastError();
  EXPECT_EQ(Field("vip", 5, "name"), "anna");
  const auto lines = logs.TextsOf("tarvo");
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 makes this a starts-with test; the rest of the line is
  // left open.
  EXPECT_EQ(lines[0].rfind("MATCH-OBJECT failed, secondary object kept. vip. ", 0), 0u) << lines[0];
}

TEST_F(SecondaryObjectsTest, FirstFailingSecondaryDoesNotStopTheSecond) {
  AddType("person", "", R"(<name TYPE="string"/>)");
  // Registered ahead of badge, so the failing build has a working one after it.
  AddType("broken", R"(PRIMARY-OBJECT="person")",
          R"x(<METHOD NAME="OnSecondaryBuild" EXPR="no_such_function()"/>)x");
  AddType(
      "badge", R"(PRIMARY-OBJECT="person")",
      R"(<name TYPE="string"/><METHOD NAME="OnSecondaryBuild" EXPR="name = SrcObject.name + '!'"/>)");
  ScopedLogCapture logs;
  const int status = SavePerson(3, "anna");
  EXPECT_NE(status, 0);
  // Copied before the fetch below, which could replace the current error; the log line must
  // contain this same text.
  const std::string error = LastError();
  EXPECT_EQ(Field("badge", 3, "name"), "anna!");
  const auto lines = logs.TextsOf("tarvo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("UpdateDocSecondaryObject() failed. broken. ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(error), std::string::npos) << error;
}

TEST_F(SecondaryObjectsTest, BaseTwinsFollowTheirDerivedDocuments) {
  AddType("thing", "", R"(<is_derived TYPE="bool"/><is_car TYPE="bool"/><name TYPE="string"/>)");
  AddType("car", R"(BASE-OBJECT="thing" BASE-OBJECT-AUTO-BUILD="1")",
          R"(<name TYPE="string"/><wheels TYPE="integer"/>)");
  AddType("tag", R"(PRIMARY-OBJECT="car")", R"(<name TYPE="string"/>)");
  // Static so that the hook lambda can reach it without a capture, and cleared because it outlives
  // a single run of the test.
  static std::vector<std::string> queued;
  queued.clear();
  GetSaveHooks().cluster_master = [] { return true; };
  GetDeleteHooks().enqueue_cluster_delete_doc = [](const BmUrl& url) {
    queued.push_back(TextOfStr(url.ToText()));
    return 0;
  };
  DocRef car = NewDoc("forms/car.xmd", ObjUrl("car", 9).c_str());
  SetField(car.get(), "id", IntValue(9));
  SetField(car.get(), "name", StrValue("beetle"));
  ASSERT_OK(SaveDoc(car.get()));
  EXPECT_EQ(Field("thing", 9, "name"), "beetle");
  EXPECT_EQ(Field("thing", 9, "is_derived"), "true");
  EXPECT_EQ(Field("thing", 9, "is_car"), "true");
  ASSERT_TRUE(Stored("tag", 9));

  // The delete names the car alone; its twin in thing and its tag must disappear as a consequence.
  ASSERT_OK(DeleteDoc(Url(ObjUrl("car", 9).c_str()), true, nullptr, false));
  EXPECT_FALSE(Stored("thing", 9));
  EXPECT_FALSE(Stored("tag", 9));
  // Only the car is queued: the base twin and the secondary object go with
  // it on every node, so jobs of their own would delete them twice.
  EXPECT_EQ(queued, (std::vector<std::string>{ObjUrl("car", 9)}));
}

TEST_F(SecondaryObjectsTest, SecondaryRebuildNeedsItsPrimaryType) {
  WriteForm("forms/orphan.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="xml-files" MATCH-OBJECT="true"><orphan>)"
            R"(<id TYPE="integer"/></orphan></QARSO-FORM>)");
  // The form has a MATCH-OBJECT but no PRIMARY-OBJECT: registration accepts that, and the rebuild
  // is what answers 3.
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/orphan.xmd")));
  EXPECT_EQ(Db("db")->BuildSecondaryObjects(Db("db")->objectTypes.data[0]), 3);
}

}  // namespace
