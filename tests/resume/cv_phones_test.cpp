// Phone numbers, the asked salary and work periods over whole texts, in the
// text mode of this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resume/cp_parser.h"
#include "resume/cv_text.h"
#include "resume_mode.h"
#include "util/date_text.h"

namespace {

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

// "country|region|main|extension|kind" per number, in the order found.
std::vector<std::string> PhonesOf(const std::string& utf8) {
  // PhonesOnly has to be set before RunPasses, and the text loaded before it too, since the passes
  // work on the loaded text. The checks are EXPECT and not ASSERT because a gtest ASSERT returns
  // without a value and cannot be used in a function that returns one.
  CvText cv;
  cv.PhonesOnly = 1;
  EXPECT_EQ(0, cv.LoadPlainText(ProcessText(utf8)));
  EXPECT_EQ(0, cv.RunPasses());
  std::vector<std::string> out;
  for (const CvPhone& p : cv.Phones.items) {
    out.push_back(Std(p.CountryCode) + "|" + Std(p.RegionCode) + "|" + Std(p.MainPart) + "|" +
                  Std(p.Extension) + "|" + std::to_string(p.Kind));
  }
  return out;
}

// An empty list is a real expectation: the text must yield no number at all.
struct PhoneCase {
  const char* text;
  std::vector<std::string> phones;
};

void CheckPhones(const std::vector<PhoneCase>& cases) {
  for (const PhoneCase& c : cases) EXPECT_EQ(c.phones, PhonesOf(c.text)) << c.text;
}

TEST(CvPhoneTest, NationalSpellingsAreBroughtToOneShape) {
  if (!Cyrillic()) GTEST_SKIP() << "Cyrillic mode only";
  // "+79161234567" is cut into country 7, region 916 and the rest, 1234567, which is regrouped as
  // 123-4567; region 916 alone makes it kind 3. "+380 44" is cut after two digits, giving 38 and
  // 044. A number that fits no known shape is kept whole in the main part, with the other fields
  // empty. The label matters as well: "8 (916) 1234567" loses its 8 without "Phone:" but stays
  // whole behind it.
  CheckPhones({
      {"Phone: +7 (495) 123-45-67", {"7|495|123-4567||0"}},
      {"Phone: +79161234567", {"7|916|123-4567||3"}},
      {"Phone: +380 44 123 45 67", {"38|044|123-4567||0"}},
      {"Phone: +1234567890123", {"||+1234567890123||0"}},
      {"Phone: +7 495 1234", {}},  // a main part of four digits
      {"8 (916) 1234567", {"|916|123-4567||3"}},
      {"Phone: 8 (916) 1234567", {"||8 (916) 1234567||0"}},
      {"Тел: 8-916-123-45-67", {"|916|123-4567||3"}},
      {"Тел: 89161234567", {"|916|123-4567||3"}},
      {"Тел: 495 123 45 67", {"|495|123-4567||0"}},
      {"Тел: 12-34-56", {"||12-34-56||0"}},
  });
  CvPhone phone;
  // Normalize reports 13 for brackets it cannot read as a region: a letter among the digits, no
  // closing bracket, or nothing inside.
  for (const char* rejected : {"(49a) 1234567", "(495 1234567", "() 1234567"}) {
    phone.MainPart = BmStr::FromText(rejected);
    EXPECT_EQ(13, phone.Normalize()) << rejected;
  }
  // Starts from a fresh record, since the loop above left its last rejected text in MainPart.
  phone = CvPhone();
  phone.CountryCode = BmStr::FromText("7");
  phone.RegionCode = BmStr::FromText("495");
  phone.MainPart = BmStr::FromText("1234567");
  // Format only joins the fields: the main part appears as stored, with no dash added. Without a
  // country code the plus sign goes too, and an extension is added after " #".
  EXPECT_EQ("+7 (495) 1234567", Std(CvPhone::Format(phone)));
  phone.CountryCode = BmStr();
  phone.Extension = BmStr::FromText("12");
  EXPECT_EQ("(495) 1234567 #12", Std(CvPhone::Format(phone)));
}

TEST(CvPhoneTest, RecordsSplitClassifyAndMerge) {
  if (!Cyrillic()) GTEST_SKIP() << "Cyrillic mode only";
  // Kinds here are 0 for none, 1 home, 2 work and 3 mobile. In "+7 495 1234567 (home) 7654321" the
  // number is complete before the bracket, so "home" is not applied to it and the digits after it
  // form a second record. "495 1234567" is still open at that point and becomes kind 1. The last
  // two rows differ in what came before: an unlabelled number after the skills line is left out
  // when a mobile and a home number were found, but added when there was only a work number.
  CheckPhones({
      {"Phone: +7 495 1234567, +7 812 7654321", {"7|495|123-4567||0", "7|812|765-4321||0"}},
      // Eleven digits complete a number; shorter ones take what follows.
      {"Phone: +7 495 1234567 (home) 7654321", {"7|495|123-4567||0", "||765-4321||0"}},
      {"Phone: 495 1234567 (home), 812 7654321", {"|495|123-4567||1", "|812|765-4321||0"}},
      {"Phone: 495 1234567 #123", {"|495|123-4567|123|0"}},
      {"Phone: 495 1234567 # 45", {"|495|123-4567|45|0"}},
      {"Phone: 495 1234567 #123 #45 812 7654321", {"|495|123-4567|123|0"}},
      {"Phone: 495 1234567 ext 9", {"|495|123-4567|9|0"}},
      {"Phone: +7 495 1234567 a@b.ru 7654321", {"7|495|123-4567||0"}},
      {"Phone: +7 495 1234567\nTel: 1234567", {"7|495|123-4567||0"}},
      {"Mobile phone: +7 916 1234567\nHome phone: +7 495 1234567\nSkills: C++\n+7 812 7654321",
       {"7|916|123-4567||3", "7|495|123-4567||1"}},
      {"Work phone: +7 495 1234567\nSkills: C++\n+7 812 7654321",
       {"7|495|123-4567||2", "7|812|765-4321||0"}},
  });
}

TEST(CvPhoneTest, OutsideTheCyrillicModeOnlyInternationalNumbersAreScanned) {
  if (Cyrillic()) GTEST_SKIP() << "other modes only";
  // The main part keeps its digits ungrouped here, and region 916 does not make a number mobile:
  // the last row has kind 0, where the same text gives 3 in Cyrillic mode.
  CheckPhones({
      {"call +7 495 1234567", {"7|495|1234567||0"}},
      {"call 8 (916) 1234567", {}},
      {"Phone: 8 (916) 1234567", {"||8 (916) 1234567||0"}},
      {"Phone: +79161234567", {"7|916|1234567||0"}},
  });
}

TEST(CvPhoneTest, RespXmlGroupsTheNumbersByKind) {
  CvText cv;
  ASSERT_EQ(0, cv.LoadPlainText(
                   BmStr::FromText("Home phone: +7 495 1234567\nWork phone: +7 812 7654321\n"
                                   "Phone: +7 383 2222222, +7 343 3333333\n")));
  ASSERT_EQ(0, cv.RunPasses());
  const std::string xml = Std(CpParserRespXml(cv));
  // Only the grouping of the main part depends on the mode; the choice of element does not.
  // Numbers of kind 0 go into mobile_phone, joined by a comma and a space, so the two under the
  // plain "Phone:" label share one element.
  const bool grouped = Cyrillic();
  for (const std::string& part :
       {std::string("<phone>+7 (495) ") + (grouped ? "123-4567" : "1234567") + "</phone>",
        std::string("<work_phone>+7 (812) ") + (grouped ? "765-4321" : "7654321") + "</work_phone>",
        std::string("<mobile_phone>+7 (383) ") +
            (grouped ? "222-2222, +7 (343) 333-3333" : "2222222, +7 (343) 3333333") +
            "</mobile_phone>"}) {
    EXPECT_NE(std::string::npos, xml.find(part)) << part << "\n" << xml;
  }
}

struct SalaryCase {
  const char* text;
  bool multi;
  uint64_t salary;
  const char* currency;
};

void CheckSalaries(const std::vector<SalaryCase>& cases) {
  for (const SalaryCase& c : cases) {
    CvText cv;
    // The flag is set before the text is loaded and the passes run. With it off, Currency stays
    // empty even when the text names one.
    cv.MultiCurrency = c.multi ? 1 : 0;
    ASSERT_EQ(0, cv.LoadPlainText(ProcessText(c.text)));
    ASSERT_EQ(0, cv.RunPasses());
    EXPECT_EQ(c.salary, cv.Salary) << c.text;
    EXPECT_EQ(c.currency, Std(cv.Currency)) << c.text;
  }
}

TEST(CvSalaryTest, AmountsAfterALabelOrNextToACurrency) {
  // The lower bound is 100: 99 gives no salary. A fraction is accepted only when it is zero, so
  // 1500.00 passes and 1500.50 does not. In "1 500 000" the amount ends after the second group,
  // giving 1500. The row with 23 digits must be refused, not wrapped to some smaller number. In
  // the last row the label has no amount, and the number is found by its currency on the next
  // line.
  CheckSalaries({
      {"Salary: 99 usd", false, 0, ""},
      {"Salary: 100 usd", false, 100, ""},
      {"Salary: 25000 $", false, 0, ""},
      {"Salary: 3000 eur", false, 3000, ""},
      {"Salary: 3000 eur", true, 3000, "EUR"},
      {"Salary: 1500.00", false, 1500, ""},
      {"Salary: 1500.50", false, 0, ""},
      {"Salary: 1 500 000", false, 1500, ""},
      {"Salary: 12345678901234567890123", false, 0, ""},
      {"Salary: none\nwould like 1500 usd", true, 1500, "USD"},
  });
}

TEST(CvSalaryTest, RoublesAndHryvniasOnlyInTheCyrillicMode) {
  if (Cyrillic()) {
    // With one currency the amounts are converted: 25000 roubles become 1040 and 50000 become
    // 2080, while 12000 hryvnias become 2400, a fifth. With several currencies the amount stays as
    // written and the currency is reported beside it. "от 50 000" also shows that the leading word
    // is skipped and the two digit groups are joined.
    CheckSalaries({
        {"Зарплата: 25000 руб", false, 1040, ""},
        {"Зарплата: 25000 руб", true, 25000, "RUR"},
        {"Зарплата: 12000 грн", false, 2400, ""},
        {"Зарплата: от 50 000 руб", false, 2080, ""},
    });
  } else {
    // Here the Cyrillic currency words are not recognised: the amounts are neither converted nor
    // named, even with MultiCurrency on.
    CheckSalaries({
        {"Salary: 25000 руб", true, 25000, ""},
        {"Salary: 12000 грн", false, 12000, ""},
    });
  }
}

// Expected dates go through the same parser as the program's, so the table need not say which day
// a text like "03.2005" stands for. Both overloads print the same form, which makes the results
// comparable as strings.
std::string DateOf(const char* text) {
  DateTime date;
  EXPECT_EQ(0, ParseFreeDateText(text, &date)) << text;
  return std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
         std::to_string(date.day);
}

std::string DateOf(const DateTime& date) {
  return std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
         std::to_string(date.day);
}

// A period counts only with words after it and with months in its dates: bare dates and "2005 -
// 2008" give no item. The dash between the dates is optional. A single later date does not open a
// new item but stays in the comment, as in "Acme 05.2005 Beta".
TEST(CvWorkPeriodTest, PeriodsAndTheWordsAfterThem) {
  struct Case {
    const char* text;
    std::vector<std::string> items;  // "start end comment"
  } cases[] = {
      {"Work: 03.2005 - 05.2008 Acme Ltd", {"03.2005 05.2008 Acme Ltd"}},
      {"Work: 03.2005 05.2008 Acme Ltd", {"03.2005 05.2008 Acme Ltd"}},
      {"Work: 03.2005 - 05.2008", {}},
      {"Work: 03.2005 - 05.2008 Acme\n06.2008 - 07.2010 Beta Corp, engineer",
       {"03.2005 05.2008 Acme", "06.2008 07.2010 Beta Corp, engineer"}},
      {"Work: 2005 - 2008 Acme", {}},
      {"Work: 01.2001 - 02.2002 Acme 05.2005 Beta", {"01.2001 02.2002 Acme 05.2005 Beta"}},
  };
  for (const Case& c : cases) {
    CvText cv;
    ASSERT_EQ(0, cv.LoadPlainText(ProcessText(c.text)));
    ASSERT_EQ(0, cv.RunPasses());
    std::vector<std::string> expected;
    for (const std::string& item : c.items) {
      // The first two blanks end the dates, and the rest is the comment, which may hold blanks
      // itself. For "03.2005 05.2008 Acme Ltd" a is 7 and b is 15, so the second date is the 7
      // characters from 8 and the comment starts at 16.
      const size_t a = item.find(' ');
      const size_t b = item.find(' ', a + 1);
      expected.push_back(DateOf(item.substr(0, a).c_str()) + " " +
                         DateOf(item.substr(a + 1, b - a - 1).c_str()) + " " + item.substr(b + 1));
    }
    std::vector<std::string> found;
    for (const CvWorkItem& item : cv.WorkItems) {
      EXPECT_TRUE(item.HasEndDate);
      found.push_back(DateOf(item.StartDate) + " " + DateOf(item.EndDate) + " " + Std(item.Comment));
    }
    EXPECT_EQ(expected, found) << c.text;
  }
  CvText cv;
  ASSERT_EQ(0, cv.LoadPlainText(BmStr::FromText("01.02.2006 - 04.05.2010 Acme")));
  ASSERT_EQ(0, cv.RunPasses());
  // Dates are read day first, so 01.02.2006 is written as 2006-02-01. The period needs no "Work:"
  // label, and the organisation and position elements are written even when empty.
  EXPECT_NE(std::string::npos,
            Std(CpParserRespXml(cv))
                .find("<work_item><start_date>2006-02-01</start_date>\r\n<end_date>2010-05-04"
                      "</end_date>\r\n<org_name></org_name>\r\n<position_name></position_name>\r\n"
                      "<comment>Acme</comment>"));
}

}  // namespace
