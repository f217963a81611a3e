// The global constructors through the real engine.
#include "builtins/builtin_constructors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

namespace {

// Holds only the start-up, so FileStreamTest can build on it and add its own members without
// touching how the program is started.
class BuiltinConstructorsTest : public ::testing::Test {
 protected:
  // googletest calls this once per test suite, and FileStreamTest inherits it, so one process can
  // make the call more than once.
  static void SetUpTestSuite() { StartProgramOnce(); }
};

// One script and the output it must give. An empty pattern demands that the script writes nothing
// at all, which is how an undefined result shows.
struct PatternCase {
  const char* script;
  const char* pattern;  // the whole output, as a regular expression
};

// Runs the rows in order through one harness. The match covers the whole output, so a pattern has
// to account for the final newline too. "[^]*" takes the rest of an error report across line ends,
// which "." would not do.
void RunCases(const PatternCase* cases, size_t count, ScriptHarness* harness) {
  for (size_t i = 0; i < count; ++i) {
    // Names the script in a failure message, since all rows fail at the same source line.
    SCOPED_TRACE(cases[i].script);
    std::string out = harness->Run(cases[i].script);
    EXPECT_TRUE(std::regex_match(out, std::regex(cases[i].pattern))) << out;
  }
}

// Date takes 31 February as given and refuses month 13 or year 999, while OptDate also checks the
// day against the calendar: 29 February passes for 2024 and gives undefined for 2023. A date made
// without a time reports hour 255, which keeps it apart from midnight, hour 0.
TEST_F(BuiltinConstructorsTest, DatesFromValuesAndParts) {
  const PatternCase cases[] = {
      {"var d = Date(2024, 2, 31); return d.Month + '/' + d.Day", "=> 2/31\n"},
      {"return OptDate(2024, 2, 31)", ""},  // undefined writes nothing
      {"return OptDate(2024, 2, 28)", "=> 28\\.02\\.2024\n"},
      {"return OptDate(2024, 2, 29)", "=> 29\\.02\\.2024\n"},
      {"return OptDate(2023, 2, 29)", ""},
      {"Date(999, 1, 1)", "!! status 3\n[^]*"},
      {"return OptDate(999, 1, 1)", ""},
      {"Date(2024, 2)", "!! status 16\n[^]*"},
      {"Date(2024, 13, 1)", "!! status 3\n[^]*"},
      {"Date(2024, 'x', 1)", "!! status 8\nValue is not integer[^]*"},
      {"return Date(2024, 2, 28).Hour", "=> 255\n"},
      {"return Date(2024, 2, 28, 0).Hour", "=> 0\n"},
      {"return Date('28.02.2024 10:30:00').Minute", "=> 30\n"},
      {"Date(true)", "!! status 3\n[^]*"},
      {"return OptDate('no date', 'fallback')", "=> fallback\n"},
      {"return OptDate(5)", ""},
      {"Date('no date')", "!! status [0-9]+\n[^]*"},
      {"OptDate()", "!! status 16\n[^]*"},
  };
  ScriptHarness harness;
  RunCases(cases, std::size(cases), &harness);
}

// A lone integer given to Array is a length, but a lone string is an element: Array(3) has three
// undefined slots and Array('3') has one. SingleElemArray(7) is the way to hold one number.
// Array(o) keeps the object itself, so the x set on o afterwards is seen through a[0].
TEST_F(BuiltinConstructorsTest, ArraysSequencesAndObjects) {
  const PatternCase cases[] = {
      {"var a = Array(3); return a.length + ' ' + (a[0] == undefined)", "=> 3 true\n"},
      {"var a = Array('3'); return a.length + ' ' + a[0]", "=> 1 3\n"},
      {"return Array(1, 'b').length + ' ' + Array().length", "=> 2 0\n"},
      {"var o = Object(); var a = Array(o); o.x = 5; return a[0].x", "=> 5\n"},
      {"return SingleElemArray(7)[0] + ' ' + SingleElemArray(7).length", "=> 7 1\n"},
      {"var s = ''; var p = PlainSeq(3); for (var i = 0; i < p.length; i++) s += p[i];"
       " return s",
       "=> 012\n"},
      {"PlainSeq('x')", "!! status 8\nValue is not integer[^]*"},
      {"var o = Object(); o.a = 1; return o.a", "=> 1\n"},
      {"var b = BufStream(); b.WriteStr('xyz'); return b.DetachStr()", "=> xyz\n"},
      {"Enumerator(5)", "!! status 8\nValue is not an object[^]*"},
      {"return Enumerator(Array(1, 2)) != null", "=> true\n"},
      {"ClassObjectsArray('nope')", "!! status 8\nNo such class: nope[^]*"},
  };
  ScriptHarness harness;
  RunCases(cases, std::size(cases), &harness);
}

// Status 21 must win over the checks of the arguments: ClassObjectsArray('nope') gives status 8
// for an ordinary caller and 21 here. Date stays open to restricted callers, which the last row
// shows.
TEST_F(BuiltinConstructorsTest, RestrictedCallersAreRefused) {
  const PatternCase cases[] = {
      {"ClassObjectsArray('nope')", "!! status 21\n[^]*"},
      {"FileStream('/tmp/x')", "!! status 21\n[^]*"},
      {"StdOutputStream()", "!! status 21\n[^]*"},
      {"MailMessage()", "!! status 21\n[^]*"},
      {"return Date(2024, 1, 2).Day", "=> 2\n"},
  };
  ScriptHarness harness;
  // Set before the first run, because every row goes through this same harness.
  harness.env.restricted = 1;  // a restricted child of Global
  RunCases(cases, std::size(cases), &harness);
}

// The application's "x-local" files: the fixtures folder.
struct FixtureScheme {
  // TARVO_FIXTURES must be set, since a std::string cannot be built from a null pointer. The URL's
  // host becomes part of the path below the fixtures folder.
  static std::string Path(const BmUrl& url) {
    return std::string(getenv("TARVO_FIXTURES")) + "/" + url.host.Text() + url.path.Text();
  }
  // Only the address is changed here: the file scheme does the loading with the caller's options
  // and output pointers, and its status goes back as it is.
  static int Load(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                  UrlResourceInfo* info) {
    return LoadFileSchemeUrl(FilePathToFileUrl(Path(url).c_str()), options, out, info);
  }
  // Uses the same mapping as Load, so the path reported for a URL is the file that would be
  // loaded. It reports success without checking that the file exists.
  static int ToPath(const BmUrl& url, BmStr* path, uint8_t) {
    path->AssignText(Path(url).c_str());
    return 0;
  }
};

TEST_F(BuiltinConstructorsTest, MailMessageIsTheTopElementOfANewMailDocument) {
  // A failed registration ends the test here, before a script runs without the scheme.
  ASSERT_EQ(RegisterUrlScheme("x-local", &FixtureScheme::Load, &FixtureScheme::ToPath, nullptr,
                              nullptr, nullptr),
            0);
  ScriptHarness harness;
  // The second MailMessage() has an empty subject although the first was just set to 'Report', so
  // the calls do not share one document.
  EXPECT_EQ(harness.Run("var m = MailMessage(); m.subject = 'Report'; "
                        "return m.Name + ' ' + m.subject + ' ' + (MailMessage().subject == '')"),
            "=> mail_message Report true\n");
}

// googletest builds a new fixture object for each test, so each starts with its own folder and
// harness, while files made by one Run stay for the later ones in the same test. The access flag
// belongs to the application and outlives the object, hence its reset in TearDown, which also runs
// after a failed assertion.
class FileStreamTest : public BuiltinConstructorsTest {
 protected:
  // The program's path rule is the current application's.
  void TearDown() override { GetCurrentApplication()->restrictedFileAccess = false; }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  // Paths given as "/..." resolve against the calling code's file URL.
  std::string Run(const std::string& script) { return harness_.Run(script, "file:///tmp/t.js"); }
  TempDir dir_;
  ScriptHarness harness_;
};

// The steps build on each other: f.txt is first missing, then created with "hello", extended, and
// finally emptied. Moving a step changes what the next one finds.
TEST_F(FileStreamTest, OptionsChooseTheDisposition) {
  std::string file = Path("f.txt");
  std::string open = "FileStream('" + file + "'";
  // Without options the file must already exist, so the missing f.txt gives status 20.
  std::string out = Run(open + ")");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_TRUE(out.rfind("!! status 20\n", 0) == 0) << out;
  EXPECT_NE(out.find(file), std::string::npos) << out;  // the FilePath parameter

  // The script flushes before it ends, so that the text is on disk when the test reads the file.
  EXPECT_EQ(Run("var s = " + open + ", 'CreateNew=1'); s.WriteStr('hello'); s.FlushOutput()"), "");
  EXPECT_EQ(dir_.ReadFile("f.txt"), "hello");
  // CreateNew alone refuses a file that exists.
  EXPECT_TRUE(Run(open + ", 'CreateNew=1')").rfind("!! status 9\n", 0) == 0);
  // Open or create, on an existing and on a missing file.
  EXPECT_EQ(Run("return " + open + ", 'CreateNew=1;OpenExisting=1').ReadAllToStr()"), "=> hello\n");
  // An options object without flags: the file must exist.
  EXPECT_TRUE(Run("FileStream('" + Path("g.txt") + "', Object())").rfind("!! status 20\n", 0) == 0);
  // Flags in an options object may be a boolean or the string '1'. With both flags set the missing
  // g.txt is created rather than refused.
  EXPECT_EQ(Run("var o = Object(); o.CreateNew = true; o.OpenExisting = '1';"
                "return FileStream('" +
                Path("g.txt") + "', o) != null"),
            "=> true\n");
  EXPECT_TRUE(std::filesystem::exists(Path("g.txt")));

  EXPECT_EQ(Run("var s = " + open + ", 'AppendMode=1'); s.WriteStr(' again'); s.FlushOutput()"),
            "");
  EXPECT_EQ(dir_.ReadFile("f.txt"), "hello again");
  // Nothing is written after opening, so the empty file comes from Truncate itself.
  EXPECT_EQ(Run("var s = " + open + ", 'Truncate=1'); s.FlushOutput()"), "");
  EXPECT_EQ(dir_.ReadFile("f.txt"), "");
  // Off for any value but empty, "1" and exactly "true".
  out = Run("FileStream('" + Path("h.txt") + "', 'CreateNew=yes')");
  EXPECT_TRUE(out.rfind("!! status 20\n", 0) == 0) << out;
}

TEST_F(FileStreamTest, ArgumentsOptionsAndAllowedFolders) {
  EXPECT_TRUE(Run("FileStream()").rfind("!! status 3\n", 0) == 0);
  // The file name is acceptable here; the space inside the option name makes the options text
  // invalid, which gives status 8.
  std::string out = Run("FileStream('" + Path("f.txt") + "', 'a b=1')");
  EXPECT_TRUE(out.rfind("!! status 8\nInvalid options", 0) == 0) << out;

  TempDir allowed;
  XmApplication* app = GetCurrentApplication();
  // From here on file access is limited to the allowed folders, and the fixture's own folder is
  // not added to them.
  app->restrictedFileAccess = true;
  ASSERT_EQ(app->AllowOwnFolder(BmStr::FromText(allowed.path().c_str())), 0);
  out = Run("FileStream('" + Path("f.txt") + "', 'CreateNew=1')");
  EXPECT_TRUE(out.rfind("!! status 21\n", 0) == 0) << out;
  // CreateNew would have made the file, so its absence shows that the refusal came before anything
  // was opened.
  EXPECT_FALSE(std::filesystem::exists(Path("f.txt")));
  std::string inside = (allowed.path() / "in.txt").string();
  // The same option succeeds inside the allowed folder, so the path alone decided the refusal
  // above.
  EXPECT_EQ(Run("return FileStream('" + inside + "', 'CreateNew=1') != null"), "=> true\n");
}

}  // namespace
