#include "util/html_entity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Lookup {
  int status;
  std::string bytes;
};

Lookup LookUp(uint64_t code_page, const char* name) {
  char out[kHtmlEntityMaxBytes] = {};
  uint64_t length = 99;
  int status = LookupHtmlEntity(code_page, name, out, &length);
  return {status, std::string(out, status == 0 ? length : 0)};
}

TEST(LookupHtmlEntityTest, NamesAndNumbersTable) {
  struct Case {
    uint64_t code_page;
    const char* name;
    int status;
    const char* bytes;
  };
  const Case cases[] = {
      // The first names compare without case; the umlauts exactly.
      {1251, "NBSP", 0, " "},
      {65001, "Lt", 0, "<"},
      {1251, "amp", 0, "&"},
      {1251, "mdash", 0, "-"},
      {1251, "RAQUO", 0, "\""},
      {1251, "AUML", 3, ""},
      {1251, "Auml", 0, "?"},  // windows-1251 has no A with umlaut
      {65001, "Auml", 0, "\xC3\x84"},
      {1252, "ouml", 0, "\xF6"},
      {65001, "copy", 0, "\xE2\x92\xB8"},  // circled capital C, as documents expect
      {1251, "bull", 0, "\x95"},
      {65001, "unknown", 3, ""},
      {65001, "", 3, ""},
      // Numbers: decimal, lower-case hex only.
      {1251, "#65", 0, "A"},
      {1251, "#x41", 0, "A"},
      {1251, "#xe9", 0, "\xE9"},  // 0x80-0xFF pass as the byte itself
      {1251, "#233", 0, "\xE9"},
      {65001, "#233", 0, "\xC3\xA9"},
      {1251, "#1025", 0, "\xA8"},  // Cyrillic capital IO
      {1251, "#65536", 0, ""},     // low 16 bits are zero: nothing
      {65001, "#65536", 0, "\xF0\x90\x80\x80"},
      // References to no character give U+FFFD, never ill-formed UTF-8.
      {65001, "#1114112", 0, "\xEF\xBF\xBD"},
      {65001, "#99999999999999999999999", 0, "\xEF\xBF\xBD"},
      {65001, "#0", 0, "\xEF\xBF\xBD"},
      {65001, "#x0", 0, "\xEF\xBF\xBD"},
      {65001, "#xD800", 0, "\xEF\xBF\xBD"},
      {65001, "#xd800", 0, "\xEF\xBF\xBD"},
      {65001, "#57343", 0, "\xEF\xBF\xBD"},  // U+DFFF
      {1251, "#xdc00", 0, "?"},
      {1251, "#0", 0, "?"},
      {65001, "#x", 13, ""},
      {65001, "#", 13, ""},
      {65001, "#12a", 13, ""},
      {65001, "#X41", 13, ""},
      {65001, "#x4G", 13, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "&" << c.name << "; in " << c.code_page);
    Lookup got = LookUp(c.code_page, c.name);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.bytes, c.bytes);
  }
}

}  // namespace
