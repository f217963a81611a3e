// URLs and their parts, the URL, query, form and header encodings, content
// types and HTML text, through the real engine; base64 and python3 are the
// oracles of the codings.
#include "builtins/url_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/charset.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Feeds tables of scripts to the URL, query, encoding and content type functions, and compares
// base64 and multipart results with outside tools. ExpectCases runs a table under one source URL,
// the base for relative URLs in those scripts. Files for the tools live in a temporary folder and
// are named to scripts by full URLs. One harness serves a whole test, and the last test changes a
// process-wide charset name and puts it back.
class UrlFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }

  // An expectation starting with "!!" is compared as a prefix, so a case may give just the status
  // or the beginning of the message too. Other outputs must be equal.
  void ExpectCases(const std::vector<Case>& cases, const char* source) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script, source);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  // The scripts that use this run without a source, so they need a complete URL and not a bare
  // file name.
  std::string FileUrl(const std::string& name) const {
    return "file://" + (dir_.path() / name).string();
  }

  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(UrlFunctionsTest, UrlsResolveAgainstTheCallingFile) {
  ExpectCases(
      {
          {"return AbsoluteUrl('b/../c')", "=> file:///w/a/c\n"},
          {"return AbsoluteUrl('../../../d')", "=> file:///d\n"},
          {"return AbsoluteUrl('')", "=> \n"},
          {"return AbsoluteUrl('x', 'http://h/p/q')", "=> http://h/p/x\n"},
          {"AbsoluteUrl(':x')", "!! status 13\n"},
          {"return Url('file', '', '/p')", "=> file:///p\n"},
          {"return Url('http', '', '/p')", "=> http:/p\n"},
          {"return Url('s', 'h', '/p', 'q', 'f')", "=> s://h/p?q#f\n"},
          {"Url('a', 'b')", "!! status 16\n"},
          {"UrlParent('/')", "!! status 3\n"},
          {"return UrlParent('/a/b/')", "=> file:///a/\n"},
          {"return UrlParent('/a/b/c?x#y')", "=> file:///a/b/\n"},
          {"return UrlToOptFilePath('zz://h/p')", ""},
          {"UrlToFilePath('zz://h/p')",
           "!! status 8\nUnable to map url with zz schema to a file path"},
          {"return UrlToFilePath('/t/x.txt')", "=> /t/x.txt\n"},
          {"return FilePathToUrl('/t/a%b')", "=> file:///t/a%25b\n"},
          {"return FilePathToUrl('')", "=> \n"},
          {"FilePathToUrl('/t', 'zz://x')", "!! status 3\n"},
          {"return WebAppUrl('b.txt')", "=> file:///w/a/b.txt\n"},
          {"var u = 'http://h/p?q'; return UrlSchema(u) + ' ' + UrlHost(u) + ' ' + UrlPath(u) +"
           " ' ' + UrlParam(u) + ' ' + UrlSchema('rel')",
           "=> http h /p q file\n"},
          {"return '[' + UrlPathSuffix('/a.b/c') + '] ' + UrlPathSuffix('x/y.Txt')", "=> [] .Txt\n"},
          {"return ReplaceUrlPathSuffix('/a/b.htm', '.HTM', '.xml')", "=> file:///a/b.xml\n"},
          {"return ReplaceUrlPathSuffix('/a/b.htm', '', '.x')", "=> file:///a/b.htm.x\n"},
          {"ReplaceUrlPathSuffix('/a', '.x')", "!! status 3\n"},
          {"return UrlAppendPath('http://h/a?q', '/b/c')", "=> http://h/a/b/c?q\n"},
          {"return IsAbsoluteUrlStr('http://h') + ' ' + IsAbsoluteUrlStr('a/b')", "=> true false\n"},
      },
      "file:///w/a/x.js");
  // Code without a source resolves against the empty URL.
  ExpectCases({{"return AbsoluteUrl('a/b') + ' ' + UrlParent('a/b')", "=> /a/b /a/\n"}}, "");
}

TEST_F(UrlFunctionsTest, QueryParametersBecomeMembers) {
  // A repeated name is enumerated once per occurrence, but reading it gives its first value, so
  // a=1&b=2&a=3 yields "aba" and 1. UrlQuery decodes before it splits: a=x%26y turns into a=x and
  // a member y. UrlQueryAlt splits first and decodes just the values, which gives x&y and leaves
  // the name N%41me as written.
  ExpectCases(
      {
          {"var q = UrlQuery('http://h/p?a=1&b=2&a=3'); var n = '';"
           " for (k in q) n += k; return n + ' ' + q.a",
           "=> aba 1\n"},
          {"var q = UrlQuery('http://h/p?a=x%26y'); return q.a + '|' + q.y", "=> x|\n"},
          {"return UrlQueryAlt('http://h/p?a=x%26y').a", "=> x&y\n"},
          {"return GetObjectProperty(UrlQueryAlt('http://h/?N%41me=v'), 'N%41me')", "=> v\n"},
          {"return GetObjectProperty(UrlQuery('http://h/?N%41me=v'), 'NAme')", "=> v\n"},
          {"var n = 0; for (k in UrlQuery('http://h/p')) n++; return n", "=> 0\n"},
      },
      "file:///w/a/x.js");
}

// The wrong uses fail in distinct ways that callers can tell apart: 16 for a wrong number of
// arguments, 3 for an argument that does not fit, 8 for a wrong kind of value or an unknown
// charset, and 13 for input that does not parse.
TEST_F(UrlFunctionsTest, PercentEncodingsAndQueryStrings) {
  // UrlEncode also escapes - . and ~ but keeps the underscore. UrlDecode leaves a bad escape and a
  // plus sign alone, and nothing after a decoded zero byte comes out. Base64Decode skips line
  // breaks and stops at the padding, so "tail" is ignored. ParseConfig joins a continuation line
  // without a space ("one" and " two" give "onetwo"), keeps spaces at the end of a value and stops
  // at the empty line, so Late is not read. A semicolon inside quotes does not split header pairs.
  ExpectCases(
      {
          {"return UrlEncode('a b/c') + ' ' + UrlEncode('-.~_')", "=> a%20b%2Fc %2D%2E%7E_\n"},
          {"return UrlEncode('\xD0\xB0')", "=> %D0%B0\n"},
          {"return UrlEncode16('\xD0\xB0~')", "=> %u0430%7E\n"},
          {"return UrlDecode('%41%00%42') + ' ' + UrlDecode('a%zz') + ' ' + UrlDecode('a+b')",
           "=> A a%zz a+b\n"},
          {"return UrlDecode16('%C3%A9') + ' ' + UrlDecode('%u0041')", "=> ?? A\n"},
          {"return UrlEncodeQuery('name', 'x y')", "=> name=x%20y\n"},
          {"return UrlEncodeQuery()", "=> \n"},
          {"UrlEncodeQuery('a', 'b', 'c')", "!! status 16\n"},
          {"UrlEncodeQuery([1])", "!! status 3\n"},
          {"UrlEncodeQuery(5)", "!! status 8\nValue is not an object"},
          {"return UrlEncodeQuery({a: 'x y', b: 1})", "=> a=x%20y&b=1\n"},
          {"return UrlEncodeQueryExt({a: '\xD0\xB0'}, 'windows-1251')", "=> a=%E0\n"},
          {"return UrlEncodeQueryExt({a: '\xD0\xB0'})", "=> a=%D0%B0\n"},
          {"UrlEncodeQueryExt({}, 'nope')", "!! status 8\nUnknown charset: nope"},
          {"UrlEncodeQueryExt()", "!! status 16\n"},
          {"Base64Decode('QUJDR')", "!! status 13\n"},
          {"return Base64Decode('QUJD\\r\\nREVG==tail')", "=> ABCDEF\n"},
          {"var c = ParseConfig('# note\\nName: one\\n two\\nOther:  x \\n\\nLate: no');"
           " return c.Name + '|' + c.Other + '|' + GetOptObjectProperty(c, 'Late', 'none')",
           "=> onetwo|x |none\n"},
          {"ParseConfig('no colon')", "!! status 13\n"},
          {"var h = ParseHeaderPairs(\"a=1; b='x;y'; c\"); return h.a + '|' + h.b + '|' + h.c + '|'",
           "=> 1|x;y||\n"},
          {"ParseHeaderPairs('bad name=1')", "!! status 13\n"},
          {"return EncodeMimeHeaderValue('a-b.c/d_e')", "=> a-b.c/d_e\n"},
      },
      "file:///w/a/x.js");
}

TEST_F(UrlFunctionsTest, Base64MatchesTheBase64Tool) {
  const std::string file = dir_.path() / "random.bin";
  RunCommand("head -c 1000 /dev/urandom > " + ShellQuote(file));
  // The option -w0 keeps the tool from breaking its output into lines, which Base64Encode does not
  // do here.
  const std::string expected = RunCommand("base64 -w0 " + ShellQuote(file));
  // 1000 bytes make 333 full groups of three and one byte over, so 334 groups of 4 characters, or
  // 1336. Checking this first shows that the random file was written and encoded before anything
  // is compared with it.
  ASSERT_EQ(expected.size(), 1336u);
  const std::string load = "LoadUrlData('" + FileUrl("random.bin") + "')";
  EXPECT_EQ(harness_.Run("return Base64Encode(" + load + ")"), "=> " + expected + "\n");
  EXPECT_EQ(harness_.Run("return Base64Decode(Base64Encode(" + load + ")) == " + load),
            "=> true\n");
}

// python3's MIME parser reads the form body as two named fields.
TEST_F(UrlFunctionsTest, MultipartFormsReadBackWithPython) {
  const std::string out = FileUrl("form.txt");
  EXPECT_EQ(harness_.Run("PutUrlData('" + out + "', MultipartFormEncode({a: '1', b: 'x y'}))"),
            "");
  // The parser finds the parts by the boundary in the Content-Type header, so the encoded form has
  // to begin with that header. Without it get_payload would return a string, and the loop would
  // not meet any parts.
  const std::string script =
      "import email,sys\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
      "for p in m.get_payload():\n"
      "  print(p.get_param('name', header='content-disposition') + '=' + p.get_payload())\n";
  const std::string py = dir_.WriteFile("read.py", script);
  EXPECT_EQ(RunCommand("python3 " + ShellQuote(py) + " " + ShellQuote(dir_.path() / "form.txt")),
            "a=1\nb=x y");
  // Both calls encode the same empty form and still differ, because the boundary is made anew for
  // each call.
  EXPECT_EQ(harness_.Run("return MultipartFormEncode() != MultipartFormEncode()"), "=> true\n");
  const std::string empty = harness_.Run("return MultipartFormEncode()");
  EXPECT_NE(empty.find("Content-Type: multipart/form-data; boundary=---------------------------"),
            std::string::npos)
      << empty;
  // A form without fields has its header and boundary but no part.
  EXPECT_EQ(empty.find("Content-Disposition"), std::string::npos) << empty;
}

TEST_F(UrlFunctionsTest, ContentTypesAndHtmlText) {
  // A file name's suffix is matched without regard to case, and a suffix inside the query does not
  // count. ContentTypeToFileNameSuffix is stricter: parameters after the type or capital letters
  // give an empty result, while an argument that is already a suffix comes back as it is.
  // XmlEscape escapes > and the tab but not the quote, whereas HtmlEncode escapes the quote, keeps
  // > and turns "\r\n" or a lone "\r" into one <br/>. HtmlToPlainText leaves out the title.
  ExpectCases(
      {
          {"return UrlStdContentType('x.HTML')", "=> text/html\n"},
          {"return UrlStdContentType('http://h/p?x.png')", "=> \n"},
          {"return UrlStdContentType('a.docx') != 'application/msword'", "=> true\n"},
          {"return ContentTypeToFileNameSuffix('text/html; charset=utf-8')", "=> \n"},
          {"return ContentTypeToFileNameSuffix('TEXT/PLAIN')", "=> \n"},
          {"return ContentTypeToFileNameSuffix('.pdf') + ' ' + ContentTypeToFileNameSuffix('text/html')",
           "=> .pdf .htm\n"},
          {"return XmlEscape('a<b>&\"\\t')", "=> a&lt;b&gt;&amp;\"&#09;\n"},
          {"return HtmlEncode('a\\r\\nb\\rc>\"')", "=> a<br/>b<br/>c>&quot;\n"},
          {"return HtmlToPlainText('<html><head><title>t</title></head><body>"
           "<p>a</p><p>b &amp; c</p></body></html>')",
           "=> a\nb & c\n"},
          {"HtmlNewCharset('x')", "!! status 16\n"},
      },
      "file:///w/a/x.js");
}

// The application charset names itself in the page and in header words.
TEST_F(UrlFunctionsTest, TheCharsetNameGoesIntoPagesAndHeaderWords) {
  // The name is a global shared by the process. The checks below use EXPECT, which goes on after a
  // failure, so the line that restores it is still reached.
  const BmStr saved = ProcessCharsetName;
  ProcessCharsetName = BmStr::FromText("utf-8");
  // The space makes this value an encoded word that names the charset, while 'a-b.c/d_e' in the
  // table above passes unchanged.
  EXPECT_EQ(harness_.Run("return EncodeMimeHeaderValue('a b')"), "=> =?utf-8?B?YSBi?=\n");
  EXPECT_EQ(harness_.Run("return HtmlEncodeDoc('a<b')"),
            "=> <html><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
            "<body>a&lt;b</body></html>\n");
  // Without a charset name the page is written with no meta tag at all.
  ProcessCharsetName = BmStr();
  EXPECT_EQ(harness_.Run("return HtmlEncodeDoc('x')"), "=> <html><body>x</body></html>\n");
  ProcessCharsetName = saved;
}

}  // namespace
