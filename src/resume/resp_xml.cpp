#include <cstring>
#include <string>

#include "base/number_text.h"
#include "elements/xml_char_rule.h"
#include "resume/cv_text.h"
#include "util/xml_writer.h"

namespace {

void Raw(BmBlock* block, const char* text) {
  uint64_t written = 0;
  (void)block->Write(text, strlen(text), &written);  // a failed write shows in the block
}

// CVs come in any code page and from any file: a value holding bytes that
// are no characters of the program's code page, or characters XML cannot
// carry, is written by the element XML rule (each replaced by U+FFFD, or
// '?' under a single-byte code page), so the result is always XML. The
// fields themselves keep the text as read.
void Element(BmBlock* block, const char* tag, const BmStr& value) {
  if (!HasNonXmlChars(value)) {
    WriteXmlTextElement(block, tag, value);
    return;
  }
  uint64_t replaced = 0;
  WriteXmlTextElement(block, tag, ReplaceNonXmlChars(value, &replaced));
}

BmStr Number(uint64_t value) { return FormatUInt(value); }

BmStr Date(DateTime value) { return FormatXmlDateTime(value, 1, 1); }

void WriteWorkItem(BmBlock* block, const CvWorkItem& item) {
  Raw(block, "<work_item>");
  Element(block, "start_date", Date(item.StartDate));
  if (item.HasEndDate) Element(block, "end_date", Date(item.EndDate));
  Element(block, "org_name", item.OrgName);
  Element(block, "position_name", item.PositionName);
  Element(block, "comment", item.Comment);
  Raw(block, "</work_item>");
}

}  // namespace

void CvText::WriteRespXml(BmBlock* block, bool app_module) const {
  Raw(block, "<resume>");
  Element(block, "lastname", LastName);
  Element(block, "firstname", FirstName);
  Element(block, "middlename", MiddleName);
  if (GenderId != 2) Element(block, "gender_id", BmStr::FromText(std::to_string(GenderId).c_str()));
  Raw(block, "<birth_date>");
  if (HasBirthDate && BirthDate.day != 0) {
    const BmStr date = Date(BirthDate);
    uint64_t written = 0;
    (void)block->Write(date.Text(), date.length, &written);
  }
  Raw(block, "</birth_date>");
  Element(block, "birth_year", HasBirthDate ? Number(BirthDate.year) : BmStr());
  Element(block, "location_id", Location);
  Element(block, "address", Address);
  Element(block, app_module ? "home_phone" : "phone", Phones.JoinByKind(1, false));
  Element(block, "work_phone", Phones.JoinByKind(2, false));
  Element(block, "mobile_phone", Phones.JoinByKind(3, true));
  Element(block, "email", Emails.empty() ? BmStr() : Emails[0]);
  if (Emails.size() >= 2) Element(block, "email2", Emails[1]);
  Element(block, "salary", Salary != 0 ? Number(Salary) : BmStr());
  Element(block, "salary_currency_id", Currency);
  Element(block, "exp_years", HasExperience ? Number(ExperienceYears) : BmStr());
  Raw(block, "<work_items>");
  for (const CvWorkItem& item : WorkItems) WriteWorkItem(block, item);
  Raw(block, "</work_items>");
  Element(block, "resume_rating", Number(ResumeRating));
  Raw(block, "</resume>");
}
