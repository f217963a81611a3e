// ParsePhones and UnifyPhones: the phone numbers of a free text, found by
// the resume parser's phone pass, which this folder reaches through one
// hook that the resume folder sets at start-up.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_str.h"
#include "builtins/builtin_constructors.h"

// One number as the phone pass splits it; kind 0 unclassified, 1 home,
// 2 work, 3 mobile.
struct PhoneNumber {
  BmStr CountryCode;
  BmStr RegionCode;
  BmStr MainPart;
  BmStr Extension;
  uint32_t Kind = 0;
};

struct PhonePassHooks {
  // The numbers found in the text, which stands after a phone keyword.
  int (*extract_phones)(const BmStr& text, std::vector<PhoneNumber>* phones) = nullptr;
};
PhonePassHooks& GetPhonePassHooks();

// "+7 (495) 123-4567 #12": the parts that are there.
BmStr FormatPhone(const PhoneNumber& phone);

TARVO_BUILTIN(ParsePhonesFunction);
TARVO_BUILTIN(UnifyPhonesFunction);
