// Date values: the time modes, script and XML texts, calendar checks and
// zones, under a fixed TZ.
#include "elements/xm_date.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "elements/element_settings.h"
#include "elements_fixture.h"
#include "support/command_peer.h"
#include "support/fake_ui_texts.h"
#include "support/scoped_time_zone.h"
#include "util/xml_writer.h"

namespace {

// Sets date fields from script values and XML texts and compares the stored date or its written
// text. Date() adds a field to the form and builds a new document around it, so a field from an
// earlier call belongs to a document already let go and must not be used again. The time zone is
// fixed for each test because several expected texts depend on the local offset. Tests switch
// process-wide settings, which TearDown puts back so that they do not reach the next test.
class XmDateTest : public ElementsTest {
 protected:
  void TearDown() override {
    XmlLegacyTimeZone = false;
    ForceLocalDate = false;
    SetProcessCodePage(65001);
    ElementsTest::TearDown();
  }
  // A date field with the time mode, in a fresh document.
  XmDate* Date(int32_t time_mode = kTimeUnspecified) {
    // The counter gives every field its own name, so the lookup at the end finds the new one. The
    // field must be in the form before the document is instantiated.
    XmFormElem* f = form.Add(top_form, 4, ("d" + std::to_string(count_++)).c_str());
    f->settings.date.timeMode = time_mode;
    doc = Ref<FakeDoc>::Adopt(new FakeDoc(form.root()));
    EXPECT_EQ(doc->AppendChild(Instantiate(top_form, doc.get(), 1)), 0);
    events.clear();
    return static_cast<XmDate*>(doc->TopElem()->FindChildByName(f->name));
  }
  static std::string Written(XmElem* e, bool storage_dates = false) {
    BmBlock block;
    XmlWriteOptions options;
    options.StorageDates = storage_dates ? 1 : 0;
    e->WriteValueText(&block, options);
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  static BmVariant DateValue(DateTime d) {
    BmVariant v;
    v.SetDate(d);
    return v;
  }

  ScopedTimeZone tz{"Asia/Yekaterinburg"};  // +05:00 all year
  TestForm form;
  // The initializer uses form, so form has to be declared above it. The same holds for texts_ and
  // ui_ below.
  XmFormElem* top_form = form.Add(nullptr, 6, "top");
  Ref<FakeDoc> doc;
  int count_ = 0;
  FakeUiTexts texts_{{{"errors.invalid_date_format", "Bad date"}}};
  ScopedUiTexts ui_{&texts_};
};

// An open field writes a bare day as it is and adds a zero time only for StorageDates. The mode
// with time fills in 00:00:00 on assignment, and the mode without time drops the 14:30. Null
// clears the field and is written as empty text.
TEST_F(XmDateTest, TimeModes) {
  const DateTime day = DateTime::Make(2024, 3, 5);
  const DateTime afternoon = DateTime::Make(2024, 3, 5, 14, 30);
  XmDate* open = Date(kTimeUnspecified);
  ASSERT_EQ(open->SetValue(DateValue(day)), 0);
  EXPECT_EQ(Written(open), "2024-03-05");
  EXPECT_EQ(Written(open, true), "2024-03-05T00:00:00");
  XmDate* with_time = Date(kTimeWithTime);
  ASSERT_EQ(with_time->SetValue(DateValue(day)), 0);
  EXPECT_EQ(with_time->Value.hour, 0);
  EXPECT_EQ(Written(with_time), "2024-03-05T00:00:00");
  XmDate* date_only = Date(kTimeWithoutTime);
  ASSERT_EQ(date_only->SetValue(DateValue(afternoon)), 0);
  EXPECT_FALSE(date_only->Value.HasTime());
  EXPECT_EQ(Written(date_only), "2024-03-05");
  ASSERT_EQ(date_only->SetValue(NullValue()), 0);
  EXPECT_EQ(Written(date_only), "");
  BmVariant v;
  ASSERT_EQ(date_only->GetValue(&v), 0);
  EXPECT_EQ(v.kind, kKindNull);
}

// Status 14 means the text has the shape of a date but names an impossible day, month or hour, or
// a year out of range. Status 8, with the message from the UI texts, means it was not recognized
// as a date.
TEST_F(XmDateTest, ScriptTexts) {
  XmDate* d = Date();
  const struct {
    const char* text;
    int status;
    const char* written;
  } cases[] = {{"05,03,2024", 0, "2024-03-05"},
               {"05.03.2024 14:30", 0, "2024-03-05T14:30:00"},
               {"2024-03-05T10:15:00+02:00", 0, "2024-03-05T10:15:00+02:00"},
               {"30.02.2024", 14, ""},
               {"31.04.2023", 14, ""},
               {"1500-01-01", 14, ""},
               {"yesterday", 8, ""},
               {"05.03.2024 25:00", 14, ""},
               {"10000-01-01", 14, ""},
               {"05.13.2024", 14, ""},
               {"1.2", 8, ""},
               {"next week", 8, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the field first means the empty text expected after a failure also proves that
    // nothing was stored.
    ASSERT_EQ(d->SetValue(NullValue()), 0);
    EXPECT_EQ(d->SetValue(StrValue(c.text)), c.status);
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Bad date");
    }
    EXPECT_EQ(Written(d), c.written);
  }
  EXPECT_EQ(d->SetValue(IntValue(5)), 3);
  EXPECT_EQ(d->Modified, 1);
}

// In Windows-1251 the byte FE is a Cyrillic letter. Between digits it has to work as a separator,
// yet inside the month name it must stay a letter, as in E8 FE ED for June.
TEST_F(XmDateTest, Windows1251SeparatorsAndMonthNames) {
  XmDate* d = Date();
  SetProcessCodePage(1251);
  // The literal is split because a hex escape takes in every hex digit that follows, so the digits
  // of the month would become part of it.
  ASSERT_EQ(d->SetValue(StrValue("05\xFE"
                                 "03\xFE"
                                 "2024")),
            0);
  EXPECT_EQ(Written(d), "2024-03-05");
  std::string june = RunCommand("printf '%s' " + ShellQuote("05 \u0438\u044e\u043d 2024") +
                                " | iconv -f utf-8 -t windows-1251");
  ASSERT_EQ(june, "05 \xE8\xFE\xED 2024");
  ASSERT_EQ(d->SetValue(StrValue(june.c_str())), 0);
  EXPECT_EQ(Written(d), "2024-06-05");
}

// XML accepts only its own form, so the day-first text that script may use gives 13 here and
// stores nothing. An empty text is no error and clears the field.
TEST_F(XmDateTest, XmlTexts) {
  XmDate* d = Date();
  EXPECT_EQ(d->SetValueFromText(BmStr::FromText("05.03.2024")), 13);
  EXPECT_FALSE(d->HasValue());
  ASSERT_EQ(d->SetValueFromText(BmStr::FromText("2024-03-05T14:30:00+03:00")), 0);
  EXPECT_EQ(Written(d), "2024-03-05T14:30:00+03:00");
  ASSERT_EQ(d->SetValueFromText(BmStr()), 0);
  EXPECT_FALSE(d->HasValue());
}

TEST_F(XmDateTest, LegacyZoneStoresLocalAndWritesZero) {
  XmlLegacyTimeZone = true;
  XmDate* d = Date();
  // The text's offset equals the local one, so the clock time stays 10:00. The value is marked as
  // local, yet it is written with +00:00.
  ASSERT_EQ(d->SetValueFromText(BmStr::FromText("2024-03-05T10:00:00+05:00")), 0);
  EXPECT_EQ(d->Value.Zone(), DateTime::kLocalZone);
  EXPECT_EQ(Written(d), "2024-03-05T10:00:00+00:00");
  ASSERT_EQ(d->SetValue(DateValue(DateTime::Make(2024, 3, 6))), 0);
  // Only the first 19 characters, the date and the clock time, are compared here.
  EXPECT_EQ(Written(d).substr(0, 19), "2024-03-06T00:00:00");
}

// A plain field moves 10:00 at +00:00 to 15:00 at +05:00. An abstract time keeps clock and offset.
// A local time keeps the clock and drops the offset, so 10:00+02:00 stays 10:00 and does not
// become 13:00.
TEST_F(XmDateTest, ForceLocalDateShiftsUnlessAbstractOrLocal) {
  ForceLocalDate = true;
  XmDate* shifted = Date();
  ASSERT_EQ(shifted->SetValueFromText(BmStr::FromText("2024-03-05T10:00:00+00:00")), 0);
  EXPECT_EQ(Written(shifted), "2024-03-05T15:00:00+05:00");
  XmDate* abstract = Date();
  abstract->FormElem->settings.date.abstractTime = true;
  ASSERT_EQ(abstract->SetValueFromText(BmStr::FromText("2024-03-05T10:00:00+00:00")), 0);
  EXPECT_EQ(Written(abstract), "2024-03-05T10:00:00+00:00");
  XmDate* local = Date();
  local->FormElem->settings.date.localTime = true;
  ASSERT_EQ(local->SetValueFromText(BmStr::FromText("2024-03-05T10:00:00+02:00")), 0);
  EXPECT_EQ(Written(local), "2024-03-05T10:00:00");
  ASSERT_EQ(local->SetValue(DateValue(DateTime::Make(2024, 3, 5, 9, 0, 0, 3))), 0);
  EXPECT_EQ(Written(local), "2024-03-05T09:00:00");
}

TEST_F(XmDateTest, SameMomentNotifiesNobody) {
  XmDate* d = Date();
  ASSERT_EQ(d->SetValue(DateValue(DateTime::Make(2024, 3, 5, 14, 30, 0))), 0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"update skip=" + Text(d->Name()) + " start=top", "change"}));
  events.clear();
  // Missing seconds count as zero, so this equals the stored 14:30:00. No event may follow, and
  // Modified, cleared just below, must stay 0.
  DateTime no_seconds = DateTime::Make(2024, 3, 5, 14, 30);
  no_seconds.second = DateTime::kNoTime;
  d->Modified = 0;
  ASSERT_EQ(d->SetDate(no_seconds), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(d->Modified, 0);
  ASSERT_EQ(d->SetDate(DateTime::Make(2024, 3, 5, 14, 30, 0, 2)), 0);
  EXPECT_EQ(events.size(), 2u);  // another zone is another moment
  // A read-only field refuses even null with 8 and is not marked as modified.
  d->SetReadOnly(true);
  d->Modified = 0;
  EXPECT_EQ(d->SetValue(NullValue()), 8);
  EXPECT_EQ(d->Modified, 0);
}

}  // namespace
