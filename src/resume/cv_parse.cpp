/*
 * Drives a parse over tokens that are already loaded: the fields are reset, the keyword lists
 * filled, and the passes run in a fixed order. The passes share the object's fields, and some
 * depend on earlier results: the name steps stop once a first or last name is set, and the rating
 * counts the names.
 */
#include <string>

#include "resume/cv_text.h"

// Runs before each parse, even one without tokens, so a reused object keeps no old values.
// GenderId 2 stands until a name pass finds a gender.
void CvText::ResetFields() {
  LastName.Free();
  FirstName.Free();
  MiddleName.Free();
  GenderId = 2;
  HasBirthDate = 0;
  BirthDate = DateTime();
  Phones.items.clear();
  Location.Free();
  Address.Free();
  Emails.clear();
  Salary = 0;
  Currency.Free();
  HasExperience = 0;
  ExperienceYears = 0;
  WorkItems.clear();
  ResumeRating = 0;
}

// A middle name alone does not stop the sequence.
void CvText::RunNameSequence() {
  ExtractNameLabels();
  if (!FirstName.IsEmpty() || !LastName.IsEmpty()) return;
  ExtractFullNameLabel();
  if (!FirstName.IsEmpty() || !LastName.IsEmpty()) return;
  ExtractNameAroundCyrFirstName();
  if (!FirstName.IsEmpty() || !LastName.IsEmpty()) return;
  ExtractNameAroundLatinFirstName();
}

int CvText::RunPasses() {
  ResetFields();
  if (Tokens.empty()) return 0;
  // Needs just the phone keywords, so the full lists and their name packages are not loaded on
  // this path.
  if (PhonesOnly) {
    InitCvPhoneKeywords();
    ExtractPhones();
    return 0;
  }
  if (int status = InitCvKeywordLists()) return status;
  RunNameSequence();
  ExtractBirthDate();
  ExtractPhones();
  ExtractLocation();
  ExtractAddress();
  ExtractEmails();
  ExtractSalaryCurrency();
  // The fallback runs just when the first salary pass left 0.
  if (Salary == 0) ExtractSalaryByCurrency();
  ExtractExperience();
  ExtractWorkPeriods();
  ComputeRating();
  return 0;
}

int CvText::RunNamePasses() {
  ResetFields();
  if (Tokens.empty()) return 0;
  if (int status = InitCvKeywordLists()) return status;
  RunNameSequence();
  return 0;
}

void CvText::ComputeRating() {
  uint64_t rating = 0;
  for (const CvToken& token : Tokens) {
    // Markers fold like every other keyword, so one CV rates the same in
    // UTF-8 and in its single-byte code page.
    if (CvWordIsOneOf(token.Text, CvResumeMarkers)) ++rating;
  }
  if (!FirstName.IsEmpty()) ++rating;
  if (!LastName.IsEmpty()) ++rating;
  ResumeRating = rating;
}

void CvText::RemoveEmailBySuffix(const BmStr& argument) {
  const BmStr suffix = argument.TrimLeft().TrimRight().ToLower();
  if (suffix.IsEmpty() || Emails.empty()) return;
  const std::string_view s(suffix.Text(), suffix.length);
  for (uint64_t i = 0; i < Emails.size();) {
    const std::string_view address(Emails[i].Text(), Emails[i].length);
    const bool ends = address.size() >= s.size() && address.substr(address.size() - s.size()) == s;
    bool remove = address == s || (s[0] == '@' && ends);
    // The suffix must begin at a domain boundary: "site.org" matches after "@" or ".", but not
    // inside "mysite.org".
    if (!remove && ends && address.size() > s.size()) {
      const char before = address[address.size() - s.size() - 1];
      remove = before == '@' || before == '.';
    }
    if (remove) {
      Emails.erase(Emails.begin() + static_cast<int64_t>(i));
    } else {
      ++i;
    }
  }
}
