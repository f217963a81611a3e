// Code pages: parsing pages into output calls and code, and running them.
#include <gtest/gtest.h>

#include <string>

#include "base/raise_error.h"
#include "script/js_code_page.h"
#include "script_harness.h"

namespace {

// Gives each test a harness of its own, while the script environments are set up once for the
// whole suite. RunPage joins the steps: it parses a page to a tree, runs the tree in the harness's
// environment and reads what arrived in the sink.
class JsCodePageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  // Parses page with options; 0 and the tree, or the status.
  static int Parse(const std::string& page, const JsCodePageOptions& options,
                   JsSyntaxNode** tree) {
    JsSourcePos position;
    position.source = UrlNameTable().InternText("page.htm");
    return ParseCodePageText(page.data(), page.size(), position, options, tree);
  }

  // The page's output when run with the variables c = true, x = 42,
  // list = ["p", "q"] and user = {name: "Ann"}, or its failure text.
  std::string RunPage(const std::string& page,
                      JsCodePageOptions options = DefaultCodePageOptions()) {
    JsSyntaxNode* tree = nullptr;
    if (int status = Parse(page, options, &tree)) return FailureText(status);
    // An expression tree runs in the harness's environment itself, so its
    // assignments create the variables there.
    std::string prelude = "c = true, x = 42, list = ['p', 'q'], user = {name: 'Ann'}";
    // This must come before the tree runs, because the page reads c, x, list and user from the
    // same environment.
    std::string setup = harness.Run(prelude);
    BmVariant result;
    int status = tree->Run(&harness.env, &result);
    JsSyntaxNode::Delete(tree);
    EXPECT_EQ(setup, "=> \n");  // the object of the last assignment
    // The text is moved out and the sink emptied, so that a second RunPage in the same test starts
    // with no old output. When the run fails, the output written before the failure is kept and
    // the failure text follows it.
    std::string out = harness.sink->text;
    harness.sink->text.clear();
    return status == 0 ? out : out + FailureText(status);
  }

  ScriptHarness harness;
};

TEST_F(JsCodePageTest, PiecesBecomeOutputCallsAndCode) {
  JsSyntaxNode* tree = nullptr;
  ASSERT_EQ(Parse("a<%= x %>b", DefaultCodePageOptions(), &tree), 0);
  ASSERT_EQ(tree->kind, kNodeStatementList);
  // The three pieces become three statements. Calls for plain text pass false as a second
  // argument, while the call for an expression passes only the value.
  EXPECT_EQ(tree->items.count, 3u);
  EXPECT_STREQ(tree->ToSourceText().Text(),
               "{ Response.Write('a', false); Response.Write(x); Response.Write('b', false);  }");
  JsSyntaxNode::Delete(tree);

  ASSERT_EQ(Parse("<% if (c) { %>yes<% } else { %>no<% } %>", DefaultCodePageOptions(), &tree), 0);
  // The text between the tags lands inside the branches of the if, so the page is a single
  // statement and the root is the if node itself, not a list.
  EXPECT_EQ(tree->kind, kNodeIf);
  JsSyntaxNode::Delete(tree);
}

TEST_F(JsCodePageTest, RunsPages) {
  // Code may span several pieces, as in the loop that encloses text. With x at 42, y becomes 43. A
  // "<%" that is never closed goes out as text, and so do "[[ x ]]" and "::user.name", as their
  // styles are not switched on here.
  const struct {
    const char* page;
    const char* output;
  } cases[] = {
      {"plain text only", "plain text only"},
      {"a<%= x %>b", "a42b"},
      {"<% if (c) { %>yes<% } else { %>no<% } %>!", "yes!"},
      {"<% for (var i = 0; i < 3; i++) { %>[<%= i %>]<% } %>", "[0][1][2]"},
      {"<%LOOP VAR=item EXPR=\"list\"%>(<%= item %>)<%/LOOP%>.", "(p)(q)."},
      {"line\n<% var y = x + 1;\n%><%= y %>", "line\n43"},
      {"tail <% x", "tail <% x"},
      {"kept [[ x ]] and ::user.name", "kept [[ x ]] and ::user.name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(RunPage(c.page), c.output);
  }
}

TEST_F(JsCodePageTest, OtherStyles) {
  JsCodePageOptions options = DefaultCodePageOptions();
  options.bracketStyle = 1;
  options.webbinderStyle = 1;
  // Inside brackets entities are decoded and tags dropped: the first piece runs as c && x > 40,
  // which is true, and the second as x, which is 42.
  EXPECT_EQ(RunPage("[[ c &amp;&amp; x &gt; 40 ]]|[[ <b>x</b> ]]", options), "true|42");
  // A reference needs a member after the name: "::user.name" ends before the "!", and a bare
  // "::user" stays text.
  EXPECT_EQ(RunPage("Hello ::user.name! and ::user", options), "Hello Ann! and ::user");
  EXPECT_EQ(RunPage("a :: b", options), "a :: b");
}

TEST_F(JsCodePageTest, SyntaxErrors) {
  const struct {
    const char* page;
    const char* message;  // the inner message, or "" when there is none
  } cases[] = {
      {"<% if (c) %>yes<% x = 1; %>", ""},
      {"<%LOOP VAR=i EXPR=list%>x<%/LOOP %>", "Closing tag expected."},
      {"<%LOOP EXPR=list%>x<%/LOOP%>", "'VAR' attribute expected."},
      {"<%LOOP VAR=i%>x<%/LOOP%>", "'EXPR' attribute expected."},
      {"<%LOOP VAR=i EXPR=list> more%>x<%/LOOP%>", ""},
      {"<% { %>open", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    JsSyntaxNode* tree = nullptr;
    ASSERT_EQ(Parse(c.page, DefaultCodePageOptions(), &tree), 8);
    BmErrorInfo* error = CurrentErrorFor(8);
    ASSERT_NE(error, nullptr);
    // The general message only has to start the text, since the position follows it. The specific
    // reason, where there is one, sits in the inner error.
    EXPECT_EQ(std::string(error->GetMessageText().Text()).rfind("JavaScript syntax error.\n", 0), 0u);
    const std::string inner = error->inner != nullptr ? error->inner->GetMessageText().Text() : "";
    EXPECT_EQ(inner, c.message);
  }
  // An embedded expression reports its own position, unwrapped.
  JsSyntaxNode* tree = nullptr;
  ASSERT_EQ(Parse("one\ntwo <%= x + %>", DefaultCodePageOptions(), &tree), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "JavaScript syntax error.\n/page.htm,   line 2");
}

TEST_F(JsCodePageTest, GuardedOutputWritesTheErrorAndGoesOn) {
  JsCodePageOptions options = DefaultCodePageOptions();
  // With the guard on, a failing expression writes its error text in its own place, and the pieces
  // after it still run: the output ends with "b", "lit" and "c" joined.
  options.guardOutput = 1;
  const std::string out = RunPage("a<%= missing %>b<%= 'lit' %>c", options);
  EXPECT_EQ(out.substr(0, 1), "a");
  EXPECT_NE(out.find("missing not defined"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 5), "blitc") << out;
  // Unguarded, the same page stops at the error.
  EXPECT_NE(RunPage("a<%= missing %>b").find("!! status 8\nmissing not defined"), std::string::npos);
}

TEST_F(JsCodePageTest, Options) {
  // Names match in any letter case, and a name without a value counts as on. "yes" does not switch
  // an option on, and when a name is repeated the first value stays: caller-env=1 wins over the
  // later 0. With no text at all, only aspStyle is 1.
  const struct {
    const char* text;
    uint8_t asp, bracket, webbinder, strict, caller;
    int status;
  } cases[] = {
      {"", 1, 0, 0, 0, 0, 0},
      {"asp-style=0", 0, 0, 0, 0, 0, 0},
      {"ASP-STYLE=true;bracket-style;webbinder-style=1", 1, 1, 1, 0, 0, 0},
      {"strict-errors=yes;caller-env=1;caller-env=0", 1, 0, 0, 0, 1, 0},
      {"asp style=1", 1, 0, 0, 0, 0, 8},
  };
  // Turning the shared default on first makes the empty text a real check: bracketStyle must go
  // from 1 to 0 by parsing alone.
  SetCodePageBracketsStyle(true);
  EXPECT_EQ(DefaultCodePageOptions().bracketStyle, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsCodePageOptions options = DefaultCodePageOptions();
    ASSERT_EQ(ParseCodePageOptions(&options, BmStr::FromText(c.text)), c.status);
    if (c.status != 0) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid load options.");
      continue;
    }
    EXPECT_EQ(options.aspStyle, c.asp);
    EXPECT_EQ(options.bracketStyle, c.bracket);  // set by the text, not the default
    EXPECT_EQ(options.webbinderStyle, c.webbinder);
    EXPECT_EQ(options.strictErrors, c.strict);
    EXPECT_EQ(options.callerEnv, c.caller);
  }
  // Puts the shared default back, because other tests expect "[[ x ]]" to be plain text under the
  // default options.
  SetCodePageBracketsStyle(false);
}

// Inside a closed piece the group braces and control words go, and an escaped brace becomes a
// plain one: "a\{b" gives "a{b". Text outside the pieces and a piece without its "%>" keep their
// RTF.
TEST_F(JsCodePageTest, StripsRtfInsidePieces) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"<%{\\b x}%>", "<% x%>"},
      {"<%a\\{b%>", "<%a{b%>"},
      {"{\\rtf1 outside}<%=\\par y%>", "{\\rtf1 outside}<%= y%>"},
      {"%> <%{\\i z}", "%> <%{\\i z}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(StripRtfFromCodeBlocks(BmStr::FromText(c.text)).Text(), c.stripped);
  }
}

}  // namespace
