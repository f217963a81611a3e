// Character sets against iconv, and loading and storing URL data in real
// files, with the restrictions of restricted callers and applications.
#include "builtins/url_data_functions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins/charset_functions.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "util/bm_url.h"
#include "util/url_mapping.h"

namespace {

// Runs charset and URL data scripts against real files in a temporary folder and compares them
// with iconv, with fixed texts or with the files left on disk. Run gives the script a source
// inside that folder, so plain names in scripts lead to files the test wrote. The current
// application and the URL mappings are shared by the process, so a test that changes them relies
// on TearDown to put them back.
class UrlDataFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // This also runs after a failed assertion, so neither the folder restriction nor a mapping leaks
  // into the next test.
  void TearDown() override {
    GetCurrentApplication()->restrictedFileAccess = false;
    ClearUrlMappingsForTest();
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  // The file caller.js is never written. Its URL serves as the base for relative names, so
  // 'page.koi' in a script means the file of that name in dir_.
  std::string Run(const std::string& script) {
    return harness_.Run(script, ("file://" + Path("caller.js")).c_str());
  }
  // The bytes iconv makes of the file's UTF-8 text in charset.
  std::string Iconv(const std::string& file, const char* from, const char* to) {
    return RunCommand("iconv -f " + std::string(from) + " -t " + to + " " + ShellQuote(Path(file)));
  }

  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(UrlDataFunctionsTest, CharsetsMatchIconv) {
  dir_.WriteFile("ru.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80");
  dir_.WriteFile("pl.txt", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87");
  const struct {
    const char* file;
    const char* charset;
  } cases[] = {{"ru.txt", "koi8-r"},
               {"ru.txt", "windows-1251"},
               {"ru.txt", "cp866"},
               {"pl.txt", "iso-8859-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    // These strings are script expressions, not data. For the first case encoded becomes
    // EncodeCharset(LoadUrlData('ru.txt'), 'koi8-r'), and the decoding check below nests it once
    // more.
    const std::string text = "LoadUrlData('" + std::string(c.file) + "')";
    const std::string encoded = "EncodeCharset(" + text + ", '" + c.charset + "')";
    EXPECT_EQ(Run("return " + encoded), "=> " + Iconv(c.file, "utf-8", c.charset) + "\n");
    // The round trip is compared inside the script, so the bytes of the two texts need not pass
    // through the printed output.
    EXPECT_EQ(Run("return DecodeCharset(" + encoded + ", '" + c.charset + "') == " + text),
              "=> true\n");
  }
}

TEST_F(UrlDataFunctionsTest, RepairsAndUtf16) {
  // Binary input and output travel as Base64 to keep the scripts and expectations printable. The
  // charset names show a case rule: DecodeCharset takes 'utf-16' but refuses 'UTF-16', while
  // EncodeCharset refuses 'utf-16' as well. An empty expectation means that no value comes back,
  // as when RestoreBrokenCharsetEncoding finds nothing to restore in 'plain'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EncodeCharset('x', 'utf-16')", "!! status 8\nUnknown charset: utf-16"},
      {"DecodeCharset('x', 'UTF-16')", "!! status 8\nUnknown charset: UTF-16"},
      {"EncodeCharset('x')", "!! status 16\n"},
      {"return EncodeCharset('ab', 'UTF-8')", "=> ab\n"},
      // FF FE 41 00 gives the mark as EF BB BF, then A.
      {"return Base64Encode(DecodeCharset(Base64Decode('//5BAA=='), 'utf-16'))", "=> 77u/QQ==\n"},
      {"return AdjustUtf8(Base64Decode('QcMoQg=='))", "=> A??B\n"},
      {"return AdjustUtf8(Base64Decode('QYBC'))", "=> A?B\n"},
      {"return Base64Encode(RestoreBrokenCharsetEncoding(Base64Decode('w4PCqQ==')))",
       "=> w6k=\n"},
      {"return RestoreBrokenCharsetEncoding('plain')", ""},
      {"return RestoreBrokenCharsetEncoding('')", ""},
      // A lone surrogate is written as the replacement character.
      {"return Base64Encode(Utf16ToUtf8(Base64Decode('ANg=')))", "=> 77+9\n"},
      {"return Base64Encode(Utf16ToUtf8(Base64Decode('QQBC')))", "=> QQ==\n"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    const std::string out = Run(script);
    // Failures are compared by their beginning, because more detail may follow the status and
    // message. Other outputs must match in full.
    if (expected.rfind("!!", 0) == 0) {
      EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
    } else {
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_F(UrlDataFunctionsTest, Koi8rPagesRecodeForWindows1251) {
  dir_.WriteFile("page.utf8",
                 "<html><head><meta charset=koi8-r></head><body>\xD0\x9F\xD1\x80\xD0\xB8"
                 "\xD0\xB2\xD0\xB5\xD1\x82</body></html>");
  // The page is first written as UTF-8 and then recoded, so that its bytes agree with the koi8-r
  // its meta tag declares.
  dir_.WriteFile("page.koi", Iconv("page.utf8", "utf-8", "koi8-r"));
  const std::string page = "LoadUrlData('page.koi')";
  // iconv leaves the ASCII markup alone, so the expected page still says charset=koi8-r.
  // HtmlNewCharset thus recodes the bytes and does not rewrite the declaration.
  EXPECT_EQ(Run("return HtmlNewCharset(" + page + ", 'windows-1251')"),
            "=> " + Iconv("page.koi", "koi8-r", "windows-1251") + "\n");
  // The charset name is matched by case: with a capital W the page comes back unchanged.
  EXPECT_EQ(Run("return HtmlNewCharset(" + page + ", 'Windows-1251') == " + page), "=> true\n");
  // The words koi8-r in the body are no declaration, so the byte after them must stay as it is.
  EXPECT_EQ(Run("return HtmlNewCharset('<body>koi8-r \xC1', 'windows-1251')"),
            "=> <body>koi8-r \xC1\n");
}

TEST_F(UrlDataFunctionsTest, LoadingAndStoring) {
  // The length of 6 is given because the text holds zero bytes, and a plain C string would end
  // after the A. The literal is split before the A since a hex escape would take that letter as
  // another digit.
  dir_.WriteFile("u16.txt", std::string("\xFF\xFE" "A\0B\0", 6));
  dir_.WriteFile("u8.txt", "\xEF\xBB\xBFok");
  dir_.WriteFile("page.htm", "<html><body><p>one</p><p>two</p></body></html>");
  dir_.WriteFile("lines.txt", "a\r\nb\rc\n");
  // LoadUrlText drops the byte order mark of both files, while LoadUrlData keeps it: u8.txt counts
  // 3 mark bytes and 2 letters, which gives 5. In plain text "\r\n" and a lone "\r" both become
  // "\n", and the last line break in an expectation is the harness's own. The two Put calls leave
  // the files that are checked after the loop.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"return LoadUrlText('u16.txt') + LoadUrlText('u8.txt')", "=> ABok\n"},
      {"return LoadUrlData('u8.txt').length", "=> 5\n"},
      {"PutUrlText('t.txt', ''); PutUrlData('d.txt', '')", ""},
      {"return LoadUrlPlainText('page.htm')", "=> one\ntwo\n"},
      {"return LoadUrlPlainText('lines.txt', 'format=text')", "=> a\nb\nc\n\n"},
      {"LoadUrlPlainText('lines.txt', 'a b=1')", "!! status 8\nInvalid load options."},
      {"LoadUrlPlainText('lines.txt', 'format=MSWORD')", "!! status 8\nMS Word is not installed"},
      {"EnumerateUrls('.')", "!! status 8\nNot supported for this url scheme"},
      {"LoadUrlData('missing.txt')", "!! status 20\n"},
      {"LoadUrlData('nope:x')", "!! status 8\nUnknown url scheme: nope"},
      {"PutUrlData('nope:x', 'a')", "!! status 3\n"},
      {"LoadUrlData('file:///a/../x')", "!! status 8\nSpecial path elements are prohibited in url"},
      {"return UrlExists('u8.txt') + ' ' + UrlExists('missing.txt')", "=> true false\n"},
      {"PutUrlData('x.txt')", "!! status 16\n"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    const std::string out = Run(script);
    if (expected.rfind("!!", 0) == 0) {
      EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
    } else {
      EXPECT_EQ(out, expected);
    }
  }
  // Storing empty text still writes the UTF-8 mark, while storing empty data writes no bytes. The
  // existence of d.txt is therefore checked apart from its content.
  EXPECT_EQ(dir_.ReadFile("t.txt"), "\xEF\xBB\xBF");
  EXPECT_TRUE(std::filesystem::exists(Path("d.txt")));
  EXPECT_EQ(dir_.ReadFile("d.txt"), "");
}

TEST_F(UrlDataFunctionsTest, RestrictedCallersAndApplications) {
  dir_.WriteFile("secret.txt", "secret");
  const std::string file = "'file://" + Path("secret.txt") + "'";
  {
    ScriptHarness restricted;
    restricted.env.restricted = 1;
    for (const char* name : {"LoadUrlData", "LoadUrlText", "LoadUrlPlainText", "PutUrlData",
                             "PutUrlText", "EnumerateUrls"}) {
      // The functions are called without arguments and still answer 21, not the 16 of a wrong
      // argument count, so the restriction is checked before the arguments.
      EXPECT_EQ(restricted.Run(std::string(name) + "()").rfind("!! status 21\n", 0), 0u) << name;
    }
    EXPECT_EQ(restricted.Run("return UrlExists(" + file + ")"), "=> true\n");
  }
  ASSERT_EQ(AddUrlMappingText("x-outside://files/", ("file://" + Path("")).c_str(),
                              BmUrl::Empty()),
            0);
  // Loading through the mapping works here, so the refusal at the end of the test comes from the
  // restriction and not from a broken mapping.
  EXPECT_EQ(Run("return LoadUrlData('x-outside://files/secret.txt')"), "=> secret\n");
  TempDir allowed;
  allowed.WriteFile("in.txt", "inside");
  XmApplication* app = GetCurrentApplication();
  app->restrictedFileAccess = true;
  ASSERT_EQ(app->AllowOwnFolder(BmStr::FromText(allowed.path().c_str())), 0);
  EXPECT_EQ(Run("LoadUrlData(" + file + ")").rfind("!! status 21\n", 0), 0u);
  EXPECT_EQ(Run("PutUrlData('" + Path("new.txt") + "', 'x')").rfind("!! status 21\n", 0), 0u);
  // The status alone would not show when the refusal came. The file must not have been created
  // either.
  EXPECT_FALSE(std::filesystem::exists(Path("new.txt")));
  // The file layer keeps to the same folders, so the file is not there
  // for UrlExists either.
  EXPECT_EQ(Run("return UrlExists(" + file + ")"), "=> false\n");
  // A file in the allowed folder still loads, which shows that access is limited by folder and not
  // switched off.
  EXPECT_EQ(Run("return LoadUrlData('" + (allowed.path() / "in.txt").string() + "')"),
            "=> inside\n");
  // A mapping that leads to a file outside is refused like the file itself.
  EXPECT_EQ(Run("LoadUrlData('x-outside://files/secret.txt')").rfind("!! status 21\n", 0), 0u);
}

}  // namespace
