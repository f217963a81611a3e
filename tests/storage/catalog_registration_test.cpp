// Registration of explicit catalogs and the catalogs' script members.
#include <thread>

#include "catalog_fixture.h"
#include "forms/form_source_hooks.h"
#include "support/variant_values.h"
#include "util/global_settings.h"

namespace {

// Checks how a database turns a catalog form into a listed catalog: the URL of its block file,
// what counts as the same catalog, the refusals with their error texts, and the members scripts
// see. The forms come from one template whose top element is renamed, because the top name
// identifies the catalog within its database and names its file. The in-memory catalog stands
// behind the kind "xdb" and records its opens in static members, which the fixture resets before
// each test, so the counts compared here start from zero.
const std::string kEvents = CatalogFormXml("", R"(<METHOD NAME="MatchDoc" EXPR="1"/>)",
                                           R"(<name/><METHOD NAME="OnBuild" EXPR="1"/>)");

// The counts 6 and 7 are the lengths of "<list>" and "</list>", so Named("a") puts the records
// under an element a. The template must contain both tags, since replace() throws when find()
// returns npos.
std::string Named(const char* top) {
  std::string xml = kEvents;
  xml.replace(xml.find("<list>"), 6, std::string("<") + top + ">");
  xml.replace(xml.find("</list>"), 7, std::string("</") + top + ">");
  return xml;
}

TEST_F(CatalogTest, RegisterOpensTheBlockFileOnce) {
  XmDb* db = Db("db1");
  MemoryCatalog* events = Register(db, "events.xmd", Named("events"));
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(MemoryCatalog::opened, std::vector<std::string>{"x-local://db1/catalogs/events.xdb"});
  EXPECT_TRUE(events->needsRebuild);
  EXPECT_EQ(db->catalogs.Count(), 1u);
  // The same form again, and another form with the same top name: one
  // catalog.
  EXPECT_EQ(Register(db, "events.xmd", Named("events")), events);
  EXPECT_EQ(Register(db, "events2.xmd", Named("events")), events);
  // The two repeated registrations were answered from the database's list, without opening the
  // block file again.
  EXPECT_EQ(MemoryCatalog::opens, 1);
  // A given URL: ".xml" becomes ".xdb".
  Register(db, "list.xmd", Named("list"), "x-local://db1/cat/list.xml");
  EXPECT_EQ(MemoryCatalog::opened.back(), "x-local://db1/cat/list.xdb");
}

TEST_F(CatalogTest, SharedCatalogFormRegistersAtTheShareUrl) {
  // Called for its effect: it puts db1, the database named in the SHARE URL, into the registry
  // before the document is made.
  Db("db1");
  WriteForm("events.xmd", Named("events"));
  WriteForm("user.xmd",
            R"(<QARSO-FORM><user><SHARE DOC="x-local://db1/cat/shared.xml" FORM="events.xmd"/>)"
            R"(</user></QARSO-FORM>)");
  // Nothing here registers the catalog directly; creating a document whose form shares a catalog
  // form does it.
  DocRef doc = NewDoc("user.xmd", "x-local://db1/u.xml");
  // Must stop the test when nothing was opened, because back() on an empty vector is undefined.
  ASSERT_FALSE(MemoryCatalog::opened.empty());
  EXPECT_EQ(MemoryCatalog::opened.back(), "x-local://db1/cat/shared.xdb");
}

TEST_F(CatalogTest, RegisterFromTwoThreadsYieldsOneCatalog) {
  XmDb* db = Db("db1");
  WriteForm("events.xmd", Named("events"));
  // The form is loaded before the threads start, so they compete in the registration alone. The
  // thread that comes second must get the first one's catalog and must not open the block file
  // again.
  XmForm* form = Form("events.xmd");
  XmCatalog* got[2] = {};
  std::thread a([&] { EXPECT_EQ(db->RegisterCatalog(form, BmUrl(), &got[0]), 0); });
  std::thread b([&] { EXPECT_EQ(db->RegisterCatalog(form, BmUrl(), &got[1]), 0); });
  a.join();
  b.join();
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(MemoryCatalog::opens, 1);
  EXPECT_EQ(db->catalogs.Count(), 1u);
}

// The refusals share status 8 and are told apart by the error text. None of them may leave a
// catalog in the list.
TEST_F(CatalogTest, RegisterRefusals) {
  XmDb* db = Db("db1");
  XmCatalog* catalog = nullptr;
  Ref<XmForm> empty = Ref<XmForm>::Adopt(XmForm::New());
  EXPECT_EQ(db->RegisterCatalog(empty.get(), BmUrl(), &catalog), 8);
  EXPECT_EQ(LastError(), "Invalid catalog form");
  WriteForm("events.xmd", Named("events"));
  XmForm* events = Form("events.xmd");  // loaded before: object-model forms refuse catalogs
  ObjectModel = true;
  EXPECT_EQ(db->RegisterCatalog(events, BmUrl(), &catalog), 8);
  EXPECT_EQ(LastError(), "Explicit catalogs are not supported with object model");
  // Switched back so that the next registration gets as far as the catalog kind and is not refused
  // for the object model again.
  ObjectModel = false;
  ClearCatalogKinds();
  EXPECT_EQ(db->RegisterCatalog(Form("events.xmd"), BmUrl(), &catalog), 8);
  EXPECT_EQ(LastError(), "Unknown catalog kind: xdb");
  EXPECT_EQ(db->catalogs.Count(), 0u);
}

TEST_F(CatalogTest, FullCatalogListFailsTheRegistration) {
  ASSERT_EQ(GlobalSettings.ReadHeaderText("MAX-CATALOGS-SIZE: 2\r\n", true, false), 0);
  // The registry takes the limit over here: it still holds after the settings are cleared in the
  // next step, which keeps the value from staying in the global settings.
  registry_->ReadListSettings();
  GlobalSettings.Clear();
  XmDb* db = Db("db1");
  Register(db, "a.xmd", Named("a"));
  Register(db, "b.xmd", Named("b"));
  WriteForm("c.xmd", Named("c"));
  XmCatalog* catalog = nullptr;
  EXPECT_EQ(db->RegisterCatalog(Form("c.xmd"), BmUrl(), &catalog), 8);
  EXPECT_EQ(LastError(),
            "Unable to register catalog c: the catalog list of database db1 is full at 2");
  EXPECT_EQ(catalog, nullptr);
  EXPECT_EQ(db->catalogs.Count(), 2u);
}

TEST_F(CatalogTest, ScriptMembers) {
  XmDb* db = Db("db1");
  MemoryCatalog* events = Register(db, "events.xmd", Named("events"));
  auto get = [&](const char* name) {
    BmVariant v;
    EXPECT_EQ(events->GetProperty(Atom(name), &v), 0) << name;
    std::string text = TextOfStr(v.ToStr());
    ReleaseValueObject(v);
    return text;
  };
  EXPECT_EQ(get("Name"), "events");
  EXPECT_EQ(get("ObjectName"), "");
  // The type comes from the record's id element in the form, so the "names" catalog, whose id is a
  // string, answers "string".
  EXPECT_EQ(get("IDType"), "integer");
  BmVariant db_value;
  ASSERT_EQ(events->GetProperty(Atom("Db"), &db_value), 0);
  EXPECT_EQ(db_value.object, db);
  ReleaseValueObject(db_value);
  std::string with_string_id = Named("names");
  // 14 is the length of TYPE="integer" with its quotes. The first match is the record's id, as no
  // other element of the template has a type.
  with_string_id.replace(with_string_id.find("TYPE=\"integer\""), 14, "TYPE=\"string\"");
  EXPECT_EQ(get("IDType"), "integer");
  MemoryCatalog* names = Register(db, "names.xmd", with_string_id);
  BmVariant v;
  ASSERT_EQ(names->GetProperty(Atom("IDType"), &v), 0);
  EXPECT_EQ(TextOfStr(v.ToStr()), "string");

  VariantArray args;
  BmVariant result;
  // The argument is checked before the catalog kind: without one the answer is 16, and with one
  // the call gets as far as refusing the kind with 8.
  EXPECT_EQ(events->CallMethod(Atom("CheckIndex"), &args, nullptr, JsSourcePos(), &result), 16);
  ASSERT_EQ(AppendVariantCopy(&args, StrValue("by_name")), 0);
  EXPECT_EQ(events->CallMethod(Atom("CheckIndex"), &args, nullptr, JsSourcePos(), &result), 8);
  EXPECT_EQ(LastError(), "Non-XDB catalog");
  FreeVariantArray(&args);

  // "LdsCaching" acts only on a shared database's catalog in client mode.
  EXPECT_EQ(events->SetProperty(Atom("LdsCaching"), StrValue("partial")), 0);
  db->spec->shared = true;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  EXPECT_EQ(events->SetProperty(Atom("LdsCaching"), StrValue("full")), 0);
  // The value accepted without effect above is refused now, since the shared database and the
  // client mode together make the setting count.
  EXPECT_EQ(events->SetProperty(Atom("LdsCaching"), StrValue("partial")), 8);
  EXPECT_EQ(LastError(), "Invalid caching type");

  uint64_t key = 0;
  EXPECT_EQ(events->GetPrimaryKey(&key), 15);
}

}  // namespace
