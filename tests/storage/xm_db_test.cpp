// Databases: the registry, list capacities, catalog statistics and storage
// folders.
#include "storage/xm_db.h"

#include <gtest/gtest.h>

#include "base/name_atom_table.h"
#include "forms/xm_form.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage_fixture.h"
#include "util/global_settings.h"

namespace {

// The clock that XmDb reads through its tickCount hook in these tests. It is a global, so the
// hook's lambda needs no capture, and SetUp puts it back to 0 so that each test starts before the
// first refresh is due.
uint64_t fake_ticks = 0;

class XmDbTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    fake_ticks = 0;
    XmDb::tickCount = [] { return fake_ticks; };
  }
  void TearDown() override {
    // Catalogs go before the forms they were built over, and both go before the base fixture takes
    // down its own state. Clearing the settings keeps list sizes set by one test from reaching the
    // next.
    for (XmCatalog* catalog : catalogs_) catalog->Release();
    for (XmForm* form : forms_) form->Release();
    GlobalSettings.Clear();
    StorageTest::TearDown();
  }
  // A listed catalog whose form's top element has that name.
  XmCatalog* AddCatalog(XmDb* db, const char* name, bool lds_caching = false) {
    XmForm* form = XmForm::New();
    XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
    // The name has to come from the member name table, because StatNames turns the atoms of the
    // statistics entries back into text through that same table.
    top->name = MemberNameTable().InternText(name);
    EXPECT_EQ(form->children.Append(top), 0);
    form->topElem = top;
    form->ldsCaching = lds_caching;
    // The fixture keeps the creation reference of the form and of the catalog, and TearDown gives
    // them back. Tests must not release what AddCatalog returns.
    forms_.push_back(form);
    auto* catalog = new XmCatalog(db, form);
    catalogs_.push_back(catalog);
    EXPECT_TRUE(db->catalogs.Append(catalog));
    return catalog;
  }
  // Returns the names in list order and keeps duplicates, so one comparison checks order, count
  // and repeated names.
  std::vector<std::string> StatNames(XmDb* db) {
    std::vector<std::string> names;
    for (CatalogStatEntry* entry : db->catalogStats) {
      names.push_back(Text(MemberNameTable().GetName(entry->name)));
    }
    return names;
  }
  std::vector<XmForm*> forms_;
  std::vector<XmCatalog*> catalogs_;
};

TEST_F(XmDbTest, ObtainMakesOneDatabaseAndRecordPerName) {
  XmDb* a = Db("orders");
  EXPECT_EQ(Db("orders"), a);
  EXPECT_NE(Db("Orders"), a);  // byte for byte
  ASSERT_NE(a->spec, nullptr);
  EXPECT_EQ(a->spec, registry().FindDbSpec(BmStr::FromText("orders")));
  EXPECT_EQ(a->registry, &registry());
  EXPECT_EQ(registry().FindDbSpec(BmStr::FromText("ORDERS")), nullptr);
  // The two are "orders" and "Orders". Asking again for "orders" reused the first, and the failed
  // lookup of "ORDERS" added nothing.
  EXPECT_EQ(registry().DbCount(), 2u);
  // A record made first is the one the database takes.
  XmDbSpec* spec = Spec("later");
  EXPECT_EQ(Db("later")->spec, spec);
}

TEST_F(XmDbTest, ListCapacitiesFromSettings) {
  ASSERT_EQ(GlobalSettings.ReadHeaderText("MAX-SHARED-DOCS-SIZE: 2\r\nMAX-CATALOGS-SIZE: 0\r\n",
                                          true, false),
            0);
  // The settings are read before the database is made, so its lists are built with the new
  // capacities.
  registry().ReadListSettings();
  XmDb* db = Db("d");
  EXPECT_EQ(db->sharedDocs.Capacity(), 2u);
  EXPECT_EQ(db->catalogs.Capacity(), 1024u);  // 0 keeps the default
  int docs[3];
  bool added = false;
  // Only the addresses count. These are not XmDoc objects, so the test works only as long as the
  // list stores and compares the pointers without following them.
  auto doc = [&](int i) { return reinterpret_cast<XmDoc*>(&docs[i]); };
  EXPECT_TRUE(db->AddSharedDoc(doc(0), &added));
  EXPECT_TRUE(added);
  // The return value says whether the document is listed afterwards, and added says whether this
  // call listed it. A repeat therefore gives true and false, while a full list gives false and
  // false.
  EXPECT_TRUE(db->AddSharedDoc(doc(0), &added));  // listed already
  EXPECT_FALSE(added);
  EXPECT_TRUE(db->AddSharedDoc(doc(1), &added));
  EXPECT_FALSE(db->AddSharedDoc(doc(2), &added));  // the list is full
  EXPECT_FALSE(added);
  EXPECT_EQ(db->sharedDocs.Count(), 2u);
  EXPECT_EQ(db->sharedDocs.At(1), doc(1));
}

TEST_F(XmDbTest, SharedDocReplacedInItsSlot) {
  InstallStorageHooks();
  XmDb* db = Db("d");
  int docs[3];
  auto doc = [&](int i) { return reinterpret_cast<XmDoc*>(&docs[i]); };
  bool added = false;
  ASSERT_TRUE(db->AddSharedDoc(doc(0), &added));
  ASSERT_TRUE(db->AddSharedDoc(doc(1), &added));
  // The function is taken from the service table that InstallStorageHooks filled, so the hook
  // itself is tested along with the list.
  auto replace = GetStorageServices().replace_shared_doc;
  ASSERT_NE(replace, nullptr);
  EXPECT_TRUE(replace(db, doc(1), doc(2)));
  EXPECT_EQ(db->sharedDocs.At(1), doc(2));
  EXPECT_EQ(db->sharedDocs.Count(), 2u);
  // The first call took doc(1) off the list, so there is no slot to replace and doc(0) stays where
  // it is.
  EXPECT_FALSE(replace(db, doc(1), doc(0)));  // no longer listed
  EXPECT_EQ(db->sharedDocs.At(0), doc(0));
}

TEST_F(XmDbTest, RefreshCatalogStatsAtMostOncePerInterval) {
  XmDb* db = Db("d");
  AddCatalog(db, "people");
  AddCatalog(db, "cached", true);
  fake_ticks = 599999;
  // A call that comes too early also returns 0, so only the list shows whether a walk took place.
  EXPECT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_TRUE(db->catalogStats.count == 0);  // not before tick 600000
  fake_ticks = 600000;
  EXPECT_EQ(db->RefreshCatalogStats(), 0);
  // "cached" is left out because its form has ldsCaching set.
  EXPECT_EQ(StatNames(db), std::vector<std::string>({"people"}));
  EXPECT_EQ(db->lastRefresh, 600000u);
  AddCatalog(db, "orders");
  // The last walk was at 600000, so 599999 ticks have passed and "orders" is not picked up yet.
  // One tick later the interval is full.
  fake_ticks = 1199999;
  EXPECT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_EQ(db->catalogStats.count, 1u);
  fake_ticks = 1200000;
  EXPECT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_EQ(StatNames(db), std::vector<std::string>({"people", "orders"}));
  EXPECT_FALSE(db->catalogStats[0]->countKnown);
}

// A catalog that knows its record count when told.
class CountingCatalog : public XmCatalog {
 public:
  using XmCatalog::XmCatalog;
  bool known = true;
  uint64_t size = 0;
  // Writes the count even when it returns false, so the test can show that a count reported as
  // unknown is ignored.
  bool KnownSize(uint64_t* count) override {
    *count = size;
    return known;
  }
};

TEST_F(XmDbTest, StatisticsTakeTheCountsCatalogsKnow) {
  XmDb* db = Db("d");
  AddCatalog(db, "unknown");  // the base knows no count
  // AddCatalog makes a plain XmCatalog, so its steps are repeated here around a CountingCatalog.
  // Both objects still go into the fixture's lists for TearDown.
  XmForm* form = XmForm::New();
  XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
  top->name = MemberNameTable().InternText("counted");
  ASSERT_EQ(form->children.Append(top), 0);
  form->topElem = top;
  forms_.push_back(form);
  auto* counted = new CountingCatalog(db, form);
  catalogs_.push_back(counted);
  ASSERT_TRUE(db->catalogs.Append(counted));
  counted->size = 1000;
  fake_ticks = 600000;
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  // Copies the entry anew at each call, so checks after a refresh see the current values.
  auto entry = [&](size_t i) { return *db->catalogStats[i]; };
  ASSERT_EQ(StatNames(db), std::vector<std::string>({"unknown", "counted"}));
  EXPECT_FALSE(entry(0).countKnown);
  EXPECT_TRUE(entry(1).countKnown);
  EXPECT_EQ(entry(1).count, 1000u);
  // Between walks the listed entries still follow their catalogs.
  counted->size = 1001;
  fake_ticks = 600001;
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_EQ(entry(1).count, 1001u);
  // The low 32 bits of 2^40 are all zero, so cutting the value off would give 0. The expected
  // UINT32_MAX shows that it is capped instead.
  counted->size = uint64_t{1} << 40;  // kept within 32 bits
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_EQ(entry(1).count, UINT32_MAX);
  // A catalog that cannot tell now leaves its last count.
  counted->known = false;
  counted->size = 5;
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  EXPECT_TRUE(entry(1).countKnown);
  EXPECT_EQ(entry(1).count, UINT32_MAX);
}

TEST_F(XmDbTest, StatisticsCursorKeepsCatalogsOfOneNameApart) {
  XmDb* db = Db("d");
  AddCatalog(db, "a");
  AddCatalog(db, "b");
  fake_ticks = 600000;
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  // Listed after its first refresh, a second "a" is searched from the
  // cursor onwards and gets its own entry.
  AddCatalog(db, "a");
  fake_ticks = 1200000;
  ASSERT_EQ(db->RefreshCatalogStats(), 0);
  // In the second walk "a" and "b" match entries 0 and 1, and the search for the new "a" starts
  // behind them, finds nothing and appends. A search from the start would match entry 0 again and
  // leave two entries.
  EXPECT_EQ(StatNames(db), std::vector<std::string>({"a", "b", "a"}));
}

TEST_F(XmDbTest, StorageDirectory) {
  registry().dataDir.AssignText("/srv/data");
  registry().designDir.AssignText("/srv/design");
  XmDbSpec* orders = Spec("orders");
  orders->data = true;
  EXPECT_EQ(Text(orders->GetStorageDirectory(registry())), "/srv/data/orders");
  // With neither data nor shared set, the folder lies under the design directory.
  orders->data = false;
  EXPECT_EQ(Text(orders->GetStorageDirectory(registry())), "/srv/design/orders");
  orders->shared = true;  // shared implies data
  EXPECT_EQ(Text(orders->GetStorageDirectory(registry())), "/srv/data/orders");
  // A folder of its own wins over the shared and data flags and is used as it stands, without the
  // database name appended.
  orders->storageDir.AssignText("/var/own");
  EXPECT_EQ(Text(orders->GetStorageDirectory(registry())), "/var/own");
}

}  // namespace
