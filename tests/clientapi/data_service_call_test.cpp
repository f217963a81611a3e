// LdsCall against a data service served by the real web server on
// loopback: the fake dispatcher answers with the operation's results.
#include "clientapi/data_service_call.h"

#include <gtest/gtest.h>

#include <string>

#include "clientapi/web_service.h"
#include "clientapi_fixture.h"
#include "web/fixed_path_table.h"
#include "web/web_hooks.h"
#include "web/web_test_server.h"

namespace {

// Echo is a plain function with no fixture at hand, so SetUp leaves the element of lds.Other here.
// It points into the form loaded for the running test and has to be set before a request with the
// key "other" arrives.
XmFormElem* other_method = nullptr;

// Answers GetItem with out = the operation's name and the key; the key
// "other" gets the reply of the operation Other instead.
int Echo(KvTrans* trans, const BmStr& operation, XmMethodParamObject* request,
         XmMethodParamObject* result) {
  // The operation name picks the branch: Fetch answers with binary, Put with a length, and all
  // other operations fall through to the key handling below.
  if (TextOf(operation) == "Fetch") {
    BmStr raw;
    // The length is passed because the first byte is NUL and would end a C string. The seven bytes
    // are 0, 1, CR, LF, two dashes and 0xFF; CR LF and two dashes also begin a multipart
    // delimiter, so a reader that split on them alone would cut the value short.
    if (int status = raw.AssignBytes("\0\1\r\n--\xFF", 7)) return status;
    BmVariant blob;
    blob.SetString(raw);
    if (int status = result->JsObject::SetProperty(AtomOf("data"), blob)) return status;
    // Has to be set before WriteParams, which takes no arguments and so can learn of the multipart
    // form only from the object.
    result->multipart = 1;
    return result->WriteParams();
  }
  if (TextOf(operation) == "Put") {
    BmVariant size;
    // Answers the number of bytes received as text, so the test can check a binary parameter
    // without a binary reply: seven bytes in give "7" out.
    size.SetString(BmStr::FromText(
        std::to_string(request->FindMemberByName("blob")->value.ToStr().length).c_str()));
    if (int status = result->JsObject::SetProperty(AtomOf("out"), size)) return status;
    return result->WriteParams();
  }
  const BmStr key = request->FindMemberByName("key")->value.ToStr();
  if (TextOf(key) == "other") {
    // Adopt takes over the reference that new created, so the object is released on the error
    // return as well as after the write.
    Ref<XmMethodParamObject> other = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
    if (int status = other->BindToMethod(other_method, 1)) return status;
    // A hand-made reply has neither the SOAP version nor the transaction, so both are given to it
    // before WriteParams; the version is copied from the result prepared for this request.
    other->soap11 = result->soap11;
    other->transaction = trans;
    return other->WriteParams();
  }
  BmVariant value;
  // Joining both parts shows that the operation name and the key arrived: GetItem with the key
  // "-9" gives "GetItem-9".
  value.SetString(StrConcatText(operation.Text(), key));
  if (int status = result->JsObject::SetProperty(AtomOf("out"), value)) return status;
  return result->WriteParams();
}

int NoAuth(KvTrans*) { return 0; }

// The data service at a path without "/LdsService".
int ServeLds(KvTrans* trans) { return HandleWebService(trans, GetLdsServiceLibrary()); }

// Fills the one parameter that GetItem declares in lds.xmd. Needs a call that PrepareLdsCall has
// already given a request; the status of SetProperty is returned for the caller to check.
int SetKey(LdsCall* call, const char* text) {
  BmVariant key;
  key.SetString(BmStr::FromText(text));
  return call->request->SetProperty(AtomOf("key"), key);
}

// Client and server share one interface form here: LdsCall is prepared for the operations declared
// in lds.xmd, and Echo plays the data service that carries them out.
class LdsCallTest : public ClientApiTest {
 protected:
  void SetUp() override {
    // Comes first because WriteForm reads through the "file" scheme and the design check that the
    // base class sets up.
    ClientApiTest::SetUp();
    XmForm* form = WriteForm("lds.xmd",
                             "<QARSO-FORM WEB-SERVICE-PATH=\"/services/LdsService\"><lds>"
                             "<METHOD NAME=\"GetItem\" EXPR=\"1\">"
                             "<PARAM NAME=\"key\" TYPE=\"string\"/>"
                             "<RESULT NAME=\"out\" TYPE=\"string\"/></METHOD>"
                             "<METHOD NAME=\"Other\" EXPR=\"1\"/>"
                             "<METHOD NAME=\"Fetch\" EXPR=\"1\">"
                             "<RESULT NAME=\"data\" TYPE=\"binary\" STREAM-ACCESS=\"1\"/>"
                             "</METHOD>"
                             "<METHOD NAME=\"Put\" EXPR=\"1\">"
                             "<PARAM NAME=\"blob\" TYPE=\"binary\"/>"
                             "<RESULT NAME=\"out\" TYPE=\"string\"/></METHOD>"
                             "</lds></QARSO-FORM>");
    ASSERT_NE(form, nullptr);
    other_method = FindFormElemByPath(form, "lds.Other");
    lds_.interface = form;
    // The library is handed over by address, so lds_ has to stay alive until TearDown clears the
    // pointer again.
    SetLdsServiceLibrary(&lds_);
    // Stands in for the data service (src/lds), which sets the real hook in the program.
    GetLdsServiceHooks().eval = &Echo;
    RegisterFixedPathHandler("/svc/Other", &ServeLds);
  }
  void TearDown() override {
    RegisterFixedPathHandler("/svc/Other", nullptr);
    // Cleared while lds_ still exists, since the member dies with the fixture but the global
    // pointer would not.
    SetLdsServiceLibrary(nullptr);
    GetLdsServiceHooks() = LdsServiceHooks();
    ClientApiTest::TearDown();
  }
  static BmUrl Url(const webtest::WebTestServer& server, const std::string& path) {
    BmUrl url;
    EXPECT_EQ(url.Parse(server.Url(path).c_str(), BmUrl()), 0);
    return url;
  }
  struct Server : webtest::WebTestServer {
    // Set in the constructor body, so the base class has finished its own set-up before the hook
    // is put in place.
    Server() { GetWebAppHooks().call_on_web_request = &NoAuth; }
  };

  WebServiceLibrary lds_;
};

TEST_F(LdsCallTest, PostsTheRequestAndReadsTheResults) {
  Server server;
  // The second path shows that a query string does not keep the address from being recognised as
  // the data service.
  for (const char* path : {"/services/LdsService", "/services/LdsService?x=1"}) {
    SCOPED_TRACE(path);
    LdsCall call;
    ASSERT_OK(PrepareLdsCall(&call, Url(server, path), BmStr::FromText("GetItem")));
    EXPECT_EQ(call.toDataService, 1);
    ASSERT_OK(SetKey(&call, "-9"));
    ASSERT_OK(PostLdsCall(&call));
    EXPECT_EQ(TextOf(call.result->FindMemberByName("out")->value.ToStr()), "GetItem-9");
  }
}

TEST_F(LdsCallTest, AnMtomRequestCarriesItsBinaryParameter) {
  Server server;
  LdsCall call;
  ASSERT_OK(PrepareLdsCall(&call, Url(server, "/services/LdsService"), BmStr::FromText("Put")));
  // Chosen before PostLdsCall, which builds the message from the request object; the seven bytes
  // must then arrive uncut, as the "7" in the answer shows.
  call.request->multipart = 1;
  BmStr raw;
  ASSERT_OK(raw.AssignBytes("\0\1\r\n--\xFF", 7));
  BmVariant blob;
  blob.SetString(raw);
  ASSERT_OK(call.request->JsObject::SetProperty(AtomOf("blob"), blob));
  ASSERT_OK(PostLdsCall(&call));
  EXPECT_EQ(TextOf(call.result->FindMemberByName("out")->value.ToStr()), "7");
}

TEST_F(LdsCallTest, AStreamAccessResultStaysCurrent) {
  Server server;
  LdsCall call;
  ASSERT_OK(PrepareLdsCall(&call, Url(server, "/services/LdsService"), BmStr::FromText("Fetch")));
  ASSERT_OK(PostLdsCall(&call));
  ASSERT_TRUE(call.reply);
  TFile* part = nullptr;
  ASSERT_OK(call.result->GetBinaryParam(BmStr::FromText("data"), &part));
  // Takes over the reference that GetBinaryParam handed out, so the part is released even when a
  // later assertion leaves the test.
  Ref<TFile> held = Ref<TFile>::Adopt(part);
  BmStr read;
  ASSERT_OK(part->ReadAllToStr(&read, false));
  // The expected string is built with its length, otherwise it would end at the leading NUL and
  // compare as empty.
  EXPECT_EQ(TextOf(read), std::string("\0\1\r\n--\xFF", 7));
}

TEST_F(LdsCallTest, UnknownOperationsAndOtherReplies) {
  Server server;
  {
    LdsCall call;
    // Missing is not among the METHOD elements of lds.xmd, so preparing the call already fails,
    // with status 3.
    EXPECT_EQ(
        PrepareLdsCall(&call, Url(server, "/services/LdsService"), BmStr::FromText("Missing")), 3);
  }
  {
    LdsCall call;
    ASSERT_OK(PrepareLdsCall(&call, Url(server, "/svc/Other"), BmStr::FromText("GetItem")));
    EXPECT_EQ(call.toDataService, 0);
    ASSERT_OK(SetKey(&call, "other"));
    // The key makes Echo send a proper reply of the operation Other. It answers the wrong
    // question, so the call fails with 8 and keeps no reply.
    EXPECT_EQ(PostLdsCall(&call), 8);
    EXPECT_EQ(LastError(), "Invalid response message name");
    EXPECT_FALSE(call.reply);
  }
  {
    LdsCall call;
    ASSERT_OK(PrepareLdsCall(&call, Url(server, "/svc/Other"), BmStr::FromText("GetItem")));
    ASSERT_OK(SetKey(&call, "other"));
    // With the raw reply asked for, the same mismatched answer is accepted and handed over with
    // its headers. The content type is the one of SOAP 1.2.
    call.rawReply = 1;
    ASSERT_OK(PostLdsCall(&call));
    ASSERT_TRUE(call.reply);
    EXPECT_STREQ(call.replyHeaders.GetValue("Content-Type"), "application/soap+xml");
  }
}

}  // namespace
