// A METHOD's parameters read from a request and its results written as the
// transaction's response, through the real web server and curl.
#include <gtest/gtest.h>

#include <string>

#include "clientapi/xm_method_param_object.h"
#include "clientapi_fixture.h"
#include "forms/xm_form_elem.h"
#include "web/fixed_path_table.h"
#include "web/web_test_server.h"

namespace {

// The handler is a plain function that receives nothing but the transaction, so the test hands it
// the METHOD through this pointer. It is borrowed from the form and has to be set before the first
// request arrives.
XmFormElem* echo_method = nullptr;

// Echo(x) answers y = "echo:" + x in the request's SOAP version.
int EchoHandler(KvTrans* trans) {
  Ref<XmMethodParamObject> request = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  const char* type = trans->reqHeaders.GetValue("Content-Type");
  request->headers.AppendPair("Content-Type", type != nullptr ? type : "");
  if (trans->bodyStream == nullptr) return 3;
  // Adopt takes over a reference without adding one. The extra AddRef gives the request object its
  // own, so that its release doesn't use up the one the transaction holds.
  trans->bodyStream->AddRef();
  request->input = Ref<TFile>::Adopt(trans->bodyStream);
  if (int status = request->BeginReading()) return status;
  if (int status = request->BindToMethod(echo_method, 0)) return status;
  // Status 4 marks the end of the parameters and is the normal way out; any other nonzero status
  // is returned as a failure. Each parameter takes three calls in this order: move to it, read its
  // value, finish it.
  for (int status = request->ReadNextParam(); status != 4; status = request->ReadNextParam()) {
    if (status != 0) return status;
    if (int read = request->ReadParamValue()) return read;
    if (int finish = request->ReadNextParamFinish()) return finish;
  }
  Ref<XmMethodParamObject> reply = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  // Bound with 1 for the results, where the request was bound with 0 for the parameters. SOAP
  // version and code page are copied before WriteParams, so the answer goes out in the form the
  // caller used.
  if (int status = reply->BindToMethod(echo_method, 1)) return status;
  reply->soap11 = request->soap11;
  reply->codePage = request->codePage;
  reply->transaction = trans;
  // The value is already decoded: "a &lt; b" in the body is "a < b" here, y becomes "echo:a < b",
  // and writing escapes it again to "echo:a &lt; b".
  const BmStr x = request->FindMemberByName("x")->value.ToStr();
  (void)reply->JsObject::SetProperty(AtomOf("y"), [&] {
    BmVariant v;
    v.SetString(StrConcatText("echo:", x));
    return v;
  }());
  return reply->WriteParams();
}

class MethodParamTransactionTest : public ClientApiTest {};

TEST_F(MethodParamTransactionTest, ARequestReadAndItsReplyWritten) {
  XmForm* form = WriteForm("e.xmd",
                           "<QARSO-FORM><doc><METHOD NAME=\"Echo\" EXPR=\"1\">"
                           "<PARAM NAME=\"x\" TYPE=\"string\"/><RESULT NAME=\"y\" TYPE=\"string\"/>"
                           "</METHOD></doc></QARSO-FORM>");
  ASSERT_NE(form, nullptr);
  echo_method = FindFormElemByPath(form, "doc.Echo");
  ASSERT_NE(echo_method, nullptr);
  RegisterFixedPathHandler("/soap-echo", EchoHandler);
  {
    // The inner block ends the server's life before the handler is unregistered below, so no
    // request can meet the path while it is being changed.
    webtest::WebTestServer server;
    ASSERT_NE(server.port(), 0);
    const std::string body =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<Echo><x>a &lt; b</x></Echo></soap:Body></soap:Envelope>";
    const std::string file = server.dir().WriteFile("req.xml", body);
    const std::string reply =
        server.Curl("-i -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" +
                    ShellQuote(file) + " " + server.Url("/soap-echo"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/xml\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\t\t<EchoResponse xmlns="), std::string::npos) << reply;
    EXPECT_NE(reply.find("\t\t\t<y>echo:a &lt; b</y>\r\n\t\t</EchoResponse>"), std::string::npos)
        << reply;
  }
  // The path table outlives this test, while echo_method points into this test's form; taking the
  // handler out keeps later tests from reaching it.
  RegisterFixedPathHandler("/soap-echo", nullptr);
}

}  // namespace
