/*
 * Checks the CV parser at three levels: scripts that create a ContentParser and print its results,
 * property calls on the native CpParser object, and a CvText whose fields are set by hand. Text
 * goes in through LoadPlainText, the passes fill the fields of the CvText, and CpParserRespXml
 * turns those fields into the response XML that most tests search. The hand-filled tests skip the
 * passes, so a failure there points at the XML writer or at the single method called. One test
 * changes the process-wide GlobalSettings and has to empty it again, because the XML depends on
 * it.
 */
#include "resume/cp_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "resume_mode.h"
#include "script/js_array.h"
#include "script/script_harness.h"
#include "script/script_value_util.h"
#include "support/variant_values.h"
#include "util/global_settings.h"

namespace {

// The answer for a CV in which nothing was found, compared as a whole, so the order of elements
// and each line break count. Two pairs share a line: birth_date with birth_year, and work_items
// with resume_rating. Optional elements such as gender_id, email2 and home_phone are absent rather
// than empty.
const char kEmptyXml[] =
    "<resume><lastname></lastname>\r\n<firstname></firstname>\r\n<middlename></middlename>\r\n"
    "<birth_date></birth_date><birth_year></birth_year>\r\n<location_id></location_id>\r\n"
    "<address></address>\r\n<phone></phone>\r\n<work_phone></work_phone>\r\n"
    "<mobile_phone></mobile_phone>\r\n<email></email>\r\n<salary></salary>\r\n"
    "<salary_currency_id></salary_currency_id>\r\n<exp_years></exp_years>\r\n"
    "<work_items></work_items><resume_rating>0</resume_rating>\r\n</resume>";

std::string Xml(const CvText& text) {
  const BmStr xml = CpParserRespXml(text);
  return std::string(xml.Text(), xml.length);
}

TEST(CpParserTest, ScriptsDriveTheParser) {
  ScriptHarness harness;
  // Parsing with no text loaded still succeeds and gives the empty answer; the extra line break
  // comes from print.
  EXPECT_EQ(std::string(kEmptyXml) + "\n",
            harness.Run("var p = ContentParser(); p.ParseResume(); print(p.RespXml)"));
  // A second ParseResume on the same object must start afresh. If results were added to the
  // earlier ones, the rating earned by the marker words would grow and the two strings would
  // differ.
  EXPECT_EQ(
      "true\n",
      harness.Run("var p = ContentParser(); p.LoadPlainText('Resume\\nEducation: x');"
                  "p.ParseResume(); var a = p.RespXml; p.ParseResume(); print(a == p.RespXml)"));
  // Two marker words give a rating of 2; the comma attached to the first does not hide it.
  EXPECT_NE(std::string::npos,
            harness
                .Run("var p = ContentParser(); p.LoadPlainText('Resume, CV'); p.ParseResume();"
                     "print(p.RespXml)")
                .find("<resume_rating>2</resume_rating>"));
  // ParsePersonName drops what ParseResume found before it: the address is no longer listed and
  // the rating is back to 0, although the loaded text still holds both.
  EXPECT_EQ(
      "0 true\n",
      harness.Run("var p = ContentParser(); p.LoadPlainText('Resume CV a@b.org');"
                  "p.ParseResume(); p.ParsePersonName();"
                  "print(p.Emails.length + ' ' + (p.RespXml.indexOf('<resume_rating>0<') > 0))"));
  // These methods need an argument; called without one, each ends the script with status 16.
  for (const char* call :
       {"LoadPlainText()", "LoadHtml()", "SetStartMark()", "RemoveEmailBySuffix()"}) {
    EXPECT_NE(std::string::npos,
              harness.Run(std::string("ContentParser().") + call).find("!! status 16"))
        << call;
  }
}

TEST(CpParserTest, MembersAnswerTheirStatuses) {
  Owned<CpParser> parser{CpParser::New()};
  BmVariant out;
  EXPECT_EQ(15, parser->GetProperty(AtomOf("NoSuchMember"), &out));
  // The string is converted to a number: "x" cannot be and gives status 3, while "1" is stored in
  // the parser's CvText as 1.
  EXPECT_EQ(3, parser->SetProperty(AtomOf("MultiCurrency"), StrValue("x")));
  EXPECT_EQ(0, parser->SetProperty(AtomOf("MultiCurrency"), StrValue("1")));
  EXPECT_EQ(1, parser->text.MultiCurrency);
  parser->text.Emails = {BmStr::FromText("a@x.org"), BmStr::FromText("b@x.org"),
                         BmStr::FromText("c@x.org")};
  HeldValue emails;
  ASSERT_EQ(0, parser->GetProperty(AtomOf("Emails"), &emails.value));
  ASSERT_TRUE(emails.value.IsObject());
  std::string all;
  // The cast is unchecked, so it relies on Emails answering with a JsArray; the assertion above
  // ends the test first if the value is no object at all.
  const auto* array = static_cast<JsArray*>(emails.value.object);
  BmVariant v;
  for (uint64_t i = 0; i < array->Count(); ++i) all += TextOf(array->View(i, &v).ToStr()) + " ";
  EXPECT_EQ("a@x.org b@x.org c@x.org ", all);
  BmStr name = parser->GetClassName();
  EXPECT_STREQ("CpParser", name.Text());
}

TEST(CpParserTest, RemoveEmailBySuffixKeepsOtherDomains) {
  struct Case {
    const char* suffix;
    const char* kept;
  } cases[] = {
      {"@example.com", "b@sub.example.com c@myexample.com d@other.org"},
      {"Example.COM", "c@myexample.com d@other.org"},
      {"  ", "a@example.com b@sub.example.com c@myexample.com d@other.org"},
      {"d@other.org", "a@example.com b@sub.example.com c@myexample.com"},
  };
  for (const Case& c : cases) {
    // Removal changes the list, so each case starts from a new text with all four addresses.
    CvText text;
    for (const char* address :
         {"a@example.com", "b@sub.example.com", "c@myexample.com", "d@other.org"}) {
      text.Emails.push_back(BmStr::FromText(address));
    }
    text.RemoveEmailBySuffix(BmStr::FromText(c.suffix));
    std::string kept;
    for (const BmStr& address : text.Emails)
      kept += (kept.empty() ? "" : " ") + std::string(address.Text());
    EXPECT_EQ(c.kept, kept) << c.suffix;
  }
}

TEST(RespXmlTest, WritesEveryFieldInItsForm) {
  CvText text;
  EXPECT_EQ(kEmptyXml, Xml(text));
  text.LastName = BmStr::FromText("Smith & Co\r\nLtd");
  text.GenderId = 1;
  // With only the year known, birth_date stays empty and birth_year carries 1980; the full date is
  // written once month and day are set further down.
  text.HasBirthDate = 1;
  text.BirthDate.year = 1980;
  text.Emails = {BmStr::FromText("a@x.org"), BmStr::FromText("b@x.org"),
                 BmStr::FromText("c@x.org")};
  // Kinds 0 and 3 are joined by a comma in mobile_phone, while kind 1 goes to phone.
  text.Phones.SetCount(3);
  text.Phones.items[0].Kind = 0;
  text.Phones.items[0].CountryCode = BmStr::FromText("1");
  text.Phones.items[0].MainPart = BmStr::FromText("555");
  text.Phones.items[1].Kind = 3;
  text.Phones.items[1].CountryCode = BmStr::FromText("2");
  text.Phones.items[1].MainPart = BmStr::FromText("666");
  text.Phones.items[2].Kind = 1;
  text.Phones.items[2].CountryCode = BmStr::FromText("3");
  text.Phones.items[2].MainPart = BmStr::FromText("777");
  text.Salary = 1500;
  // The flag tells zero years from unknown: with it set, 0 is written, without it exp_years is
  // empty as in kEmptyXml.
  text.HasExperience = 1;
  text.ExperienceYears = 0;
  CvWorkItem item;
  item.StartDate.year = 2001;
  item.StartDate.month = 2;
  item.StartDate.day = 3;
  text.WorkItems.push_back(item);
  const std::string xml = Xml(text);
  for (const char* part :
       {"<lastname>Smith &amp; Co&#10;Ltd</lastname>\r\n",  // the line break as a reference
        "<gender_id>1</gender_id>\r\n", "<birth_date></birth_date><birth_year>1980</birth_year>",
        "<phone>+3 777</phone>", "<mobile_phone>+1 555, +2 666</mobile_phone>",
        "<email>a@x.org</email>\r\n<email2>b@x.org</email2>\r\n<salary>1500</salary>",
        "<exp_years>0</exp_years>",
        "<work_items><work_item><start_date>2001-02-03</start_date>\r\n<org_name>"}) {
    EXPECT_NE(std::string::npos, xml.find(part)) << part << "\n" << xml;
  }
  // Only two addresses have an element, email and email2; the third is left out.
  EXPECT_EQ(std::string::npos, xml.find("c@x.org"));
  EXPECT_EQ(std::string::npos, xml.find("end_date"));
  text.BirthDate.month = 1;
  text.BirthDate.day = 1;
  EXPECT_NE(std::string::npos, Xml(text).find("<birth_date>1980-01-01</birth_date>"));
  // With this setting present, the kind 1 number is also looked for under home_phone, which
  // kEmptyXml does not have.
  ASSERT_NE(nullptr, GlobalSettings.Obtain("APPLICATION-MODULE"));
  EXPECT_NE(std::string::npos, Xml(text).find("<home_phone>+3 777</home_phone>"));
  // The settings outlive the test, so they are emptied for the tests that run after it in this
  // process.
  GlobalSettings.Clear();
}

// The count is per token, not per distinct word: "Education education" gives 2, and "SKILLS" makes
// it 3 where the Latin marker is in the list.
TEST(RespXmlTest, EachMarkerTokenCountsOnce) {
  CvText text;
  ASSERT_EQ(0, text.LoadPlainText(BmStr::FromText("Education education SKILLS nothing")));
  ASSERT_EQ(0, text.RunPasses());
  const uint64_t expected = CurrentResumeMode().cyrillic ? 2 : 3;  // "skills" is a Latin marker
  EXPECT_EQ(expected, text.ResumeRating);
}

}  // namespace
