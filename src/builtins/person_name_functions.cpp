/*
 * Builds display and short names, guesses a gender and puts surnames into the dative. The last two
 * compare a name's final bytes with fixed endings, one byte to a letter, and the first rule that
 * fits decides, so the order of the tests is part of the result. In UTF-8 mode the guess finds
 * nothing and a surname is only capitalised.
 */
#include "builtins/person_name_functions.h"

#include <cstring>
#include <string>

#include "base/display_names.h"
#include "builtins/script_values.h"

namespace {

constexpr int64_t kDative = 3;

// Endings in code page 1251.
constexpr const char* kPatronymicMale = "\xE8\xF7";             // -ич
constexpr const char* kPatronymicFemale = "\xED\xE0";           // -на
constexpr const char* kSurnameMale = "\xEE\xE2";                // -ов
constexpr const char* kSurnameFemale[] = {"\xEE\xE2\xE0",       // -ова
                                          "\xE8\xED\xE0"};      // -ина
constexpr const char* kFirstMale[] = {"\xE0\xED", "\xE8\xE9"};  // -ан, -ий
constexpr const char* kFirstFemale = "\xEE\xE2\xFC";            // -овь

// Consonants after which a male surname takes -у; т is left out on purpose
// (Шмидт stays as it is).
constexpr const char kConsonants[] =
    "\xE1\xE2\xE3\xE4\xE6\xE7\xEA\xEB\xEC\xED\xEF\xF0\xF1\xF4\xF5\xF6\xF7\xF8\xF9";

// The tail's byte length is also the number of bytes cut, so tail and replacement are both written
// in full.
struct Ending {
  const char* tail;
  const char* dative;  // replaces the tail
};
// Read from the top; the first that fits decides.
constexpr Ending kAnyGender[] = {
    {"\xE2\xE0", "\xE2\xEE\xE9"},  // -ва: -вой
    {"\xED\xE0", "\xED\xEE\xE9"},  // -на: -ной
    {"\xE0\xFF", "\xEE\xE9"},      // -ая: -ой
    {"\xE0", "\xE5"},              // -а: -е
};

// In UTF-8 a letter of these endings takes two bytes, so the comparison is not even tried there.
bool MatchesEnding(const BmStr& text, const char* ending) {
  return !Utf8Mode && text.EndsWithNoCaseByTable(ending);
}

// From 0xC0 up code page 1251 has the letters А to я; Ё and ё stand apart at 0xA8 and 0xB8.
bool IsLetter1251(uint8_t c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; }

// Drops cut bytes from the end and appends the tail. The cut must not exceed the text's length,
// since the unsigned subtraction would wrap.
BmStr Replaced(const BmStr& text, size_t cut, const char* tail) {
  std::string bytes(text.Text(), text.length - cut);
  bytes.append(tail);
  BmStr out;
  if (out.AssignBytes(bytes.data(), bytes.size()) != 0) return text;  // out of memory
  return out;
}

BmStr TextArg(JsArgList* args, uint32_t index) {
  return args->count > index ? (*args)[index]->ToStr() : BmStr();
}

}  // namespace

std::optional<int> GuessGenderByEndings(const BmStr& last, const BmStr& first,
                                        const BmStr& middle) {
  // The patronymic is asked first, then the surname, then the first name, so a later part cannot
  // overrule an earlier one. Петрова without a patronymic fails -ов, matches -ова and gives 1.
  if (MatchesEnding(middle, kPatronymicMale)) return 0;
  if (MatchesEnding(middle, kPatronymicFemale)) return 1;
  if (MatchesEnding(last, kSurnameMale)) return 0;
  for (const char* ending : kSurnameFemale) {
    if (MatchesEnding(last, ending)) return 1;
  }
  if (first.IsEmpty()) return std::nullopt;
  for (const char* ending : kFirstMale) {
    if (MatchesEnding(first, ending)) return 0;
  }
  if (MatchesEnding(first, kFirstFemale)) return 1;
  return std::nullopt;
}

BmStr DeclineSurname(const BmStr& last, bool female, int64_t case_number) {
  BmStr name = last.CapitalizeFirst();
  // Capitalising applies to every case number; declining goes on only for the dative.
  if (name.length < 2 || case_number != kDative || Utf8Mode) return name;
  const uint8_t tail = static_cast<uint8_t>(name.Text()[name.length - 1]);
  if (!IsLetter1251(tail)) return name;
  // Has to come before the consonant rule: х is in that list, and Русских would become Русскиху.
  if (name.EndsWith("\xED\xE8\xF5") || name.EndsWith("\xEA\xE8\xF5")) return name;  // -них, -ких
  // The size less one leaves out the terminating zero. Иванов becomes Иванову for a man and stays
  // as it is for a woman.
  if (std::memchr(kConsonants, tail, sizeof kConsonants - 1) != nullptr) {
    return female ? name : Replaced(name, 0, "\xF3");  // -у
  }
  // One byte is replaced: Гоголь becomes Гоголю.
  if (tail == 0xFC || tail == 0xE9) {  // -ь, -й: -ю
    return female ? name : Replaced(name, 1, "\xFE");
  }
  // These apply to both genders. The longer tails stand before -а, so Иванова becomes Ивановой and
  // not Иванове; Шевченко fits none and stays unchanged.
  for (const Ending& ending : kAnyGender) {
    if (name.EndsWith(ending.tail)) return Replaced(name, std::strlen(ending.tail), ending.dative);
  }
  return name;
}

TARVO_BUILTIN(OrgDispNameFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmStr name;
  BuildOrgDisplayNameOfScript(&name, TextArg(args, 0), TextArg(args, 1));
  SetStrResult(result, name);
  return 0;
}

TARVO_BUILTIN(PersonShortNameFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmStr name;
  BuildPersonShortName(&name, TextArg(args, 0), TextArg(args, 1), TextArg(args, 2));
  SetStrResult(result, name);
  return 0;
}

TARVO_BUILTIN(PersonGenderFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const std::optional<int> gender =
      GuessGenderByEndings(TextArg(args, 0), TextArg(args, 1), TextArg(args, 2));
  // Null keeps "cannot tell" apart from 0, which means male.
  if (gender.has_value()) {
    result->SetInteger(*gender);
  } else {
    result->SetNull();
  }
  return 0;
}

TARVO_BUILTIN(PersonModLastnameFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int64_t gender = 0;
  int64_t case_number = 0;
  if (int status = (*args)[1]->ToInt64(&gender)) return status;
  if (int status = (*args)[2]->ToInt64(&case_number)) return status;
  SetStrResult(result, DeclineSurname(TextArg(args, 0), gender != 0, case_number));
  return 0;
}
