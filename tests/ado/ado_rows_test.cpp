// Rows read back into record elements, and the result sequence over an
// open recordset of the recording ADO model. Forms go through the real
// form reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ado/xm_sql_seq.h"
#include "ado/xm_sql_storage_provider.h"
#include "ado_test_support.h"
#include "base/bm_error_info.h"
#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "elements/elem_fields.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_test_support.h"
#include "forms/xm_form.h"
#include "script/js_ole_object.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "util/xml_writer.h"

namespace {

// Covers two layers: AdoRsExtractRecord, which fills an element from the current row, and
// XmSqlSeq, which does so row by row over an open recordset. Extraction tests set script values on
// a RowObject or open a scripted recordset, then fill the element made by Record(). Sequence tests
// script their answers first, then call Seq(), and pass each position they get back into the next
// GetNext. The hook that captures log file lines is shared by the whole process, so SetUp installs
// it and TearDown puts the old one back.
constexpr char kRecordForm[] = R"(<QARSO-FORM><rec>
  <id TYPE="integer"/>
  <name TYPE="string"/>
  <seen TYPE="date"/>
  <plain TYPE="date" ABSTRACT-TIME="1"/>
  <tag TYPE="string" MULTIPLE="1"/>
  <num TYPE="integer" MULTIPLE="1"/>
  <address><city TYPE="string"/></address>
  <scratch TYPE="string" TEMP="1"/>
</rec></QARSO-FORM>)";

// A recordset standing on one row whose values are script values: "Fields"
// answers the value itself, so dates without zone reach the reader as the
// server would send them.
class RowObject : public BmObject {
 public:
  // A name missing from this map is an error, not a null value, so a test needs an entry for each
  // column that is read.
  std::map<std::string, BmVariant> values;
  // The names asked for, in order, noted before the lookup so that failed reads count too.
  std::vector<std::string> read;

  // Answers only Fields with exactly one argument; any other call gets kStatusNoMember.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    if (atom != Atom("Fields") || args->count != 1) return kStatusNoMember;
    std::string name = Std((*args)[0]->ToStr());
    read.push_back(name);
    auto it = values.find(name);
    if (it == values.end()) return RaiseError("Item cannot be found in the collection");
    *result = it->second;
    return 0;
  }
};

// The hook is a plain function pointer and cannot carry a fixture, so the lines live in a static.
// They outlast a test, which is why SetUp clears them.
std::vector<std::string>& AppendedLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CaptureAppend(const char*, const char* bytes) { AppendedLines().push_back(bytes); }

class AdoRowsTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    form_ = Ref<XmForm>::Adopt(XmForm::New());
    ASSERT_EQ(form_->LoadText(BmStr::FromText(kRecordForm), BmUrl()), 0) << LastError();
    // Kept so that TearDown can restore it.
    saved_append_ = GetRuntimeHooks().append_log_file;
    GetRuntimeHooks().append_log_file = &CaptureAppend;
    AppendedLines().clear();
    row_ = Ref<RowObject>::Adopt(new RowObject());
    // These are the form's fields without scratch. As that one is TEMP, an attempt to read it
    // would show up as an error.
    for (const char* name : {"id", "name", "seen", "plain", "tag", "num", "address"}) {
      row_->values[name].SetNull();
    }
  }
  // Everything taken from the recording model must be given back before AllReleased() is asked, so
  // the connection goes first. Sequences have already ended with the test body.
  void TearDown() override {
    GetRuntimeHooks().append_log_file = saved_append_;
    row_.Reset();
    if (connection_ != nullptr) connection_->Release();
    EXPECT_TRUE(ado_.AllReleased());
    FormsTest::TearDown();
  }
  // An empty filter makes all fields of the form; otherwise only the named ones exist in the
  // element. A row has to be extracted with the same filter.
  Ref<XmElem> Record(const TArray<uint64_t>& filter = TArray<uint64_t>()) {
    XmElem* record = nullptr;
    EXPECT_EQ(CreateFieldsElem(form_->topElem, filter, &record), 0) << LastError();
    return Ref<XmElem>::Adopt(record);
  }
  static std::string Xml(XmElem* record) {
    BmBlock xml;
    XmlWriteOptions options;
    XmlPrefixCollector prefixes;
    record->WriteXml(&xml, nullptr, options, &prefixes);
    return std::string(reinterpret_cast<char*>(xml.data), xml.size);
  }
  // "(none)" stands for a missing child or a failed read and "(null)" for a null value, so a
  // failing comparison tells them apart from an empty string.
  static std::string ValueOf(XmElem* record, const char* name) {
    XmElem* child = record->FindChildByName(Atom(name));
    BmVariant value;
    if (child == nullptr || child->GetValue(&value) != 0) return "(none)";
    return value.kind == kKindNull ? "(null)" : Std(value.ToStr());
  }
  // The sequence of the scripted rows of sql.
  XmSqlSeq* Seq(const char* sql, const char* count_sql, const TArray<uint64_t>& filter) {
    // Opened at first use and kept until TearDown, so several sequences in one test share one
    // connection.
    if (connection_ == nullptr) {
      EXPECT_EQ(provider_.OpenAdoConnection(&connection_), 0);
    }
    JsOleObject* rows = nullptr;
    // The recordset is not released here because the sequence takes it over. The caller in turn
    // adopts the sequence that is returned.
    EXPECT_EQ(XmSqlStorageProvider::OpenRecordset(connection_, Str(sql), &rows), 0);
    XmSqlSeq* seq = nullptr;
    EXPECT_EQ(
        XmSqlSeq::New(&provider_, form_->topElem, rows, Str(sql), Str(count_sql), filter, &seq), 0);
    return seq;
  }
  // Row i has the number i and the text "n" followed by i, so a count of 3 gives 1:n1, 2:n2 and
  // 3:n3.
  void AnswerPeople(const char* sql, int count) {
    FakeAdoRows rows;
    rows.columns = {"id", "name"};
    for (int i = 1; i <= count; ++i) {
      VARIANT id;
      VariantInit(&id);
      id.vt = VT_I4;
      id.lVal = i;
      rows.rows.push_back({id, FakeAdoBstr("n" + std::to_string(i))});
    }
    ado_.Answer(sql, std::move(rows));
  }
  size_t Opens(const std::string& sql) const {
    size_t n = 0;
    // Adds each comparison as 0 or 1; only exactly equal texts count.
    for (const auto& run : ado_.statements) n += run.text == sql;
    return n;
  }

  // Declared first and so destroyed last, after the provider and the references that work on it.
  FakeAdo ado_;
  // No database is attached; the tests here need only connections and recordsets from it.
  XmSqlStorageProvider provider_{nullptr, kSqlDialectMsSql};
  JsOleObject* connection_ = nullptr;
  Ref<XmForm> form_;
  Ref<RowObject> row_;
  void (*saved_append_)(const char*, const char*) = nullptr;
};

// The same value goes into both fields, so the different results can come only from ABSTRACT-TIME
// in the form.
TEST_F(AdoRowsTest, DatesWithoutZoneGetTheServersZoneUnlessAbstract) {
  ScopedTimeZone zone("Europe/Helsinki");
  DateTime no_zone = DateTime::Make(2024, 1, 15, 10, 30, 0, DateTime::kLocalZone);
  row_->values["seen"].SetDate(no_zone);
  row_->values["plain"].SetDate(no_zone);
  Ref<XmElem> record = Record();
  ASSERT_OK(AdoRsExtractRecord(row_.get(), TArray<uint64_t>(), record.get()));
  BmVariant seen;
  BmVariant plain;
  ASSERT_OK(record->FindChildByName(Atom("seen"))->GetValue(&seen));
  ASSERT_OK(record->FindChildByName(Atom("plain"))->GetValue(&plain));
  // The zone is attached without converting the time: 10:30 without a zone becomes 10:30 in zone
  // 2, as the unchanged hour below confirms. Helsinki is at 2 because the date is in January.
  EXPECT_EQ(seen.date.Zone(), GetLocalTimeZoneHours());
  EXPECT_EQ(GetLocalTimeZoneHours(), 2);
  EXPECT_EQ(plain.date.Zone(), DateTime::kLocalZone);
  EXPECT_EQ(seen.date.hour, 10);
}

TEST_F(AdoRowsTest, ColumnsFillFieldsByTheirKind) {
  row_->values["id"].SetInteger(7);
  row_->values["name"].SetNull();
  // For a MULTIPLE string, text without tags is accepted as a single instance. The next test shows
  // that a MULTIPLE integer refuses it.
  row_->values["tag"].SetText("plain words");
  row_->values["num"].SetText("<num>1</num><num>2</num>");
  row_->values["address"].SetText("<address><city>Oslo</city></address>");
  Ref<XmElem> record = Record();
  BmVariant old;
  old.SetText("old");
  // Filled beforehand so that the NULL column has something to clear; otherwise an untouched field
  // would pass as well.
  ASSERT_OK(record->FindChildByName(Atom("name"))->SetValue(old));
  ScopedLogCapture logs;
  ASSERT_OK(AdoRsExtractRecord(row_.get(), TArray<uint64_t>(), record.get()));
  EXPECT_EQ(ValueOf(record.get(), "id"), "7");
  EXPECT_EQ(ValueOf(record.get(), "name"), "");  // a NULL column empties the string
  std::string xml = Xml(record.get());
  EXPECT_NE(xml.find("<tag>plain words</tag>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<num>1</num><num>2</num>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<city>Oslo</city>"), std::string::npos) << xml;
  // Methods and TEMP fields are never read.
  EXPECT_EQ(row_->read,
            (std::vector<std::string>{"id", "name", "seen", "plain", "tag", "num", "address"}));
  EXPECT_TRUE(logs.TextsOf("").empty());
}

// Text that should be XML and is not ends the row with 7, whereas a simple value the field refuses
// costs only that field.
TEST_F(AdoRowsTest, BadColumnTextsEndTheRowOrAreSkipped) {
  struct Case {
    const char* column;
    const char* text;
    int status;
    const char* log;
  } cases[] = {
      // Plain text in a MULTIPLE integer has no tag at all.
      {"num", "plain words", 7, "Unable to extract xml data from sql field: num"},
      {"address", "no xml here", 7, "Unable to extract data from sql field: address\tno xml here"},
      // A value the field refuses is logged and the row goes on.
      {"id", "not a number", 0, "Unable to set elem value from SQL field:id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // The cases share one row object, so the bad value of the previous case has to be cleared
    // along with the recorded reads.
    for (auto& [name, value] : row_->values) value.SetNull();
    row_->values[c.column].SetText(c.text);
    row_->read.clear();
    AppendedLines().clear();
    Ref<XmElem> record = Record();
    ScopedLogCapture logs;
    EXPECT_EQ(AdoRsExtractRecord(row_.get(), TArray<uint64_t>(), record.get()), c.status);
    std::vector<std::string> lines = logs.TextsOf("");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.log);
    if (std::string(c.column) == "address") {
      // The whole record follows in the log file, for mending by hand.
      ASSERT_EQ(AppendedLines().size(), 1u);
      // The line starts with the record's own tag, so it holds the record as XML and not just the
      // bad column.
      EXPECT_EQ(AppendedLines()[0].rfind("<rec", 0), 0u) << AppendedLines()[0];
    }
    if (c.status == 0) {
      // All seven columns were asked for, although id, the first of them, was refused.
      EXPECT_EQ(row_->read.size(), 7u);
    }
  }
}

// Checks the failure at three levels: the raw value, its text and the whole record. Each has to
// pass on the same status 8.
TEST_F(AdoRowsTest, AnUnreadableColumnFailsTheRow) {
  // The recording model's field whose value cannot be read: neither an
  // empty value nor a skipped field, but the read's failure.
  AnswerPeople("SELECT * FROM people", 1);
  ado_.unreadable = {"name"};
  JsOleObject* rows = nullptr;
  // No connection is passed in, and no sequence takes over the recordset, so the test releases it
  // itself further down.
  ASSERT_OK(XmSqlStorageProvider::OpenRecordset(nullptr, Str("SELECT * FROM people"), &rows));
  BmVariant value;
  EXPECT_EQ(AdoRsGetField(rows, Str("name"), &value), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Field value unavailable");
  BmStr text;
  EXPECT_EQ(AdoRsGetFieldText(rows, Str("name"), &text), 8);
  TArray<uint64_t> filter;
  // The scripted rows have just these two columns. Without the filter the other fields of the form
  // would be looked up as well.
  ASSERT_OK(filter.Append(Atom("id")));
  ASSERT_OK(filter.Append(Atom("name")));
  Ref<XmElem> record = Record(filter);
  EXPECT_EQ(AdoRsExtractRecord(rows, filter, record.get()), 8);
  rows->Release();
  filter.Free();
}

TEST_F(AdoRowsTest, ASequenceEnumeratesRowsAndRewinds) {
  AnswerPeople("SELECT people", 3);
  TArray<uint64_t> filter;
  ASSERT_OK(filter.Append(Atom("id")));
  ASSERT_OK(filter.Append(Atom("name")));
  // The model's list grows over the whole test, so the later count is taken as a difference from
  // here.
  size_t fields_before = ado_.fields_args.size();
  Ref<XmSqlSeq> seq = Ref<XmSqlSeq>::Adopt(Seq("SELECT people", "", filter));
  EXPECT_STREQ(seq->GetClassName().Text(), "XmSqlSeq");
  EXPECT_TRUE(seq->IsArray());
  BmObject* enumerator = nullptr;
  ASSERT_OK(seq->GetEnumerator(&enumerator));
  EXPECT_EQ(enumerator, seq.get());
  // The enumerator is the sequence itself with one more reference. It is given back here, while
  // seq keeps the sequence alive.
  enumerator->Release();
  // The second pass starts again at position 0 on the same open recordset, which is what makes the
  // sequence rewind.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<std::string> names;
    uint64_t position = 0;
    BmVariant item;
    uint64_t next = 0;
    while (seq->GetNext(position, &item, &next) == 0) {
      auto* record = static_cast<XmElem*>(item.object);
      names.push_back(ValueOf(record, "id") + ":" + ValueOf(record, "name"));
      // Only the filter's fields are made.
      EXPECT_EQ(record->FindChildByName(Atom("seen")), nullptr);
      // Each item carries a reference of its own, so it is released after its values have been
      // read.
      ReleaseValueObject(item);
      position = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1:n1", "2:n2", "3:n3"}));
  }
  // Two columns a row, two passes of three rows.
  EXPECT_EQ(ado_.fields_args.size() - fields_before, 12u);
  // One rewind for two passes: the first finds the recordset already on its first row.
  EXPECT_EQ(std::count(ado_.log.begin(), ado_.log.end(), "Recordset.MoveFirst"), 1);
  uint64_t size = 0;
  // No count statement was given, so the 3 is known from having walked to the end.
  ASSERT_OK(seq->GetSize(&size));
  EXPECT_EQ(size, 3u);

  // A pass that stops early and restarts also rewinds; Skip moves by Move.
  BmVariant item;
  uint64_t next = 0;
  // Reads row 1 and leaves next at 1. Skipping one row from there gives 2, the read at 2 returns
  // row 3, and the read at 0 goes back to row 1.
  ASSERT_OK(seq->GetNext(0, &item, &next));
  ReleaseValueObject(item);
  ASSERT_OK(seq->Skip(1, 1, &next));
  EXPECT_EQ(next, 2u);
  EXPECT_TRUE(ado_.Logged("Recordset.Move"));
  ASSERT_OK(seq->GetNext(next, &item, &next));
  EXPECT_EQ(ValueOf(static_cast<XmElem*>(item.object), "id"), "3");
  ReleaseValueObject(item);
  ASSERT_OK(seq->GetNext(0, &item, &next));
  EXPECT_EQ(ValueOf(static_cast<XmElem*>(item.object), "id"), "1");
  ReleaseValueObject(item);
  filter.Free();
}

TEST_F(AdoRowsTest, PositionsOnlyCountRowsAndSizesComeFromTheCount) {
  AnswerPeople("SELECT some", 2);
  FakeAdoRows count;
  count.columns = {"n"};
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  // Deliberately different from the two scripted rows, so that 42 can come only from the count
  // statement.
  n.lVal = 42;
  count.rows.push_back({n});
  ado_.Answer("SELECT count(*) some", std::move(count));
  TArray<uint64_t> filter;
  ASSERT_OK(filter.Append(Atom("id")));
  ASSERT_OK(filter.Append(Atom("name")));
  Ref<XmSqlSeq> seq = Ref<XmSqlSeq>::Adopt(Seq("SELECT some", "SELECT count(*) some", filter));
  BmVariant item;
  uint64_t next = 0;
  // The position is no index: 7 on a fresh sequence still returns the first row, and 8 is merely 7
  // plus 1. Since it is not 0, there is no rewind either.
  ASSERT_OK(seq->GetNext(7, &item, &next));
  EXPECT_EQ(next, 8u);
  EXPECT_EQ(ValueOf(static_cast<XmElem*>(item.object), "id"), "1");
  ReleaseValueObject(item);
  EXPECT_FALSE(ado_.Logged("Recordset.MoveFirst"));
  uint64_t size = 0;
  ASSERT_OK(seq->GetSize(&size));
  EXPECT_EQ(size, 42u);  // the count statement's answer, on a connection of its own
  EXPECT_EQ(Opens("SELECT count(*) some"), 1u);

  // No rows: 4, and the size without the count statement.
  Ref<XmSqlSeq> empty =
      Ref<XmSqlSeq>::Adopt(Seq("SELECT none", "SELECT count(*) none", TArray<uint64_t>()));
  EXPECT_EQ(empty->GetNext(0, &item, &next), 4);
  // The failed read has already shown that there are no rows, so the size is known without a
  // query.
  ASSERT_OK(empty->GetSize(&size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Opens("SELECT count(*) none"), 0u);
  // Neither known nor countable.
  Ref<XmSqlSeq> uncounted = Ref<XmSqlSeq>::Adopt(Seq("SELECT some", "", TArray<uint64_t>()));
  // The 3 is a status, not a size: no pass has reached the end, and there is no statement to count
  // with.
  EXPECT_EQ(uncounted->GetSize(&size), 3);

  // A filter naming a field the form lacks fails the row.
  TArray<uint64_t> bad;
  ASSERT_OK(bad.Append(Atom("nosuchfield")));
  Ref<XmSqlSeq> unknown = Ref<XmSqlSeq>::Adopt(Seq("SELECT some", "", bad));
  // Creating the sequence succeeds with the wrong name, as Seq() checks; the error appears when
  // the first record is made.
  EXPECT_EQ(unknown->GetNext(0, &item, &next), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No such field: nosuchfield");
  bad.Free();
  filter.Free();
}

}  // namespace
