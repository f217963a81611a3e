// GetDoc and PutDoc over the real server, curl as the client and xmllint
// and jq reading the replies.
#include <gtest/gtest.h>

#include <string>

#include "app/app_request_view.h"
#include "app/restricted_zone.h"
#include "app/xm_doc_def_object.h"
#include "client_api_documents_fixture.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "forms/form_source_hooks.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_server.h"

namespace desktoptest {
namespace {

// Runs GetDoc and PutDoc calls through a live server and judges them by status, headers, body, the
// file left on disk and the action log. The fixture replaces process-wide hooks for form loading,
// login and the request view, so the login name given to curl decides the user id that form script
// sees. Test files are written under the local root and reached by two routes: documents by
// x-local URLs, forms by file URLs. The PutDoc tests use the same fixture under another name.
std::string Xmllint(const std::string& xml, const std::string& xpath) {
  TempDir scratch;
  const std::string file = scratch.WriteFile("doc.xml", xml);
  return RunCommand("xmllint --xpath " + ShellQuote(xpath) + " " + ShellQuote(file) + " 2>&1");
}

// Prints the parsed reply compactly on one line. Errors are dropped, so a reply that is not JSON
// cannot equal the expected text; Xmllint instead keeps error output in its result, where a failed
// comparison shows it.
std::string Jq(const std::string& json) {
  TempDir scratch;
  const std::string file = scratch.WriteFile("reply.json", json);
  return RunCommand("jq -c . " + ShellQuote(file) + " 2>/dev/null");
}

// Forms in these tests are named by file URLs, so only that scheme passes; the comparison is exact
// and case-sensitive.
int AcceptFileForms(const BmUrl& url) {
  return strcmp(url.scheme.Text(), "file") == 0 ? 0 : RaiseError("Invalid url scheme");
}

// The application's login check as its OnCheckAuth would answer:
// "reader" is user 7, any other login user 8 ("admin" the administrator).
int LogInUsers(KvTrans* trans) {
  // Both fields are assigned on every call, so neither depends on what the request held before.
  // The password is not looked at.
  trans->isLdsAdminAuth = strcmp(trans->authLogin.Text(), "admin") == 0;
  trans->authUserId = strcmp(trans->authLogin.Text(), "reader") == 0 ? 7 : 8;
  return 0;
}

class ClientApiGetDocTest : public ClientApiDocTest {
 protected:
  // The base SetUp runs first because it opens the database and prepares the object type; only
  // then are the hooks of this fixture laid over it.
  void SetUp() override {
    ClientApiDocTest::SetUp();
    // Form code sees the application's names (LdsCurUserID) as in the server.
    static const bool app_object = [] {
      RegisterXmDocDefObjectMembers();
      InstallAppScriptObject();
      return true;
    }();
    (void)app_object;
    // The whole hook struct is copied before its member is changed, so that TearDown can put back
    // the earlier state.
    saved_forms_ = GetFormSourceHooks();
    GetFormSourceHooks().check_design_db = &AcceptFileForms;
    // The copy must come before InstallWebRequestView; taken afterwards, it would hold the view
    // that TearDown has to remove.
    saved_request_ = GetAppRequestHooks();
    InstallWebRequestView();  // the program's view of the request
    GetWebAppHooks().process_auth = &LogInUsers;
    // Names the directory that WriteLocal fills for "forms/...". The trailing slash lets a test
    // append a bare file name.
    forms_ = "file://" + LocalScheme::root + "/forms/";
  }
  // This fixture's hooks go back before the base class takes down what lies beneath them.
  void TearDown() override {
    GetAppRequestHooks() = saved_request_;
    GetFormSourceHooks() = saved_forms_;
    ClientApiDocTest::TearDown();
  }
  std::string forms_;

 private:
  FormSourceHooks saved_forms_;
  AppRequestHooks saved_request_;
};

TEST_F(ClientApiGetDocTest, AnswersTheDocumentAsXmlInTheAskedCharset) {
  WriteLocal("db/note.xml", "<note><a>caf\xC3\xA9</a><b>2</b></note>");
  const Params params = {{"DocUrl", "x-local://db/note.xml"}, {"Charset", "utf-8"}};
  Reply reply = Api("GET", "GetDoc", params);
  ASSERT_EQ(StatusOf(reply.head), 200) << reply.head;
  EXPECT_EQ(Header(reply.head, "Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(Header(reply.head, "Cache-Control"), "no-cache");
  // Compared in bytes: the accented letter counts as two in UTF-8, so a length counted in
  // characters would be one short.
  EXPECT_EQ(Header(reply.head, "Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.body.rfind("<note", 0), 0u) << reply.body;  // no declaration
  EXPECT_EQ(Xmllint(reply.body, "string(/note/a)"), "caf\xC3\xA9");
  // The document names no form, so there is no write check that could refuse and lead to the mark.
  EXPECT_FALSE(Has(reply.body, "READ-ONLY"));

  Reply latin = Api("GET", "GetDoc", {{"DocUrl", "x-local://db/note.xml"}, {"Charset", "koi8-r"}});
  EXPECT_EQ(Header(latin.head, "Content-Type"), "text/xml; charset=koi8-r") << latin.head;
  Reply unknown = Api("GET", "GetDoc", {{"DocUrl", "x-local://db/note.xml"}, {"Charset", "x-no"}});
  EXPECT_EQ(Header(unknown.head, "X-Error-Message"), "Unknown charset: x-no");
}

TEST_F(ClientApiGetDocTest, RefusesWrongMethodsSchemesAndArguments) {
  WriteLocal("db/note.xml", "<note><a>1</a></note>");
  // The file really exists, so the file URL case below fails for its scheme and not because
  // nothing is there.
  WriteLocal("secret.txt", "<secret/>");
  struct Case {
    const char* method;
    Params params;
    int status;
    // An empty message means that only the status is compared.
    const char* message;
  };
  const Case cases[] = {
      {"POST", {{"DocUrl", "x-local://db/note.xml"}}, 500, "Wrong HTTP method"},
      {"GET", {}, 500, ""},
      {"GET",
       {{"DocUrl", "file://" + LocalScheme::root + "/secret.txt"}},
       500,
       "Invalid url scheme"},
      {"GET", {{"DocUrl", "http://127.0.0.1/x.xml"}}, 500, "Invalid url scheme"},
      {"GET", {{"DocUrl", "x-local://nodb/note.xml"}}, 500, "Database is not allowed: nodb"},
      {"GET",
       {{"DocUrl", "x-local://db/note.xml"}, {"TryLock", "yes"}},
       500,
       "Value is not boolean"},
      {"GET", {{"DocUrl", "x-local://db/note.xml"}, {"TryLock", "1"}}, 200, ""},
      {"GET", {{"DocUrl", "x-local://db/note.xml"}, {"TryLock", "false"}}, 200, ""},
  };
  for (const Case& c : cases) {
    // The label is the value of the last parameter. The case without parameters needs the guard,
    // since back() on an empty vector is undefined.
    SCOPED_TRACE(std::string(c.method) + " " + (c.params.empty() ? "" : c.params.back().second));
    Reply reply = Api(c.method, "GetDoc", c.params);
    EXPECT_EQ(StatusOf(reply.head), c.status) << reply.head;
    if (*c.message != 0) {
      EXPECT_EQ(Header(reply.head, "X-Error-Message"), c.message);
    }
    if (c.status == 500) {
      EXPECT_FALSE(Has(reply.body, "<secret"));
    }
  }
  // Without a login the caller is asked for one.
  EXPECT_EQ(StatusOf(Api("GET", "GetDoc", {{"DocUrl", "x-local://db/note.xml"}}, "", "").head),
            401);
}

TEST_F(ClientApiGetDocTest, AnAnonymousZoneReadsOnlyItsListedUrls) {
  WriteLocal("db/open.xml", "<open><a>1</a></open>");
  WriteLocal("db/closed.xml", "<closed><a>1</a></closed>");
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  zone.allowAnonymousAccess = true;
  auto* listed = new BmUrl;
  ASSERT_EQ(listed->Parse("x-local://db/open.xml", BmUrl::Empty()), 0);
  ASSERT_EQ(zone.urls.Append(listed), 0);
  ASSERT_EQ(app_->RegisterRestrictedZone(zone), 0);
  // Passed as the options argument, this replaces the default "-u ann:pw", so the zone calls carry
  // no login at all.
  const std::string kiosk = "-H 'X-Qarso-Restricted-Zone: kiosk'";
  Reply open = Api("GET", "GetDoc", {{"DocUrl", "x-local://db/open.xml"}}, "", kiosk);
  EXPECT_EQ(StatusOf(open.head), 200) << open.head;
  EXPECT_EQ(Xmllint(open.body, "string(/open/a)"), "1");
  // This file sits in the same database and differs from the open one only in not being listed, so
  // the list alone decides.
  Reply closed = Api("GET", "GetDoc", {{"DocUrl", "x-local://db/closed.xml"}}, "", kiosk);
  EXPECT_EQ(Header(closed.head, "X-Error-Message"), "Not allowed in restricted zone");
  EXPECT_FALSE(Has(closed.body, "<closed"));
}

TEST_F(ClientApiGetDocTest, ReadOnlyMarkIsForTheRefusedCallerOnly) {
  // The expression is false for user 7 and true for the others: "reader" logs in as 7 and gets the
  // mark, "ann" logs in as 8 and does not.
  WriteLocal("forms/note.xmd",
             "<QARSO-FORM><note><a TYPE=\"string\"/>"
             "<METHOD NAME=\"OnCheckWriteAccess\" EXPR=\"LdsCurUserID != 7\">"
             "<PARAM NAME=\"elem\"/></METHOD></note></QARSO-FORM>");
  WriteLocal("db/note.xml", "<note QARSO-FORM=\"" + forms_ + "note.xmd\"><a>1</a></note>");
  const Params params = {{"DocUrl", "x-local://db/note.xml"}};
  Reply reader = Api("GET", "GetDoc", params, "", "-u reader:pw");
  ASSERT_EQ(StatusOf(reader.head), 200) << reader.head;
  EXPECT_EQ(Xmllint(reader.body, "string(/note/@READ-ONLY)"), "1") << reader.body;
  EXPECT_EQ(Xmllint(reader.body, "string(/note/@QARSO-FORM)"), forms_ + "note.xmd");
  // Asked second on purpose: a mark left on a copy shared between requests would show up in this
  // reply.
  Reply writer = Api("GET", "GetDoc", params, "", "-u ann:pw");
  ASSERT_EQ(StatusOf(writer.head), 200) << writer.head;
  EXPECT_FALSE(Has(writer.body, "READ-ONLY")) << writer.body;
  EXPECT_EQ(Xmllint(writer.body, "string(/note/a)"), "1");
}

TEST_F(ClientApiGetDocTest, ReadRefusalsAnswer403) {
  WriteLocal("db/note.xml", "<note><a>1</a></note>");
  GetWebAppHooks().check_url_read_access = [](KvTrans* trans, const BmUrl&) {
    return trans->SendForbidden();
  };
  // The default login is sent, so the answer is 403 from the hook and not 401 for missing
  // credentials.
  Reply reply = Api("GET", "GetDoc", {{"DocUrl", "x-local://db/note.xml"}});
  EXPECT_EQ(StatusOf(reply.head), 403) << reply.head;
  EXPECT_FALSE(Has(reply.body, "<note"));
}

using ClientApiPutDocTest = ClientApiGetDocTest;

TEST_F(ClientApiPutDocTest, ReplacesTheOpenSharedCopyAndLogsTheSave) {
  WriteLocal("forms/note.xmd", "<QARSO-FORM><note><a TYPE=\"string\"/></note></QARSO-FORM>");
  const std::string form = forms_ + "note.xmd";
  WriteLocal("db/note.xml", "<note QARSO-FORM=\"" + form + "\"><a>old</a></note>");
  BmUrl url;
  ASSERT_EQ(url.Parse("x-local://db/note.xml", BmUrl::Empty()), 0);
  DocLoadOptions cached;
  // Puts the document into the shared cache, so that there is an open copy for the save to
  // replace.
  cached.DocsCache = 1;
  XmDoc* open = nullptr;
  ASSERT_EQ(FetchDoc(url, nullptr, DocOpenParams(), cached, &open), 0)
      << GetLastRaisedMessageForTest();

  Reply reply = Api("POST", "PutDoc", {{"DocUrl", "x-local://db/note.xml"}},
                    "<note QARSO-FORM=\"" + form + "\"><a>new</a></note>");
  ASSERT_EQ(StatusOf(reply.head), 200) << reply.head;
  EXPECT_EQ(Header(reply.head, "Content-Type"), "application/json");
  EXPECT_EQ(Jq(reply.body), "{\"Success\":1}");
  EXPECT_EQ(Xmllint(ReadLocal("db/note.xml"), "string(/note/a)"), "new");
  XmDoc* now = FindCachedDoc(url);
  ASSERT_NE(now, nullptr);
  // The cached object must be another one, not the old one edited in place. The old pointer is
  // only compared, not followed.
  EXPECT_NE(now, open);
  EXPECT_TRUE(LogCapture::Has("actions|SAVE\tx-local://db/note.xml\t" + form + "\tann"));
  // The fields are separated by tabs, so a tab after the login would mean that a further field was
  // logged.
  EXPECT_FALSE(LogCapture::Has("actions|SAVE\tx-local://db/note.xml\t" + form + "\tann\t"));
}

TEST_F(ClientApiPutDocTest, StoresNothingForBadInputOrARefusedSave) {
  WriteLocal("db/note.xml", "<note><a>old</a></note>");
  const Params url = {{"DocUrl", "x-local://db/note.xml"}};
  Reply broken = Api("POST", "PutDoc", url, "<note><a>");
  // Only the start is fixed; the parser's own text follows it. Calling rfind with position 0
  // matches nowhere but at the beginning.
  EXPECT_EQ(Header(broken.head, "X-Error-Message").rfind("Unable to parse document data: ", 0), 0u)
      << broken.head;
  Reply empty = Api("POST", "PutDoc", url, "");
  EXPECT_EQ(StatusOf(empty.head), 500) << empty.head;

  // The body is well formed here, which leaves the flag as the only reason to refuse.
  Reply yes = Api("POST", "PutDoc", {url[0], {"WriteDocInfo", "yes"}}, "<note><a>new</a></note>");
  EXPECT_EQ(Header(yes.head, "X-Error-Message"), "Value is not boolean");
  Reply get = Api("GET", "PutDoc", url);
  EXPECT_EQ(Header(get.head, "X-Error-Message"), "Wrong HTTP method");
  Reply file = Api("POST", "PutDoc", {{"DocUrl", "file:///tmp/x.xml"}}, "<note/>");
  EXPECT_EQ(Header(file.head, "X-Error-Message"), "Invalid url scheme");
  SaveCheck::refuse = true;
  Reply refused = Api("POST", "PutDoc", url, "<note><a>new</a></note>");
  EXPECT_EQ(StatusOf(refused.head), 403) << refused.head;
  // One comparison covers all the refusals above, since any of them that wrote would have changed
  // this text.
  EXPECT_EQ(ReadLocal("db/note.xml"), "<note><a>old</a></note>");

  SaveCheck::refuse = false;
  // The counterpart to the refusals: the same URL and body are stored once the check passes, with
  // "0" and "true" both taken as booleans.
  Reply stored = Api("POST", "PutDoc", {url[0], {"WriteDocInfo", "0"}, {"NeverSaved", "true"}},
                     "<note><a>new</a></note>");
  EXPECT_EQ(stored.body, "{\"Success\":1}") << stored.head;
  EXPECT_EQ(Xmllint(ReadLocal("db/note.xml"), "string(/note/a)"), "new");
}

}  // namespace
}  // namespace desktoptest
