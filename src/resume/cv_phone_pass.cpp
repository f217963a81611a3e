/*
 * Runs a phones-only parse in a temporary CvText and appends the numbers found to the caller's
 * vector, which is left as it was when loading or parsing fails; the installer sets this as the
 * hook.
 */
#include "resume/cv_phone_pass.h"

#include "builtins/phone_functions.h"
#include "resume/cv_text.h"

namespace {

int ExtractPhonesOfText(const BmStr& text, std::vector<PhoneNumber>* phones) {
  CvText cv;
  cv.PhonesOnly = 1;
  if (int status = cv.LoadPlainText(text)) return status;
  if (int status = cv.RunPasses()) return status;
  for (const CvPhone& found : cv.Phones.items) {
    PhoneNumber phone;
    phone.CountryCode = found.CountryCode;
    phone.RegionCode = found.RegionCode;
    phone.MainPart = found.MainPart;
    phone.Extension = found.Extension;
    phone.Kind = found.Kind;
    phones->push_back(std::move(phone));
  }
  return 0;
}

}  // namespace

void InstallResumePhonePass() { GetPhonePassHooks().extract_phones = &ExtractPhonesOfText; }
