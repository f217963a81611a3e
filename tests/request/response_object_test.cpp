// Response over a transaction whose connection is a memory block: what each
// member writes, the restricted context, the head gate; then pages through
// the web server and curl.
#include "request/response_object.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "request/request_install.h"
#include "script/global_code_bindings.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "web/active_page.h"
#include "web/kv_trans.h"
#include "web/page_cache.h"
#include "web/web_hooks.h"
#include "web/web_test_server.h"

namespace {

// Tests call the members directly, without a server or a page, and look at the bytes that reached
// conn_ and at the fields of trans_. Statuses are therefore the bare ones: 8 here is what a page's
// script sees as 1008.
class ResponseObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trans_ = new KvTrans;
    conn_ = new BmBlock;
    trans_->conn = conn_;  // the transaction holds the reference
    trans_->method = BmStr::FromText("GET");
    // Relative redirect targets are resolved against this address.
    ASSERT_EQ(trans_->url.Parse("http://h:8/dir/page1.htm", BmUrl::Empty()), 0);
    trans_->respStatus = 200;
    trans_->respStatusText = BmStr::FromText("OK");
    response_ = KhResponseObject::Create(trans_);
  }
  // Gives back the two references the fixture holds. conn_ is not released here, since its
  // reference was handed to the transaction.
  void TearDown() override {
    response_->Release();
    trans_->Release();
  }
  // Calls a member by name as a script would and returns its status. The values are copied because
  // an initializer list has const elements while Append takes a pointer to a mutable one. EXPECT
  // is used as ASSERT cannot stand in a function that returns a value.
  int Call(const char* name, std::initializer_list<BmVariant> values, bool restricted = false) {
    std::vector<BmVariant> copies(values);
    VariantArray args;
    for (BmVariant& value : copies) EXPECT_EQ(args.Append(&value), 0);
    JsEnvironment env;
    env.restricted = restricted ? 1 : 0;
    BmVariant result;
    return response_->CallMethod(MemberNameTable().InternText(name), &args, &env, JsSourcePos(),
                                 &result);
  }
  int Set(const char* name, const BmVariant& value) {
    return response_->SetProperty(MemberNameTable().InternText(name), value);
  }
  // Built from the block's size and not up to a terminator, so zero bytes in binary output are
  // kept.
  std::string Output() const {
    return std::string(reinterpret_cast<const char*>(conn_->data), conn_->size);
  }
  static BmVariant Text(const char* text) {
    BmVariant value;
    value.SetText(text);
    return value;
  }
  static BmVariant Bool(bool flag) {
    BmVariant value;
    value.SetBool(flag);
    return value;
  }
  static BmVariant Int(int64_t number) {
    BmVariant value;
    value.SetInteger(number);
    return value;
  }

  KvTrans* trans_ = nullptr;
  BmBlock* conn_ = nullptr;
  BmObject* response_ = nullptr;
};

TEST_F(ResponseObjectTest, BlankTextKeepsTheHeadBack) {
  // Line ends, spaces and tabs alone do not send the head, so the content type can still be set
  // afterwards. This text is dropped: it is missing from the body checked at the end.
  ASSERT_EQ(Call("Write", {Text("\r\n \t\n")}), 0);
  EXPECT_FALSE(trans_->headersSent);
  EXPECT_EQ(Output(), "");
  ASSERT_EQ(Set("ContentType", Text("text/plain")), 0);
  // The second argument asks for markup characters to be escaped.
  ASSERT_EQ(Call("Write", {Text("a<&>b"), Bool(true)}), 0);
  EXPECT_TRUE(trans_->headersSent);
  std::string out = Output();
  EXPECT_NE(out.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << out;
  EXPECT_EQ(webtest::BodyOf(out), "a&lt;&amp;&gt;b");
}

// CR before LF goes outside application-module mode, as "&#13;" in it.
TEST_F(ResponseObjectTest, EscapedLineEndsFollowTheModuleMode) {
  for (bool module : {false, true}) {
    SCOPED_TRACE(module);
    // The unary plus turns the lambda into a plain function pointer, which the conditional needs
    // to find a common type with nullptr.
    GetWebAppHooks().app_module_mode = module ? +[] { return true; } : nullptr;
    // Empties the output of the round before, so each round compares its own text.
    ASSERT_EQ(conn_->SetSize(0), 0);
    trans_->headersSent = true;  // the body alone
    ASSERT_EQ(Call("Write", {Text("a\r\nb\r\tc\n"), Bool(true)}), 0);
    // The modes differ only at "\r\n", which gives "&#10;" outside module mode and "&#13;&#10;" in
    // it. The lone CR before the tab is written as "&#13;" in both.
    EXPECT_EQ(Output(), module ? "a&#13;&#10;b&#13;&#09;c&#10;" : "a&#10;b&#13;&#09;c&#10;");
  }
  // The hook is shared by the whole process and would change the escaping in later tests.
  GetWebAppHooks().app_module_mode = nullptr;
}

TEST_F(ResponseObjectTest, MembersThatChangeTheHeadFailOnceItWentOut) {
  // One visible character is enough to send the head.
  ASSERT_EQ(Call("Write", {Text("x")}), 0);
  // The arguments are valid in number and type, so the only reason left for a failure is that the
  // head is out.
  struct Case {
    const char* name;
    std::vector<BmVariant> args;
  };
  std::vector<Case> cases = {
      {"AddHeader", {Text("X-A"), Text("1")}},
      {"SetRespStatus", {Int(404), Text("Gone")}},
      {"Redirect", {Text("/x")}},
      {"SetWrongAuth", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VariantArray args;
    std::vector<BmVariant> copies = c.args;
    for (BmVariant& value : copies) ASSERT_EQ(args.Append(&value), 0);
    JsEnvironment env;
    BmVariant result;
    EXPECT_EQ(response_->CallMethod(MemberNameTable().InternText(c.name), &args, &env,
                                    JsSourcePos(), &result),
              8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Response headers already sent.");
  }
  EXPECT_EQ(Set("ContentType", Text("text/plain")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Response headers already sent.");
  EXPECT_EQ(Set("WriteMode", Text("single")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Response headers already sent.");
  // The refused calls left the transaction alone: not 404, 302 or 401, but the status set in
  // SetUp.
  EXPECT_EQ(trans_->respStatus, 200);
}

TEST_F(ResponseObjectTest, RestrictedContextRefusesAllButCheckModified) {
  for (const char* name : {"Write", "SetRespStatus", "AddHeader", "Redirect", "WriteBinary",
                           "HandleStaticFile", "SetWrongAuth"}) {
    // The calls carry no arguments, yet the answer is 21 and not 16, so the restriction is checked
    // before the argument count.
    EXPECT_EQ(Call(name, {}, true), 21) << name;
  }
  // Outside the restricted context the same empty call gets as far as the count and fails with 16.
  EXPECT_EQ(Call("Write", {}), 16);
  EXPECT_EQ(Call("SetRespStatus", {Int(1)}), 16);
  // A date not newer than If-Modified-Since: 304 and the page ends (2).
  trans_->hasIfModifiedSince = true;
  // The same moment as the date passed below: an equal date counts as not modified.
  trans_->ifModifiedSince = DateTime::Make(2024, 1, 2, 3, 4, 5, 0);
  BmVariant date;
  date.SetDate(DateTime::Make(2024, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(Call("CheckModified", {date}, true), 2);
  EXPECT_EQ(Output().rfind("HTTP/1.1 304 ", 0), 0u) << Output();
}

TEST_F(ResponseObjectTest, BinaryOutputEndsThePageText) {
  EXPECT_EQ(Call("WriteBinary", {Text("abc")}), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Argument is not a binary object");
  // A refused argument must not send the head, or the page could no longer report the error
  // properly.
  EXPECT_FALSE(trans_->headersSent);
  JsBinary* binary = JsBinary::New();
  uint64_t count = 0;
  // The length is given because the data starts with a zero byte, which would end a C string at
  // once.
  ASSERT_EQ(binary->block.Write("\0\1bin", 5, &count), 0);
  BmVariant value;
  value.SetObject(binary);
  EXPECT_EQ(Call("WriteBinary", {value, value}), 16);
  ASSERT_EQ(Call("WriteBinary", {value}), 0);
  // Drops the reference held since New, after the last call that passes the object.
  binary->Release();
  // The call succeeds but its text is discarded; the body below is still the five binary bytes.
  ASSERT_EQ(Call("Write", {Text("page text")}), 0);
  EXPECT_EQ(webtest::BodyOf(Output()), std::string("\0\1bin", 5));
}

TEST_F(ResponseObjectTest, StatusRedirectAndChallenges) {
  // The status text is kept as given; single mode leaves the head to the
  // end of the request.
  ASSERT_EQ(Set("WriteMode", Text("single")), 0);
  // Mode names are matched by case: "direct" is a mode and "Direct" is not.
  EXPECT_EQ(Set("WriteMode", Text("Direct")), 3);
  EXPECT_EQ(Call("SetRespStatus", {Text("abc"), Text("x")}), 8);
  ASSERT_EQ(Call("SetRespStatus", {Int(299), Text("  Fine  text ")}), 0);
  EXPECT_EQ(trans_->respStatusText.Text(), std::string("  Fine  text "));
  EXPECT_FALSE(trans_->headersSent);
  // Further arguments of Redirect are ignored; the Location is absolute.
  ASSERT_EQ(Call("Redirect", {Text("page2.htm"), Text("ignored")}), 0);
  // The redirect replaced the 299 set before it.
  EXPECT_EQ(trans_->respStatus, 302);
  EXPECT_STREQ(trans_->respHeaders.GetValue("Location"), "http://h:8/dir/page2.htm");
  // The second call replaces the first although its name is written x-a, and the entry keeps the
  // spelling X-A. The third passes false and is added beside it, which gives "X-A=2;X-A=3;".
  ASSERT_EQ(Call("AddHeader", {Text("X-A"), Text("1")}), 0);
  ASSERT_EQ(Call("AddHeader", {Text("x-a"), Text("2")}), 0);
  ASSERT_EQ(Call("AddHeader", {Text("X-A"), Text("3"), Bool(false)}), 0);
  EXPECT_NE(Call("AddHeader", {Text("X-A"), Text("3"), Text("maybe")}), 0);  // the conversion's own
  std::string headers = trans_->respHeaders.ToText(';').Text();
  EXPECT_NE(headers.find("X-A=2;X-A=3;"), std::string::npos) << headers;
  // A null options pointer stands for a call without any argument, which differs from passing an
  // empty string.
  struct Case {
    const char* options;
    const char* challenges;
  } cases[] = {
      {nullptr, "Basic realm=\"/\";"},
      {"basic=0;ntlm=true", "NTLM;"},
      {"ntlm=1", "Basic realm=\"/\";"},  // NTLM beside Basic only for web clients
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options != nullptr ? c.options : "(none)");
    // Removes the challenges of the case before, which would otherwise be collected again.
    trans_->respHeaders.Clear();
    ASSERT_EQ(
        c.options != nullptr ? Call("SetWrongAuth", {Text(c.options)}) : Call("SetWrongAuth", {}),
        0);
    EXPECT_EQ(trans_->respStatus, 401);
    std::string challenges;
    // Joins the challenges in the order they are held, so the comparison covers their order as
    // well as their number.
    for (uint64_t i = 0; i < trans_->respHeaders.pairs.count; ++i) {
      const NameValuePair* pair = trans_->respHeaders.pairs[i];
      if (strcmp(pair->name.Text(), "WWW-Authenticate") == 0) {
        challenges += std::string(pair->value.Text()) + ";";
      }
    }
    EXPECT_EQ(challenges, c.challenges);
  }
}

// Pages with the real Response through the server.
class ResponsePageTest : public ::testing::Test {
 protected:
  // Cached pages from other tests are dropped before the real request objects are installed for
  // the pages.
  void SetUp() override {
    GetPageCache().Clear();
    InstallRequestObjects();
  }
  // The factories are global to the process; putting back the defaults keeps them from reaching
  // tests that run later.
  void TearDown() override { GetActivePageFactories() = ActivePageFactories(); }
};

TEST_F(ResponsePageTest, PagesShapeTheirAnswer) {
  webtest::WebTestServer server;
  // The blank lines before the script do not send the head, so the script can still set the type.
  server.dir().WriteFile("ct.htm", "\r\n\r\n<% Response.ContentType = 'text/plain' %>\r\nhello");
  std::string reply = server.Curl("-D - " + ShellQuote(server.Url("/ct.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(webtest::HeaderOf(reply, "Content-Type"), "text/plain");
  // The leading blank lines are gone, but the line end after the script stays because it belongs
  // to a text with visible characters.
  EXPECT_EQ(webtest::BodyOf(reply), "\r\nhello");
  // Visible text first: the content type can no longer change.
  server.dir().WriteFile("late.htm",
                         "<% Response.WriteMode = 'direct' %>x<% Response.ContentType = 'a/b' %>");
  reply = server.Curl(ShellQuote(server.Url("/late.htm")));
  // The "x" went out at once in direct mode, so the error can only be shown in the body, after it.
  EXPECT_EQ(reply, "x<b>Response headers already sent.</b>") << reply;
  // The test's own date function: pages have no date constructor here.
  ASSERT_EQ(BindGlobalFunction(
                "TestDate", CodeAccessClass::kApplication,
                [](uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
                  result->SetDate(DateTime::Make(2024, 1, 2, 3, 4, 5, 0));
                  return 0;
                }),
            0);
  server.dir().WriteFile("mod.htm", "<% Response.CheckModified(TestDate()) %>body");
  // The client's copy is from 2030 and the page's date from 2024, so the page ends with 304 before
  // "body" is written.
  reply = server.Curl("-D - -H 'If-Modified-Since: Tue, 01 Jan 2030 00:00:00 GMT' " +
                      ShellQuote(server.Url("/mod.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 304 ", 0), 0u) << reply;
  EXPECT_EQ(webtest::BodyOf(reply), "");
  server.dir().WriteFile("go.htm", "<% Response.Redirect('next.htm', 'x') %>");
  reply = server.Curl("-D - " + ShellQuote(server.Url("/go.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 302 Object Moved\r\n", 0), 0u) << reply;
  EXPECT_EQ(webtest::HeaderOf(reply, "Location"), server.Url("/next.htm"));
}

}  // namespace
