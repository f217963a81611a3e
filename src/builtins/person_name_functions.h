// Names of organisations and people in Russian-language data: display names,
// short names with initials, a gender guessed from endings and the surname
// in the dative. The ending rules are written in code page 1251 and apply
// only in applications of that code page; elsewhere no ending matches.
#pragma once

#include <optional>

#include "base/bm_str.h"
#include "builtins/builtin_constructors.h"

// 0 male, 1 female, nothing when the endings do not tell.
std::optional<int> GuessGenderByEndings(const BmStr& last, const BmStr& first, const BmStr& middle);
// The surname title-cased and, for case 3 (the dative), declined by its
// ending; female is any gender but 0.
BmStr DeclineSurname(const BmStr& last, bool female, int64_t case_number);

TARVO_BUILTIN(OrgDispNameFunction);
TARVO_BUILTIN(PersonShortNameFunction);
TARVO_BUILTIN(PersonGenderFunction);
TARVO_BUILTIN(PersonModLastnameFunction);
