// Views, key lookups and fixed collections through scripts in the real
// engine.
#include <algorithm>
#include <string>

#include "notes_fixture.h"
#include "script/script_harness.h"

namespace {

// An entry with this bit set is a category row: walking the view passes over it and no note is
// opened for it.
constexpr uint32_t kCategory = 0x80000000u;

// Gives the fake a database with notes 1 to 1000 and lets each test choose the rows of its view.
// Tests compare the exact reads and note opens in the fake's log, since a wrong position or a
// needless read would not show in the printed text.
class NotesViewTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    fakenotes::Db& db = fakenotes::Get().databases["v.nsf"];
    for (uint32_t id = 1; id <= 1000; ++id) db.note_ids.insert(id);
    db.searches["two"] = {5, 6};
    fakenotes::Get().status_texts[549] = "Note not found";
  }
  // Every call opens the database and the view afresh, so no position in the view carries over
  // from one Run to the next.
  std::string Run(const std::string& text) {
    return harness_.Run(
        "var db = NotesSession().GetDatabase('', 'v.nsf');"
        "var view = db.GetView('All');" +
        text);
  }
  static void Entries(std::vector<uint32_t> entries) {
    fakenotes::Get().view_entries = std::move(entries);
  }
  // The call text must match in full, arguments included: "NSFNoteOpen(9,3)" does not count as
  // "NSFNoteOpen(9,0)".
  static int Opens(const std::string& call) {
    const auto& calls = fakenotes::Get().calls;
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  ScriptHarness harness_;
};

TEST_F(NotesViewTest, EmptyViewYieldsNothing) {
  EXPECT_EQ(Run("print(view.GetFirstDocument() == undefined); var n = 0;"
                "for (d in view) n += 1; print(n)"),
            "true\n0\n");
}

TEST_F(NotesViewTest, WalksInBatchesPastCategories) {
  // The category takes the first row, so note n stands in row n + 1.
  std::vector<uint32_t> entries = {kCategory | 1};
  for (uint32_t id = 1; id <= 1000; ++id) entries.push_back(id);
  Entries(entries);
  EXPECT_EQ(Run("var n = 0; for (d in view) n += 1; print(n)"), "1000\n");
  // 1001 entries: four full batches and one more, then the read without a buffer.
  EXPECT_EQ(fakenotes::Get().read_calls,
            (std::vector<std::string>{"0,1", "1,1", "1,1", "1,1", "1,1"}));
  EXPECT_EQ(Opens("NSFNoteOpen(1,0)"), 1);
  EXPECT_EQ(Opens("NSFNoteOpen(256,0)"), 1);  // the 257th entry: from the second batch
}

TEST_F(NotesViewTest, BatchOfCategoriesOnlyIsPassedOver) {
  std::vector<uint32_t> entries(256, kCategory | 7);
  entries.push_back(9);
  Entries(entries);
  // The first batch holds no document at all, so GetFirstDocument has to read on until it meets
  // note 9 rather than report an empty view. ReadSummary shows in the open flags, 3 in place of 0.
  EXPECT_EQ(Run("view.ReadSummary = true; var d = view.GetFirstDocument();"
                "print(view.ReadSummary + ',' + (view.GetNextDocument() == undefined))"),
            "true,true\n");
  EXPECT_EQ(Opens("NSFNoteOpen(9,3)"), 1);
  EXPECT_EQ(fakenotes::Get().read_calls, (std::vector<std::string>{"0,1", "1,1", "1,1"}));
}

TEST_F(NotesViewTest, RefusedOpenIsTriedAgain) {
  // Note 2000 does not exist in the database, so opening it fails. The position must not move on,
  // or the second call would quietly return note 3.
  Entries({2000, 3});
  EXPECT_EQ(Run("try { view.GetFirstDocument(); } catch (e) { print('refused'); }"
                "try { view.GetNextDocument(); } catch (e) { print('again'); }"),
            "refused\nagain\n");
  EXPECT_EQ(Opens("NSFNoteOpen(2000,0)"), 2);  // the entry stays
}

TEST_F(NotesViewTest, NthDocument) {
  Entries({1, 2, 3, 4, 5});
  // The number counts from zero: 2 passes over notes 1 and 2 and opens note 3. The call with 99
  // makes no new read.
  EXPECT_EQ(Run("view.GetNthDocument(2); view.GetNthDocument(99); print('ok')"), "ok\n");
  EXPECT_EQ(fakenotes::Get().read_calls, (std::vector<std::string>{"1,2"}));
  EXPECT_EQ(Opens("NSFNoteOpen(3,0)"), 1);
  EXPECT_EQ(Opens("NSFNoteOpen(4,0)"), 1);  // the held batch's next entry, whatever n
  // This view is new and holds no batch, so the number is really used, and 10 lies beyond the five
  // entries.
  EXPECT_NE(Run("view.GetNthDocument(10)").find("status 4"), std::string::npos);
}

TEST_F(NotesViewTest, DocumentByKey) {
  Entries({kCategory | 1, 10, 11, 12});
  // Key positions count from one, so "abc" at 2 is note 10 and "cat" at 1 is the category row,
  // which is not a document and fails like an unknown key.
  fakenotes::Get().view_keys = {{"cat", 1}, {"abc", 2}};
  for (uint32_t id : {10, 11, 12}) fakenotes::Get().databases["v.nsf"].note_ids.insert(id);
  EXPECT_EQ(Run("view.GetDocumentByKey('abc'); view.GetNextDocument(); print('ok')"), "ok\n");
  // The length is given because the bytes contain zeros, at which a plain literal would end. The
  // text stands in a literal of its own because "abc" would otherwise be read as more hex digits
  // of \x05.
  const std::string expected(
      "\x0d\x00\x01\x00\x00\x00\x05\x00\x00\x05"
      "abc\0",
      14);
  EXPECT_EQ(fakenotes::Get().last_key_buffer, expected);
  EXPECT_EQ(Opens("NSFNoteOpen(10,0)"), 1);
  EXPECT_EQ(Opens("NSFNoteOpen(11,0)"), 1);
  EXPECT_NE(Run("view.GetDocumentByKey('none')").find("status 3"), std::string::npos);
  EXPECT_NE(Run("view.GetDocumentByKey('cat')").find("status 3"), std::string::npos);
}

TEST_F(NotesViewTest, AllDocumentsByKey) {
  Entries({1, 2, 3, 4});
  fakenotes::Get().view_keys = {{"k", 3}};
  // The key starts at row 3 of 4, so the loop sees notes 3 and 4. The result does not take over
  // ReadSummary from the view, and it still works after the script has dropped the view.
  EXPECT_EQ(Run("view.ReadSummary = true; var all = view.GetAllDocumentsByKey('k');"
                "var partial = view.GetAllDocumentsByKey('k', false); print(all.ReadSummary);"
                "view = null; var n = 0; for (d in all) n += 1; print(n)"),
            "false\n2\n");
  const auto& calls = fakenotes::Get().calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NIFFindByKey(k,2048)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NIFFindByKey(k,2240)"), calls.end());
  // The view and both key results share one open collection, which is closed once.
  EXPECT_EQ(Count("NIFCloseCollection"), 1);  // with the last of the views
  EXPECT_EQ(Opens("NSFNoteOpen(3,0)"), 1);
  EXPECT_EQ(Opens("NSFNoteOpen(1,0)"), 0);
}

TEST_F(NotesViewTest, FixedCollections) {
  EXPECT_EQ(Run("var c = db.FTSearch('two'); var n = 0; for (d in c) n += 1;"
                "var none = db.FTSearch('nothing'); var m = 0; for (d in none) m += 1;"
                "print(n + ',' + m)"),
            "2,0\n");
  // Documents from a search are opened with flags 3 although the script never set ReadSummary.
  EXPECT_EQ(Opens("NSFNoteOpen(5,3)"), 1);
  EXPECT_EQ(Opens("NSFNoteOpen(6,3)"), 1);
}

}  // namespace
