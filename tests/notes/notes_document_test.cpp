// Documents and their items through scripts in the real engine.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/t_file.h"
#include "notes_fixture.h"
#include "script/global_code_bindings.h"
#include "script/script_harness.h"

namespace {

// Sixteen bytes counting up from first. Unid(0) gives 0 to 15, whose text form swaps the order
// within each half.
std::string Unid(int first) {
  std::string unid(16, '\0');
  for (int i = 0; i < 16; ++i) unid[i] = static_cast<char>(first + i);
  return unid;
}

// The stream the script function TestSink() gives.
TFile* current_sink = nullptr;

class NotesDocumentTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    fakenotes::Db& db = fakenotes::Get().databases["d.nsf"];
    fakenotes::Note& note = db.notes[7];
    // Body holds a zero byte, the line break inside a text item. Tags comes twice, so its values
    // have to be gathered from both items. Odd carries 1536 as its type and again in its first two
    // bytes, \0\6, low byte first: 6 * 256.
    note.items = {fakenotes::TextItem("Body", std::string("one\0two", 7)),
                  fakenotes::ListItem("Tags", {"a", "b"}),
                  fakenotes::ListItem("Tags", {"c"}),
                  fakenotes::NumberItem("Price", 2.9),
                  fakenotes::NumberItem("Loss", -2.9),
                  fakenotes::TimeItem("When", "05.03.2024 10:20:30"),
                  fakenotes::TimeItem("Broken", "bad"),
                  {"Odd", 1536, std::string("\0\6xx", 4)},
                  fakenotes::RefItem(Unid(0))};
    // Note 8 gets no UNID, no time and no items, for the cases of absent values. Note 9 is listed
    // here but does not exist until a test adds it.
    note.responses = {8, 9};
    db.notes[8] = {};
    db.originators[7] = Unid(0);
    db.modified[7] = "02.01.2024 03:04:05";
    fakenotes::Get().status_texts[0x0222] = "List refused";
    fakenotes::Get().status_texts[0x0555] = "Bad time text";
    fakenotes::Get().status_texts[77] = "Cannot delete";
    fakenotes::Get().status_texts[78] = "Field required";
  }
  std::string Run(const std::string& text) {
    return harness_.Run(
        "var db = NotesSession().GetDatabase('', 'd.nsf');"
        "var doc = db.GetDocumentByID(7);" +
        text);
  }
  bool Fails(const std::string& text, const std::string& says) {
    const std::string out = Run(text);
    // Both parts are needed: the marker of an uncaught error and the expected words. A script that
    // merely prints the words does not count as failing.
    return out.find("!! status") != std::string::npos && out.find(says) != std::string::npos;
  }

  ScriptHarness harness_;
};

TEST_F(NotesDocumentTest, Identity) {
  // The two values come from different places, the database's originators and the reference item,
  // but hold the same 16 bytes and so give the same text.
  EXPECT_EQ(Run("print(doc.UniversalID); print(doc.ParentDocumentUNID)"),
            "07060504030201000F0E0D0C0B0A0908\n07060504030201000F0E0D0C0B0A0908\n");
  // Without a UNID or a reference item both properties are empty texts, not errors.
  EXPECT_EQ(
      Run("var d = db.GetDocumentByID(8); print('[' + d.UniversalID + d.ParentDocumentUNID + ']')"),
      "[]\n");
  // The stored text is day first: 02.01.2024 is 2 January.
  EXPECT_EQ(Run("print(doc.LastModified == TestDate(2024, 1, 2, 3, 4, 5))"), "true\n");
  // The response has to exist before the loop below opens it.
  fakenotes::Get().databases["d.nsf"].notes[9] = {};
  EXPECT_EQ(Run("var n = 0; for (d in doc.Responses) n += 1; var m = 0;"
                "for (d in db.GetDocumentByID(8).Responses) m += 1; print(n + ',' + m)"),
            "2,0\n");
  // Nothing but the walk through the responses opens note 9, so this entry shows the second
  // argument used there.
  EXPECT_NE(
      std::find(fakenotes::Get().calls.begin(), fakenotes::Get().calls.end(), "NSFNoteOpen(9,3)"),
      fakenotes::Get().calls.end());
  const auto& calls = fakenotes::Get().calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NSFNoteOpen(7,4096)"), calls.end());
}

TEST_F(NotesDocumentTest, Methods) {
  EXPECT_EQ(Run("doc.Save(); print('ok')"), "ok\n");
  fakenotes::Get().update_status = 5;
  EXPECT_TRUE(Fails("doc.Save()", "status 3"));
  fakenotes::Get().delete_status = 77;
  EXPECT_TRUE(Fails("doc.Remove()", "Cannot delete"));
  EXPECT_EQ(Run("print(doc.ComputeWithForm())"), "true\n");
  fakenotes::Get().compute_status = 78;
  // A failed computation is raised as an error by default; passing false as the second argument
  // turns it into the result false.
  EXPECT_TRUE(Fails("doc.ComputeWithForm(0)", "Field required"));
  EXPECT_EQ(Run("print(doc.ComputeWithForm(0, false))"), "false\n");
  EXPECT_TRUE(Fails("doc.Send('x')", "Not implemented"));
  // Reading a property answers "no such member", which the engine reports.
  EXPECT_TRUE(Fails("doc.Subject = 'Hi'; doc.Subject", "Unknown object property: Subject"));
  // Assigning an unknown property writes an item of that name, but reading goes through the item
  // methods.
  EXPECT_EQ(Run("doc.Subject = 'Hi'; print(doc.GetItemStrValue('Subject'))"), "Hi\n");
}

TEST_F(NotesDocumentTest, ReadsItemsByType) {
  EXPECT_EQ(Run("print(doc.GetItemStrValue('Body'))"), "one\ntwo\n");
  // A single text is not a list and gives an empty array. Both Tags items are joined in order.
  EXPECT_EQ(
      Run("print(doc.GetItemValue('Body').length + ':' + doc.GetItemValue('Tags').join(','))"),
      "0:a,b,c\n");
  EXPECT_EQ(
      Run("print(doc.GetItemOptValue('Price') + ',' + (doc.GetItemOptValue('None') == undefined))"),
      "2.9,true\n");
  EXPECT_TRUE(Fails("doc.GetItemOptValue('Odd')", "Unsupported item type: 1536"));
  // Numbers are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, not -3. The second argument is
  // used only for a missing item, which is an error without it.
  EXPECT_EQ(Run("var n = [doc.GetItemIntValue('Price'), doc.GetItemIntValue('Loss'),"
                "doc.GetItemIntValue('None', 7)]; print(n.join(','))"),
            "2,-2,7\n");
  EXPECT_TRUE(Fails("doc.GetItemIntValue('None')", "status 3"));
  // A time that cannot be read as a date gives null and raises nothing.
  EXPECT_EQ(Run("print(doc.GetItemDateValue('Broken') === null)"), "true\n");
  EXPECT_EQ(Run("print(doc.GetItemDateValue('When') == TestDate(2024, 3, 5, 10, 20, 30))"),
            "true\n");
  EXPECT_EQ(Run("print(doc.GetItemDateStrValue('When'))"), "05.03.2024 10:20:30\n");
  // Unlike GetItemStrValue, this keeps the zero byte. The expected text needs its length, 10, or
  // it would end at that byte.
  EXPECT_EQ(Run("print('[' + doc.GetItemTextValue('Body') + ']')"),
            std::string("[one\0two]\n", 10));
  EXPECT_EQ(Run("print('[' + doc.GetItemTextValue('Tags') + ']')"), "[]\n");  // a list fails
  EXPECT_EQ(Run("print(doc.HasItem('Body') + ',' + doc.HasItem('None'))"), "true,false\n");
}

TEST_F(NotesDocumentTest, WritesValuesByKind) {
  EXPECT_EQ(Run("doc.ReplaceItemValue('T', 'a\\r\\nb\\rc'); doc.ReplaceItemValue('N', -5);"
                "doc.ReplaceItemValue('L', ['x', 'y']); print(doc.GetItemValue('L').join())"),
            "x,y\n");
  // Numbers must be whole, and true and null have no item type to go to.
  for (const char* bad : {"1.5", "true", "null"}) {
    EXPECT_TRUE(Fails(std::string("doc.ReplaceItemValue('X', ") + bad + ")", "Invalid data type"))
        << bad;
  }
  EXPECT_TRUE(Fails("doc.ReplaceItemValue('X', [])", "Empty array"));
  // Longer than the library's 16-bit lengths hold: refused, not cut.
  EXPECT_TRUE(Fails("var s = 'x'; while (s.length < 40000) s = s + s; doc.Long = s", "status 3"));
  // The first script never saved, so the values are written again with Save: the checks below read
  // the note kept in the database.
  EXPECT_EQ(Run("doc.ReplaceItemValue('T', 'a\\r\\nb\\rc'); doc.N = -5; doc.Save(); print('ok')"),
            "ok\n");
  const auto& items = fakenotes::Get().databases["d.nsf"].notes[7].items;
  auto item = [&](const char* name) {
    for (const auto& i : items) {
      if (i.name == name) return i;
    }
    // A missing item gives an empty one, so the comparison fails instead of the test crashing.
    return fakenotes::Item{};
  };
  // CR LF and a lone CR each become one zero byte, so the text is 5 bytes long.
  EXPECT_EQ(item("T").value, fakenotes::TextItem("T", std::string("a\0b\0c", 5)).value);
  EXPECT_EQ(item("N").value, fakenotes::NumberItem("N", -5).value);
  // Entries count from 0, so 'p' is added and 'q' refused. The list is written entry by entry with
  // no undoing, which the second script shows by reading the item after the caught error.
  fakenotes::Get().fail_list_entry = 1;
  EXPECT_TRUE(Fails("doc.ReplaceItemValue('L2', ['p', 'q']); ", "List refused"));
  EXPECT_EQ(Run("try { doc.L2 = ['p', 'q']; } catch (e) {} print(doc.GetItemValue('L2').join())"),
            "p\n");  // the first entry stays
}

TEST_F(NotesDocumentTest, WritesDatesThroughTheTimeRecord) {
  EXPECT_EQ(Run("doc.ReplaceItemValue('D', TestDate(2024, 5, 6));"
                "doc.ReplaceItemValue('E', TestDate(2024, 5, 6, 7, 8, 9)); print('ok')"),
            "ok\n");
  const auto& texts = fakenotes::Get().time_texts;
  // One conversion for each date; asserted first because the next line indexes the second text.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "2024-05-06 07:08:09");
  const std::string& intl = fakenotes::Get().intl;
  EXPECT_EQ(intl[0], '\x80');
  EXPECT_EQ(intl[3], static_cast<char>(140));
  // The separators, each ended by a zero byte, must be those used in the text, "-" for the date
  // and ":" for the time. Otherwise the library could not read 2024-05-06 07:08:09 the same way on
  // every machine.
  EXPECT_EQ(intl.substr(33, 2), std::string("-\0", 2));
  EXPECT_EQ(intl.substr(38, 2), std::string(":\0", 2));
  EXPECT_EQ(fakenotes::Get().format, std::string("\0\0\0\2", 4));
  fakenotes::Get().refused_time_text = "2024-05-06 07:08:09";
  EXPECT_TRUE(
      Fails("doc.ReplaceItemValue('E', TestDate(2024, 5, 6, 7, 8, 9))", "ConvertTextToTIMEDATE"));
}

TEST_F(NotesDocumentTest, HtmlWholeAndStreamed) {
  fakenotes::Get().html["Body"] = std::string("<p>a\0b</p>", 10);
  // A zero byte inside the HTML comes out as a space.
  EXPECT_EQ(Run("print(doc.GetItemHtmlValue('Body'))"), "<p>a b</p>\n");
  fakenotes::Get().html_status = 9;
  EXPECT_TRUE(Fails("doc.GetItemHtmlValue('Body')", "status 3"));
  EXPECT_TRUE(Fails("doc.ReadItemHtmlValue('Body', 'no stream')", "status 3"));
  // Converters still alive: a failed conversion has to destroy its own too.
  EXPECT_EQ(fakenotes::Get().converters, 0);
}

// Takes what is written, refusing a write once told to.
class SinkStream : public TFile {
 public:
  std::string data;
  int writes = 0;
  int fail_at = -1;
  int ReadRaw(void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 7;
  }
  int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    // The write is counted before it is refused, so fail_at 3 leaves writes at 4. With -1 nothing
    // matches, as the count starts at 0.
    if (writes++ == fail_at) {
      *count = 0;
      return 6;
    }
    data.append(static_cast<const char*>(bytes), n);
    *count = n;
    return 0;
  }
};

TEST_F(NotesDocumentTest, StreamsLargeHtmlInPieces) {
  // 10 MiB in pieces of 32768 bytes makes the 320 writes expected below.
  fakenotes::Get().html_generated = 10 << 20;
  for (int fail_at : {-1, 3}) {
    auto* sink = new SinkStream();
    sink->fail_at = fail_at;
    ASSERT_EQ(BindGlobalFunction(
                  "TestSink", CodeAccessClass::kApplication,
                  [](uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
                    result->SetObject(current_sink);
                    // The script's value gets its own reference; the loop keeps one to read the
                    // sink after the script has ended.
                    current_sink->AddRef();
                    return 0;
                  }),
              0);
    current_sink = sink;
    const std::string out = Run("doc.ReadItemHtmlValue('Big', TestSink()); print('ok')");
    if (fail_at < 0) {
      EXPECT_EQ(out, "ok\n");
      EXPECT_EQ(sink->data.size(), 10u << 20);
      EXPECT_EQ(sink->writes, 320);
    } else {
      EXPECT_NE(out.find("status 6"), std::string::npos) << out;
      // The fourth write is refused and must be the last, and its status 6 reaches the script
      // unchanged.
      EXPECT_EQ(sink->writes, 4);
    }
    EXPECT_EQ(fakenotes::Get().largest_html_buffer, 32768u);
    EXPECT_EQ(fakenotes::Get().converters, 0);
    // Dropped only here, after the sink's data and count have been checked.
    sink->Release();
  }
}

TEST_F(NotesDocumentTest, EndToEnd) {
  // Uses the harness directly, since it starts from a new document and not note 7. The UNID is
  // read after Save and goes through its text form and back to find the note. A date without a
  // time comes back without one.
  const std::string out = harness_.Run(
      "var db = NotesSession().GetDatabase('', 'd.nsf'); var doc = db.CreateDocument();"
      "doc.Subject = 'Hello\\r\\nworld'; doc.Count = 42; doc.Tags = ['x', 'y'];"
      "doc.When = TestDate(2024, 1, 2); doc.Save(); var id = doc.UniversalID;"
      "var again = db.GetDocumentByUNID(id);"
      "print(again.GetItemStrValue('Subject')); print(again.GetItemIntValue('Count'));"
      "print(again.GetItemValue('Tags').join('|')); print(again.GetItemDateStrValue('When'))");
  EXPECT_EQ(out, "Hello\nworld\n42\nx|y\n2024-01-02\n");
}

}  // namespace
