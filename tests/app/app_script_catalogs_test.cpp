// Catalog methods of the application script object: entries made, stored
// and deleted by the extended build code of a catalog (run through
// ProcessDocInCatalogExt), catalog look-ups and the rebuild of all.
#include "app_script_fixture.h"
#include "elements/elem_factory.h"
#include "elements/object_model_hooks.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form_elem.h"
#include "storage/catalog_kinds.h"
#include "storage/catalog_update.h"
#include "storage/memory_catalog.h"

namespace {

// A memory catalog that can be emptied for a rebuild.
class ClearableCatalog : public MemoryCatalog {
 public:
  // Counted over all instances, since the catalogs are made inside Open and a test may have
  // several. SetUp puts it back to zero.
  static inline int clears = 0;
  using MemoryCatalog::MemoryCatalog;
  // Has the signature of a catalog kind's factory. The URL and object type entry are not needed
  // for records in memory, and the new catalog passes to the caller through out.
  static int Open(XmDb* db, XmForm* form, const BmUrl&, ObjectTypeEntry*, XmCatalog** out) {
    *out = new ClearableCatalog(db, form);
    return 0;
  }
  // The vector holds raw pointers, so each record's reference is released before the vector is
  // cleared; clearing alone would leak the records.
  int Invalidate(bool) override {
    ++clears;
    for (XmElem* r : records) r->Release();
    records.clear();
    return 0;
  }
};

// Replaces the xdb catalog kind with one in memory and keeps a single document that all build code
// is run for.
class AppScriptCatalogTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    // Earlier kinds are removed first so that xdb leads to ClearableCatalog. The cast in Catalog
    // relies on it.
    ClearCatalogKinds();
    ASSERT_TRUE(RegisterCatalogKind("xdb", &ClearableCatalog::Open));
    ClearableCatalog::clears = 0;
    // The lines are keyed by no, which lets the last test look up a line by key in an array that
    // is no catalog.
    dir_.WriteFile("order.xmd",
                   "<QARSO-FORM><order><lines><line MULTIPLE=\"1\" PRIMARY-KEY=\"no\">"
                   "<no TYPE=\"integer\"/></line></lines></order></QARSO-FORM>");
    dir_.WriteFile("note.xmd", "<QARSO-FORM><note><text TYPE=\"string\"/></note></QARSO-FORM>");
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl("note.xmd"), nullptr, &form));
    XmDoc* doc = nullptr;
    ASSERT_OK(CreateNewDoc(form, &doc, true, BmUrl::Empty()));
    doc_ = Ref<XmDoc>::Adopt(doc);
  }
  void TearDown() override {
    // The document is let go before the base fixture is torn down, and the catalog kinds are
    // cleared only after that.
    doc_ = Ref<XmDoc>();
    AppScriptTest::TearDown();
    ClearCatalogKinds();
  }
  // A catalog named name whose build code is build and whose records have
  // the children record.
  ClearableCatalog* Catalog(const std::string& name, const std::string& build,
                            const std::string& record = "<id TYPE=\"integer\"/>") {
    // The build code is placed in a double-quoted attribute, so it has to use single quotes and
    // avoid characters that XML reserves. MatchDocTypeExt is always true here, which lets the one
    // note document stand for any document.
    dir_.WriteFile(name + ".xmd",
                   "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDocTypeExt\" EXPR=\"true\"/>"
                   "<METHOD NAME=\"OnDeleteExt\" EXPR=\"1\"/>"
                   "<METHOD NAME=\"OnBuildExt\" EXPR=\"" +
                       build + "\"/><" + name + "><rec MULTIPLE=\"1\">" + record +
                       "<name TYPE=\"string\"/></rec></" + name + "></QARSO-FORM>");
    XmForm* form = nullptr;
    int status = FetchFormByUrl(FileUrl(name + ".xmd"), nullptr, &form);
    EXPECT_EQ(status, 0) << Text(GetFailureText(status));
    XmCatalog* catalog = nullptr;
    EXPECT_OK(Db("data")->RegisterCatalog(form, BmUrl(), &catalog));
    return static_cast<ClearableCatalog*>(catalog);
  }
  int Build(XmCatalog* catalog, bool rebuild_only = false) {
    return ProcessDocInCatalogExt(catalog, doc_.get(), rebuild_only);
  }

  Ref<XmDoc> doc_;
};

// Four entries are stored in persons but three remain. The two made without a key get different
// ids, and the second entry with key 7 takes the place of the first, so its name reads again.
TEST_F(AppScriptCatalogTest, BuildCodeMakesStoresAndDeletesEntries) {
  ClearableCatalog* persons =
      Catalog("persons",
              "StoreCatalogEntry(AddCatalogEntry()); StoreCatalogEntry(AddCatalogEntry());"
              "var r = AddCatalogEntry(7); r.name = 'seven'; StoreCatalogEntry(r);"
              "r = AddCatalogEntry(7); r.name = 'again'; StoreCatalogEntry(r)");
  ASSERT_OK(Build(persons));
  ASSERT_EQ(persons->records.size(), 3u);  // the second 7 replaced the first
  EXPECT_NE(persons->Field(0, "id"), persons->Field(1, "id"));
  EXPECT_EQ(persons->Field(2, "id"), "7");
  EXPECT_EQ(persons->Field(2, "name"), "again");

  // The id is an integer, and the string '7' is refused with 3 instead of being converted.
  ClearableCatalog* texts = Catalog("texts", "AddCatalogEntry('7')");
  EXPECT_EQ(Build(texts), 3);
  // A key value without the name of its field is refused with 16.
  ClearableCatalog* one = Catalog("one", "DeleteCatalogEntries(5)");
  EXPECT_EQ(Build(one), 16);
  EXPECT_OK(Build(one, true));  // a rebuild does nothing here
  // Without arguments the whole catalog is emptied through Invalidate, which the counter shows.
  ClearableCatalog* all = Catalog("all", "DeleteCatalogEntries()");
  EXPECT_OK(Build(all));
  EXPECT_EQ(ClearableCatalog::clears, 1);

  // Stores ids 1 and 2 and deletes where id is 1, so one record with id 2 is left.
  ClearableCatalog* keyed =
      Catalog("keyed",
              "StoreCatalogEntry(AddCatalogEntry(1)); StoreCatalogEntry(AddCatalogEntry(2));"
              "DeleteCatalogEntries(1, 'id')");
  ASSERT_OK(Build(keyed));
  ASSERT_EQ(keyed->records.size(), 1u);
  EXPECT_EQ(keyed->Field(0, "id"), "2");

  // The form reader refuses catalog forms without an id; a record element
  // that lacks one anyway gives no entry.
  ClearableCatalog* no_id = Catalog("noid", "AddCatalogEntry(1)");
  // The name element has no children, so taking it as the record element leaves no id to fill. The
  // true element is put back afterwards because the catalog outlives this check.
  XmFormElem* record = no_id->recordElem;
  no_id->recordElem = record->ChildByName("name");
  ASSERT_NE(no_id->recordElem, nullptr);
  EXPECT_EQ(Build(no_id), 4);
  no_id->recordElem = record;

  // Outside build code there is no catalog to fill.
  EXPECT_EQ(Run("AddCatalogEntry()"), 4);
  EXPECT_EQ(Run("StoreCatalogEntry()"), 16);
  EXPECT_EQ(Run("StoreCatalogEntry(5)"), 3);
}

TEST_F(AppScriptCatalogTest, LookupsAndTheRebuildOfAll) {
  ClearableCatalog* persons = Catalog("persons", "1");
  EXPECT_EQ(Eval("return FindOptCatalog('persons') === undefined;"), "false");
  BmVariant found;
  VariantArray args;
  BmVariant name = TextValue("persons");
  ASSERT_OK(args.Append(&name));
  // Called directly and not through Eval, which gives back only text, so that the object itself
  // can be compared with persons. The result holds a reference that has to be released.
  ASSERT_OK(XmDocDefObject::Instance()->CallMethod(AtomOf("FindSharedCatalog"), &args, nullptr,
                                                   JsSourcePos(), &found));
  EXPECT_EQ(found.object, persons);
  ReleaseValueObject(found);
  EXPECT_EQ(Eval("return FindOptCatalog('nothing') === undefined;"), "true");
  // The same missing name that gives undefined from FindOptCatalog is an error here.
  EXPECT_EQ(Run("FindSharedCatalog('nothing')"), 3);
  EXPECT_EQ(Run("CatalogName()"), 3);
  EXPECT_EQ(Run("CatalogName('persons', 1)"), 3);

  // Under the object model the call is refused before any catalog is emptied, hence the zero
  // count.
  ObjectModel = true;
  EXPECT_EQ(Run("RebuildAllCatalogs()"), 3);
  EXPECT_EQ(ClearableCatalog::clears, 0);
  ObjectModel = false;
  // The catalog is cleared once even though it was not marked as needing a rebuild.
  persons->needsRebuild = false;
  EXPECT_EQ(Run("RebuildAllCatalogs()"), 0) << LastError();
  EXPECT_EQ(ClearableCatalog::clears, 1);
}

TEST_F(AppScriptCatalogTest, ForeignRecordsOfCatalogs) {
  Catalog("persons", "1");
  EXPECT_EQ(Eval("return GetFailedForeignElem(FindSharedCatalog('persons')).Name;"), "rec");
  EXPECT_EQ(Run("GetFailedForeignElem(CreateDynamicElem('x'))"), 3);
  // The hooks are process-wide, so the whole set is copied and assigned back after the call that
  // needs the replacement.
  const ObjectModelHooks saved = GetObjectModelHooks();  // storage's, in the program
  GetObjectModelHooks().catalog_record_form = [](BmObject* catalog) {
    return static_cast<XmCatalog*>(catalog)->recordElem;
  };
  ObjectModel = true;  // a missing key gives an empty record of the catalog
  // The catalog has no records, so key 99 cannot be found. The hook supplies the record element
  // from which the empty result takes its name, rec.
  EXPECT_EQ(Eval("return GetForeignElem(FindSharedCatalog('persons'), 99).Name;"), "rec");
  ObjectModel = false;
  GetObjectModelHooks() = saved;
  EXPECT_EQ(Eval("var o = CreateElem('order.xmd', 'order');"
                 "return GetOptForeignElem(o.lines, 5) === undefined;"),
            "true");
  EXPECT_NE(Run("GetForeignElem(5, 1)"), 0);
  EXPECT_EQ(LastError().rfind("Invalid argument #1", 0), 0u) << LastError();
}

}  // namespace
