// Query result records and the keys of QueryCatalogByKeys.
#include "clientapi/catalog_key_query.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/status_code.h"
#include "clientapi_fixture.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "web/kv_trans.h"

namespace {

// Builds a small form, fills an array with records and checks how WriteQueryResultElem writes
// them: how the form is named, how refused records are masked and how a limited result is
// continued. AddItem and AddElem fill records_, and Write runs the query writer and returns its
// bytes as text. Read access is decided by a script rule inside the form, which comes into play
// once the transaction has a user. A separate test covers the reading of query literals.
std::string FormXml() {
  // The rule throws this status text for a 'hid' record and some other text for a 'bad' one, so
  // the tests can tell a refusal from a rule that breaks.
  const BmStr cancelled = GetStatusText(kStatusCancelled);
  return "<QARSO-FORM><cat><item MULTIPLE=\"1\"><id TYPE=\"integer\"/>"
         "<name TYPE=\"string\"/><secret TYPE=\"string\"/>"
         "<title TYPE=\"string\" ALL-ACCESS=\"1\"/>"
         "<METHOD NAME=\"OnCheckReadAccess\" EXPR=\"if (secret == 'hid') throw '" +
         std::string(cancelled.Text()) +
         "'; if (secret == 'bad') throw 'rule broke';\"/>"
         "</item><other><id TYPE=\"integer\"/></other></cat></QARSO-FORM>";
}

class CatalogKeyQueryTest : public ClientApiTest {
 protected:
  void SetUp() override {
    ClientApiTest::SetUp();
    form_ = WriteForm("cat.xmd", FormXml());
    ASSERT_NE(form_, nullptr) << LastError();
    item_ = FindFormElemByPath(form_, "cat.item");
    other_ = FindFormElemByPath(form_, "cat.other");
    ASSERT_NE(item_, nullptr);
    // New hands over a reference, and Adopt takes it without adding another. trans_ is a raw
    // pointer, so TearDown releases it by hand.
    records_ = Ref<JsArray>::Adopt(JsArray::New());
    trans_ = new KvTrans();
  }
  void TearDown() override {
    // The user is null unless a test has set one. Its reference is given back and the pointer
    // cleared before the transaction goes, and the records are dropped while the base fixture is
    // still up.
    if (trans_->authObject != nullptr) trans_->authObject->Release();
    trans_->authObject = nullptr;
    trans_->Release();
    records_ = Ref<JsArray>();
    ClientApiTest::TearDown();
  }

  // The title is "Dr" in all records, so a test can look for it in a masked one. A failed ASSERT
  // leaves just this helper, not the test that called it.
  void AddItem(int64_t id, const char* name, const char* secret = "") {
    Ref<XmElem> elem = Ref<XmElem>::Adopt(Instantiate(item_, nullptr, 0));
    ASSERT_EQ(elem->FindChildByName(AtomOf("id"))->SetValue(IntValue(id)), 0);
    ASSERT_EQ(elem->FindChildByName(AtomOf("name"))->SetValue(StrValue(name)), 0);
    ASSERT_EQ(elem->FindChildByName(AtomOf("secret"))->SetValue(StrValue(secret)), 0);
    ASSERT_EQ(elem->FindChildByName(AtomOf("title"))->SetValue(StrValue("Dr")), 0);
    ASSERT_EQ(records_->AppendCopy(ObjectValue(elem.get())), 0);
  }
  // Takes over the caller's reference: the array holds the element after AppendCopy, so the one
  // passed in is released here. The caller must not use the pointer afterwards.
  void AddElem(XmElem* elem) {
    ASSERT_EQ(records_->AppendCopy(ObjectValue(elem)), 0);
    elem->Release();
  }
  // A maximum of 0 means no limit. Failures are reported with EXPECT because ASSERT needs a
  // function that returns void. The text is built from the block's size and does not count on a
  // terminating zero.
  std::string Write(uint64_t start = 0, uint64_t maximum = 0, uint64_t* position = nullptr,
                    bool* end = nullptr) {
    Ref<BmBlock> block = Ref<BmBlock>::Adopt(new BmBlock);
    uint64_t at = 0;
    bool ended = false;
    EXPECT_EQ(
        WriteQueryResultElem(trans_, records_.get(), block.get(), start, maximum, &at, &ended), 0)
        << LastError();
    if (position != nullptr) *position = at;
    if (end != nullptr) *end = ended;
    return std::string(reinterpret_cast<char*>(block->data), block->size);
  }
  // The leading space and the order of the attributes belong to the expectation, since the tests
  // look for the opening tag as one piece.
  std::string FormAttrs(const char* path) const {
    return " QARSO-FORM=\"" + std::string(FileUrl("cat.xmd").ToText().Text()) +
           "\" QARSO-FORM-ELEM=\"" + path + "\"";
  }

  XmForm* form_ = nullptr;
  XmFormElem* item_ = nullptr;
  XmFormElem* other_ = nullptr;
  Ref<JsArray> records_;
  KvTrans* trans_ = nullptr;
};

TEST_F(CatalogKeyQueryTest, RecordsNameTheirFormOncePerRun) {
  // The order of the records is the point here. Bob follows Ann with the same form element and
  // gets the short mark, the dynamic note breaks the run so that Cy names the form again, and the
  // element of cat.other names its own path. The plain string goes out as bare text.
  AddItem(1, "Ann");
  AddItem(2, "Bob");
  AddElem(NewDynamicElem(nullptr, AtomOf("note"), 0));
  AddItem(3, "Cy");
  AddElem(Instantiate(other_, nullptr, 0));
  ASSERT_EQ(records_->AppendCopy(StrValue("plain")), 0);
  bool end = false;
  uint64_t position = 0;
  const std::string out = Write(0, 0, &position, &end);
  const std::string first = "<item" + FormAttrs("cat.item") + "><id>1</id>";
  EXPECT_EQ(out.rfind(first, 0), 0u) << out;
  EXPECT_NE(out.find("<item QARSO-PREV-FORM-ELEM=\"1\"><id>2</id>"), std::string::npos) << out;
  EXPECT_NE(out.find("</item>\r\n<note"), std::string::npos) << out;
  // After the dynamic element the form is named again.
  EXPECT_NE(out.find("<item" + FormAttrs("cat.item") + "><id>3</id>"), std::string::npos) << out;
  EXPECT_NE(out.find("<other" + FormAttrs("cat.other") + ">"), std::string::npos) << out;
  // Seven characters are the five of "plain" and the closing line break of two.
  EXPECT_EQ(out.substr(out.size() - 7), "plain\r\n");
  EXPECT_TRUE(end);
  // The position counts records and not written items of one kind, so the note and the string are
  // included in the 6.
  EXPECT_EQ(position, 6u);
}

TEST_F(CatalogKeyQueryTest, RefusedRecordsAreMasked) {
  AddItem(1, "Ann", "hid");
  AddItem(2, "Bob", "bad");
  AddItem(3, "Cy", "open");
  // Without a user every record is whole.
  std::string whole = Write();
  EXPECT_NE(whole.find("<name>Ann</name>"), std::string::npos) << whole;
  // Setting a user is what turns the read rule on, and an empty element is enough for it. TearDown
  // releases it.
  trans_->authObject = Instantiate(other_, nullptr, 0);
  std::string out = Write();
  EXPECT_EQ(out.find("Ann"), std::string::npos) << out;
  EXPECT_EQ(out.find("hid"), std::string::npos) << out;
  EXPECT_NE(out.find("<id>1</id>"), std::string::npos) << out;
  // Masked values are replaced by x characters and not left out. The id remains readable, and so
  // does the title, which the form marks with ALL-ACCESS.
  EXPECT_NE(out.find("xxxx"), std::string::npos) << out;
  EXPECT_NE(out.find("<title>Dr</title>"), std::string::npos) << out;
  // A rule that fails otherwise masks too.
  EXPECT_EQ(out.find("Bob"), std::string::npos) << out;
  EXPECT_NE(out.find("<name>Cy</name>"), std::string::npos) << out;
}

TEST_F(CatalogKeyQueryTest, MaximumLeavesThePositionToGoOn) {
  // The ids equal the record positions, 0 to 24. A maximum of 10 therefore writes ids 0 to 9 and
  // leaves position 10, the first record not yet written.
  for (int i = 0; i < 25; ++i) AddItem(i, "n");
  uint64_t position = 0;
  bool end = true;
  std::string out = Write(0, 10, &position, &end);
  EXPECT_FALSE(end);
  EXPECT_EQ(position, 10u);
  EXPECT_NE(out.find("<id>9</id>"), std::string::npos);
  EXPECT_EQ(out.find("<id>10</id>"), std::string::npos);
  out = Write(position, 0, &position, &end);
  EXPECT_TRUE(end);
  // A continued result starts a run of its own, so its first record names the form in full even
  // though the record before it had the same one.
  EXPECT_EQ(out.rfind("<item" + FormAttrs("cat.item") + "><id>10</id>", 0), 0u) << out;
}

TEST(ReadQueryLiteralTest, LeastFormReadsLiteralsAndOtherExpressions) {
  // An expression such as 1+1 or $x is no error: the status is 0 and literal stays false. An open
  // quote or empty text gives status 8. Spaces around a number are skipped, and a doubled quote
  // inside a string is kept as two characters.
  struct Case {
    const char* text;
    int status;
    bool literal;
    const char* value;
  } cases[] = {
      {"'a'", 0, true, "a"},   {"\"it''s\"", 0, true, "it''s"},
      {"12", 0, true, "12"},   {" 1.5 ", 0, true, "1.5"},
      {"1+1", 0, false, ""},   {"$x", 0, false, ""},
      {"'open", 8, false, ""}, {"", 8, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool literal = false;
    BmVariant value;
    EXPECT_EQ(ReadQueryLiteral(BmStr::FromText(c.text), &literal, &value), c.status);
    EXPECT_EQ(literal, c.literal);
    // The value is compared for literals alone, since the other cases say nothing about it.
    if (c.literal) {
      EXPECT_STREQ(value.ToStr().Text(), c.value);
    }
  }
}

}  // namespace
