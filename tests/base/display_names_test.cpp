/*
 * Checks how organisation and person names are shortened for display and how a number picks its
 * plural form. Expected texts stand in the source as UTF-8; Cp turns them into strings of the code
 * page under test, the function runs, and Decode brings the result back for comparison. Conversion
 * and letter case depend on shared text state, so a ScopedTextState has to be alive before a name
 * is built. The plural test instead replaces a runtime hook and clears it at the end.
 */
#include "base/display_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/runtime_hooks.h"
#include "platform/code_page.h"
#include "text_state.h"

namespace {

// Test texts are written in UTF-8 and converted to the code page under test.
std::string Encode(const std::string& utf8, uint64_t code_page) {
  if (code_page == 65001) return utf8;
  char16_t wide[512];
  size_t n = platform::MultiByteToWide(65001, utf8.data(), utf8.size(), wide, 512);
  char bytes[512];
  size_t m = platform::WideToMultiByte(code_page, wide, n, bytes, sizeof bytes);
  // Converting an empty text gives 0 bytes, so 0 counts as a failed conversion only when there was
  // something to convert.
  EXPECT_TRUE(utf8.empty() || m > 0) << utf8;
  return std::string(bytes, m);
}

std::string Decode(const BmStr& text, uint64_t code_page) {
  if (code_page == 65001) return StrBytes(text);
  char16_t wide[512];
  size_t n = platform::MultiByteToWide(code_page, text.Text(), text.length, wide, 512);
  // Twice the wide count, since a Cyrillic letter takes one UTF-16 unit but two bytes in UTF-8.
  char bytes[1024];
  size_t m = platform::WideToMultiByte(65001, wide, n, bytes, sizeof bytes);
  return std::string(bytes, m);
}

BmStr Cp(const std::string& utf8, uint64_t code_page) {
  std::string bytes = Encode(utf8, code_page);
  BmStr s;
  EXPECT_EQ(s.AssignBytes(bytes.data(), bytes.size()), 0);
  return s;
}

TEST(DisplayNamesTest, OrganisationNames) {
  ScopedTextState state(1251, false, false);
  struct Case {
    const char* name;
    const char* second;
    const char* expected;
  };
  // A second name goes in brackets after a name whose legal form was stripped, replaces a name
  // that had none, and is dropped when it differs only in case. "ООО" alone strips to nothing,
  // which leaves the leading space in " (Лютик)". "Аооо" stays because only the whole word counts
  // as a legal form.
  const Case cases[] = {
      {"ЗАО \"Ромашка\"", "", "Ромашка"},
      {"Закрытое акционерное общество «Ромашка»", "", "«Ромашка»"},
      {"ООО Ромашка", "Лютик", "Ромашка (Лютик)"},
      {"ООО Ромашка", "ромашка", "Ромашка"},
      {"Ромашка", "\"Лютик\"  ", "Лютик"},
      {"ООО", "", ""},
      {"ООО", "Лютик", " (Лютик)"},
      {"Аооо Ромашка", "", "Аооо Ромашка"},
      {"АООТ Ромашка", "", "Ромашка"},
      {"АО Ромашка", "", "Ромашка"},
      {"(Москва) Ромашка", "", "Ромашка (Москва)"},
      {"ООО - \"ромашка\"", "", "Ромашка"},
      {"ооо ёлка", "ОАО лютик", "Ёлка (Лютик)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmStr out;
    BuildOrgDisplayName(&out, Cp(c.name, 1251), Cp(c.second, 1251));
    EXPECT_EQ(Decode(out, 1251), c.expected);
  }
}

TEST(DisplayNamesTest, EnglishModeLeavesCyrillicYoLowerCase) {
  ScopedTextState state(1251, true, false);
  BmStr out;
  BuildOrgDisplayName(&out, Cp("ООО ёлка", 1251), BmStr());
  EXPECT_EQ(Decode(out, 1251), "ёлка");
}

TEST(DisplayNamesTest, ScriptFormUnifiesQuotesOrPassesUtf8Through) {
  {
    // The inner block ends this state before the UTF-8 state below is set up.
    ScopedTextState state(1251, false, false);
    BmStr out;
    BuildOrgDisplayNameOfScript(&out, Cp("Закрытое акционерное общество „«Ромашка»“", 1251),
                                BmStr());
    EXPECT_EQ(Decode(out, 1251), "Ромашка");
  }
  ScopedTextState state(65001, false, false);
  BmStr name = Cp("ЗАО «Ромашка»", 65001);
  BmStr out;
  // Under UTF-8 the name must come back byte for byte, with legal form and quotes, and the second
  // name "x" must not appear.
  BuildOrgDisplayNameOfScript(&out, name, BmStr::FromText("x"));
  EXPECT_EQ(StrBytes(out), StrBytes(name));
}

TEST(DisplayNamesTest, PersonShortNames) {
  // An initial is one byte in 1251 and two in UTF-8, so cutting a name by bytes would pass the
  // first round and fail the second.
  for (uint64_t code_page : {1251u, 65001u}) {
    SCOPED_TRACE(code_page);
    {
      ScopedTextState state(code_page, false, false);
      BmStr out;
      BuildPersonShortName(&out, Cp("Иванов", code_page), Cp("Иван", code_page),
                           Cp("Иванович", code_page));
      EXPECT_EQ(Decode(out, code_page), "Иванов И.И.");
      BuildPersonShortName(&out, Cp("Иванов", code_page), Cp("Иван", code_page), BmStr());
      EXPECT_EQ(Decode(out, code_page), "Иванов И.");
      // A patronymic without a first name adds no initial.
      BuildPersonShortName(&out, Cp("Иванов", code_page), BmStr(), Cp("Иванович", code_page));
      EXPECT_EQ(Decode(out, code_page), "Иванов");
    }
    ScopedTextState english(code_page, true, false);
    BmStr out;
    BuildPersonShortName(&out, Cp("Иванов", code_page), Cp("Иван", code_page),
                         Cp("Иванович", code_page));
    EXPECT_EQ(Decode(out, code_page), "Иванов, Иван");
  }
}

// FakeUiLanguage takes no arguments, so the test loop hands it the language through this variable.
const char* g_language = "";
BmStr FakeUiLanguage() { return BmStr::FromText(g_language); }

TEST(DisplayNamesTest, PluralFormsByUiLanguage) {
  struct Case {
    const char* language;
    uint64_t n;
    int form;
  };
  // For "ru" the last two digits decide before the last one: 111 ends in 11 and gives 0, while 122
  // ends in 22 and gives 2. "et" treats 0 like 1. Codes are case-sensitive, so "RU" with 5 gets
  // the general form 2 instead of 0.
  const Case cases[] = {
      {"ru", 1, 1},  {"ru", 3, 2},  {"ru", 5, 0},   {"ru", 11, 0},  {"ru", 12, 0},  {"ru", 14, 0},
      {"ru", 21, 1}, {"ru", 22, 2}, {"ru", 101, 1}, {"ru", 111, 0}, {"ru", 122, 2}, {"uk", 2, 2},
      {"ua", 25, 0}, {"et", 0, 1},  {"et", 1, 1},   {"et", 2, 2},   {"en", 0, 2},   {"en", 1, 1},
      {"en", 21, 2}, {"", 1, 1},    {"RU", 5, 2},
  };
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetRuntimeHooks().ui_language = FakeUiLanguage;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.n));
    g_language = c.language;
    EXPECT_EQ(SelectPluralForm(c.n), c.form);
  }
  // With no hook set the general rule applies, and 0 gives form 2 as it does for "en".
  GetRuntimeHooks().ui_language = nullptr;
  EXPECT_EQ(SelectPluralForm(0), 2);
}

}  // namespace
