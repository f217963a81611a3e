// Code pages evaluated from script, and the member functions by name.
#include "builtins/code_page_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/object_property_functions.h"
#include "builtins_fixture.h"
#include "script/js_code_page.h"
#include "script/script_harness.h"
#include "scriptlib/js_code_collection.h"
#include "util/bm_url.h"
#include "support/temp_dir.h"

namespace {

// Scripts run here through the engine as code of a file in a temporary folder. SetUp puts the
// pages there, a test hands a table of scripts and expected texts to ExpectCases, and Run passes
// the caller's file URL so that a name such as 'page.htm' is found beside it. In the expected
// texts "=> " introduces a returned value and "!! status" a failure. Output written through the
// caller's Response stands in front of either.
class CodePageFunctionsTest : public ::testing::Test {
 protected:
  // gtest runs this before it constructs the suite's first fixture object, so the program is
  // started before harness_ exists.
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    dir_.WriteFile("page.htm", "<p><%= 1 + 1 %></p>");
    dir_.WriteFile("page.xmp", "<a><%= '<' %></a>");
    // Fails midway on purpose: "a" is written before the undefined function is called, and "b"
    // lies behind the failure.
    dir_.WriteFile("fails.htm", "a<% nofn() %>b");
    // The expression sits inside an RTF bold group. The expected result is "Hello 2", so the
    // formatting has to be taken out of the code before 1+1 is evaluated.
    dir_.WriteFile("page.rtf", "{\\rtf1 Hello <%= {\\b 1+1} %>}");
  }

  // SetUp writes no caller.js: the path matters for its folder, which relative names start from,
  // and for its extension, which the XMP test varies.
  std::string Run(const std::string& script, const std::string& file = "caller.js") {
    return harness_.Run(script, ("file://" + (dir_.path() / file).string()).c_str());
  }
  // Failure texts go on with a source position, so an expected text holding "!!" is compared as a
  // prefix. The marker may stand anywhere in it, because a page can write before it fails, as in
  // "a!! status 8". A text ending in '(' is cut just before the position and is a prefix too.
  // Other texts must match whole.
  void ExpectCases(const std::vector<Case>& cases, const std::string& file = "caller.js") {
    for (const Case& c : cases) {
      // The checks of all cases share the same source lines; the trace tells which script failed.
      SCOPED_TRACE(c.script);
      const std::string out = Run(c.script, file);
      if (c.expected.find("!!") != std::string::npos || c.expected.back() == '(') {
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }

  // Members are destroyed in reverse order, so the folder object outlives the harness declared
  // after it.
  TempDir dir_;
  ScriptHarness harness_;
};

// The second argument may be option text, a boolean or nothing. Without strict errors a failing
// page still returns its output with the error text added; with them the calling script fails.
// Both bracket styles on turn '[[1+1]]<%= 2 %>' into "2" and "2", hence "22", while asp-style=0
// leaves the second part as literal text. Members of the objects in the fifth argument become
// names of the page, so {a: 12} makes a print 12. The syntax check does not run the page, so an
// undefined function passes it.
TEST_F(CodePageFunctionsTest, PagesWriteTheirOutput) {
  ExpectCases({
      {"return EvalCodePage('a < b & c')", "=> a < b & c\n"},
      {"return EvalCodePage(\"x<%= '<' %>y\")", "=> x<y\n"},
      {"return EvalCodePage('x<% nofn() %>y')",
       "=> x\r\nnofn() not defined\r\n(Unknown source,   line 1)\n"},
      {"EvalCodePage('x<% nofn() %>y', 'strict-errors=1')", "!! status 8\nnofn() not defined"},
      {"EvalCodePage('x<% nofn() %>y', true)", "!! status 8\nnofn() not defined"},
      {"EvalCodePage('x', 5)", "!! status 12\n"},
      {"EvalCodePage('x', 'asp style=1')", "!! status 8\nInvalid load options."},
      {"EvalCodePage('<% if ( %>')", "!! status 8\nJavaScript syntax error."},
      {"return EvalCodePage('<%= 2 %>', undefined)", "=> 2\n"},
      {"return EvalCodePage('[[1+1]]<%= 2 %>', 'bracket-style')", "=> 22\n"},
      {"return EvalCodePage('[[1+1]]<%= 2 %>', 'asp-style=0;bracket-style')", "=> 2<%= 2 %>\n"},
      {"return EvalCodePage('<%= a %>', null, 'Safe', null, [{a: 12}])", "=> 12\n"},
      {"EvalCodePage('x', null, 'Nowhere')", "!! status 8\nInvalid argument #3"},
      // The page's declarations stay in its own environment.
      {"EvalCodePage('<% var q = 1 %>'); return q", "!! status 8\nq not defined"},
      // A Response kept past its page writes nowhere.
      {"var keep; EvalCodePage('<% keep = Response %>'); keep.Write('late')", "!! status 3\n"},
      {"EvalCodePage()", "!! status 16\n"},
      {"CheckCodePageSyntax('<% if ( %>')", "!! status 8\nJavaScript syntax error."},
      {"return CheckCodePageSyntax('<% nofn() %>')", ""},
  });
}

// Escaping follows the caller's extension, compared without regard to case. It touches the
// expression's value and not the literal text: "a&" stays as it is while '<' becomes "&lt;", which
// gives "a&&lt;".
TEST_F(CodePageFunctionsTest, XmpCallersEscapeExpressionValues) {
  ExpectCases({{"return EvalCodePage(\"a&<%= '<' %>\")", "=> a&&lt;\n"}}, "p.XMP");
  ExpectCases({{"return EvalCodePage(\"a&<%= '<' %>\")", "=> a&<\n"}}, "p.js");
}

// With the global switch on and no option text, both styles are evaluated and give "22". Option
// text that names asp-style alone leaves the brackets as literal text, so the result is
// "[[1+1]]2".
TEST_F(CodePageFunctionsTest, OptionTextTurnsTheGlobalBracketStyleOff) {
  SetCodePageBracketsStyle(true);
  ExpectCases({
      {"return EvalCodePage('[[1+1]]<%= 2 %>')", "=> 22\n"},
      {"return EvalCodePage('[[1+1]]<%= 2 %>', 'asp-style')", "=> [[1+1]]2\n"},
  });
  // The switch is global and not part of the fixture, so it is put back for the tests that follow.
  // ExpectCases uses EXPECT checks, which carry on after a failure, so this line is still reached.
  SetCodePageBracketsStyle(false);
}

// The page's own extension decides the escaping here: page.xmp gives "&lt;" although the caller is
// a .js file. With caller-env the text goes straight to the caller's output and the call returns
// undefined; a failing page then raises its error even without strict-errors, and the "a" it had
// written stays.
TEST_F(CodePageFunctionsTest, PagesByUrl) {
  ExpectCases({
      {"return EvalCodePageUrl('page.htm')", "=> <p>2</p>\n"},
      {"return EvalCodePageUrl('page.xmp')", "=> <a>&lt;</a>\n"},
      {"return EvalCodePageUrl('fails.htm')", "=> a\r\nnofn() not defined\r\n("},
      {"EvalCodePageUrl('fails.htm', 'strict-errors')", "!! status 8\nnofn() not defined"},
      {"EvalCodePageUrl('missing.htm')", "!! status 20\n"},
      // Through the Response the caller sees (the harness's output).
      {"return '' + EvalCodePageUrl('page.htm', 'caller-env')", "<p>2</p>=> undefined\n"},
      // No Response of its own was left behind: the caller's still writes.
      {"EvalCodePageUrl('page.htm', 'caller-env'); Response.Write('|after')", "<p>2</p>|after"},
      {"EvalCodePageUrl('fails.htm', 'caller-env')", "a!! status 8\nnofn() not defined"},
      {"return EvalRichCodePageUrl('page.rtf')", "=> {\\rtf1 Hello 2}\n"},
      {"EvalRichCodePageUrl('page.rtf', 'bad name=1')", "!! status 8\nInvalid options"},
  });
  // Without the cache, positions in a page name the page's file.
  const std::string out = Run("EvalCodePageUrl('fails.htm', 'strict-errors')");
  // The position comes after the message, where a prefix comparison would not reach it, so the
  // text is searched.
  EXPECT_NE(out.find("fails.htm,   line 1"), std::string::npos) << out;
}

// The lookups differ in what a missing member does: GetObjectProperty fails, GetOptObjectProperty
// gives undefined or the default. GetObjectPropertyOrSelf takes 'This' in exactly that case for
// the value itself. A path is walked name by name: in 'a.b.c' the member b is 5 and cannot be
// entered, so the error names b, and 'a.' ends in an empty name that is looked up and not found.
TEST_F(CodePageFunctionsTest, MembersByName) {
  ExpectCases({
      {"return GetObjectProperty({a: 1}, 'a')", "=> 1\n"},
      {"GetObjectProperty({a: 1}, 'b')", "!! status 8\nUnknown object property: b"},
      {"GetObjectProperty(5, 'a')", "!! status 8\nValue is not an object"},
      {"GetObjectProperty({a: 1})", "!! status 16\n"},
      {"return GetObjectPropertyOrSelf(5, 'This')", "=> 5\n"},
      {"GetObjectPropertyOrSelf(5, 'this')", "!! status 8\nValue is not an object"},
      {"return GetObjectPropertyOrSelf({a: 3}, 'a')", "=> 3\n"},
      {"return GetOptObjectProperty({a: 1}, 'b')", ""},
      {"return GetOptObjectProperty({a: 1}, 'b', 'd')", "=> d\n"},
      {"return GetOptObjectProperty({a: 1}, 'a', 'd')", "=> 1\n"},
      {"var o = {a: 1}; SetObjectProperty(o, 'b', 2); return o.b", "=> 2\n"},
      {"SetObjectProperty({a: 1}, 'b')", "!! status 16\n"},
      {"return ResolveObjectPropertiesPath({a: {b: 5}}, 'a.b')", "=> 5\n"},
      {"return ResolveObjectPropertiesPath({a: 7}, 'a')", "=> 7\n"},
      {"ResolveObjectPropertiesPath({a: {b: 5}}, 'a.b.c')", "!! status 8\nb does not retun an object"},
      {"ResolveObjectPropertiesPath({a: {b: 5}}, 'a.')", "!! status 8\nUnknown object property: \n"},
      {"ResolveObjectPropertiesPath({a: {b: 5}}, 'x.b')", "!! status 8\nUnknown object property: x\n"},
      {"GetClassObjectPropertyNames({})", "!! status 8\nJsClassObject object expected"},
  });
}

// Declared properties of a class instance, in declaration order; methods
// are not listed. The classes of the application's libraries are names
// for code files, whose environment holds the application object.
TEST_F(CodePageFunctionsTest, ClassPropertyNames) {
  // A namespace of its own for each run: a registered one stays.
  static int runs = 0;
  // The counter is raised before use, so the first run registers "shapes1" and a repeated run in
  // the same process "shapes2".
  const std::string space = "shapes" + std::to_string(++runs);
  // Point mixes two properties with a method to show that the method is left out; Empty has
  // neither.
  const std::string file = dir_.WriteFile(
      "classes.js", "namespace " + space +
                        " { class Point { x: integer; label: string; Move() { } } class Empty { } }\n");
  // An ASSERT, because the cases below cannot create their objects without the registered library.
  ASSERT_EQ(GetCurrentCodeCollection()->RegisterLibrary(FilePathToFileUrl(file.c_str()), nullptr),
            0);
  // The instance is created inside a code file, where the class names resolve. 'p' selects Point
  // and any other name selects Empty.
  dir_.WriteFile("names.js", "function Of(name) { var o = name == 'p' ? new " + space +
                                 ".Point() : new " + space +
                                 ".Empty(); return GetClassObjectPropertyNames(o); }\n");
  // "x,label" shows both the order and the absence of Move. For Empty the length is read, which
  // shows that the result is an empty array and not undefined.
  ExpectCases({
      {"return CallCodeUrlFunction('names.js', 'Of', 'p').join(',')", "=> x,label\n"},
      {"return CallCodeUrlFunction('names.js', 'Of', 'e').length", "=> 0\n"},
      {"GetClassObjectPropertyNames()", "!! status 16\n"},
  });
}

}  // namespace
