// The raw large-field answer's recoding of HTML fields held in the default
// text-file charset, and what leaves the bytes alone.
#include "lds/lds_large_field_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bm_str.h"
#include "base/charset.h"
#include "util/global_settings.h"

namespace {

// Saves the two process-wide charset globals and restores them on destruction, so a test that
// stops early at a failed ASSERT still leaves them as they were for the next one. The settings are
// not saved but emptied.
struct CharsetScope {
  CharsetScope() {
    saved_mode = Utf8Mode;
    saved_page = DefaultTextFileCodePage;
    Utf8Mode = true;
    EXPECT_EQ(BmStr::GetCodePage("windows-1251", &DefaultTextFileCodePage), 0);
  }
  ~CharsetScope() {
    Utf8Mode = saved_mode;
    DefaultTextFileCodePage = saved_page;
    GlobalSettings.Clear();
  }
  bool saved_mode;
  uint64_t saved_page;
};

std::string Recode(const std::string& bytes, const char* type) {
  BmBlock block;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
  // compile in a function that returns a string.
  EXPECT_EQ(block.SetSize(bytes.size()), 0);
  if (!bytes.empty()) memcpy(block.data, bytes.data(), bytes.size());
  BmStr out;
  if (!RecodeLargeFieldHtml(block, BmStr::FromText(type), &out)) return "unchanged";
  return std::string(out.Text(), out.length);
}

TEST(LdsLargeFieldTest, HtmlInTheTextFileCharsetArrivesAsUtf8) {
  CharsetScope scope;
  // Each of the six letters is one byte here and two in the result: CF becomes D0 9F, F0 becomes
  // D1 80.
  const std::string cp1251 = "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>";  // "Привет"
  EXPECT_EQ(Recode(cp1251, "text/html"), "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p>");
  struct Case {
    std::string bytes;
    const char* type;
  };
  // Texts holding zero bytes are built with an explicit length, 6 and 5, since a plain literal
  // would end at its first zero.
  const Case unchanged[] = {
      {"\xEF\xBB\xBF" + cp1251, "text/html"},
      {std::string("\xFF\xFE<\0p\0", 6), "text/html"},
      {"<meta charset=\"windows-1251\">" + cp1251, "text/html"},
      {cp1251, "text/plain"},
      {cp1251, "text/html; charset=x"},
      {"<p>\xD0\x9F</p>", "text/html"},                // already UTF-8
      {std::string("<p>\0\xCF", 5), "text/html"},     // the scan stops at the zero byte
      {"", "text/html"},
  };
  for (const Case& c : unchanged) EXPECT_EQ(Recode(c.bytes, c.type), "unchanged") << c.bytes;
  // The same bytes and type recoded above are now left alone under "en" and recoded again under
  // "ru", so the language alone decides. Clearing in between keeps the first pair from staying
  // beside the second.
  ASSERT_NE(GlobalSettings.AppendPair("LANGUAGE", "en"), nullptr);
  EXPECT_EQ(Recode(cp1251, "text/html"), "unchanged");
  GlobalSettings.Clear();
  ASSERT_NE(GlobalSettings.AppendPair("LANGUAGE", "ru"), nullptr);
  EXPECT_NE(Recode(cp1251, "text/html"), "unchanged");
  GlobalSettings.Clear();
  Utf8Mode = false;
  EXPECT_EQ(Recode(cp1251, "text/html"), "unchanged");
}

}  // namespace
