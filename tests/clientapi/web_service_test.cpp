// Script web services through the real web server: the WSDL checked line
// by line and by xmllint, calls by curl and by python3-zeep built from the
// WSDL, and the faults of failing calls.
#include "clientapi/web_service.h"

#include <gtest/gtest.h>

#include <string>

#include "base/thread_error.h"
#include "clientapi/xm_method_param_object.h"
#include "clientapi_fixture.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_standard_environments.h"
#include "web/fixed_path_table.h"
#include "web/web_hooks.h"
#include "web/web_test_server.h"

namespace {

// Serves script methods declared in a form as a SOAP web service on a real server, and checks the
// WSDL, the answers and the faults. A request to /ws/Orders goes to ServeOrders, which hands it to
// HandleWebService with this library; the methods then run script that may call the native
// functions Fail, FailUser and Answered. The library and the status below are shared by the
// handlers and the tests, so SetUp resets both, and a test may change them before it sends a
// request.
WebServiceLibrary service;
int on_web_request_status = 0;

// The library is read at each request, so a test can put in another form without registering the
// path again.
int ServeOrders(KvTrans* trans) { return HandleWebService(trans, service); }

int OnWebRequest(KvTrans* trans) {
  // Status 2 means the request has been answered: the 204 headers are sent here and the call goes
  // no further. If writing them fails, 8 is returned instead. Any other preset status is passed on
  // as it is.
  if (on_web_request_status == 2) {
    trans->respStatus = 204;
    trans->respStatusText = BmStr::FromText("No Content");
    return trans->WriteRespHeaders(true) == 0 ? 2 : 8;
  }
  return on_web_request_status;
}

// Fail(text) and FailUser(text): a plain error and a final user error.
int Fail(uint64_t name, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  const BmStr text = args->count > 0 ? args->data[0]->ToStr() : BmStr();
  // One function is registered under two names, and the atom it was called by decides which kind
  // of error is raised.
  if (name == AtomOf("FailUser")) return RaiseFinalUserError(text.Text());
  return RaiseError(text.Text());
}

// Answered(code): sets the response status as a method that answers the
// request itself would, then stops with status 2 as Cancel does.
int Answered(uint64_t, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  // The transaction is reached through the script variable Request; without it, or without an
  // argument, the function gives up with 3 before touching the response.
  JsVariable* request = env->FindVariable(AtomOf("Request"));
  if (request == nullptr || args->count == 0) return 3;
  auto* trans = static_cast<KvTrans*>(request->value.object);
  // Only the first character counts, and it must be a digit: '2' gives 2 * 100 + 2 = 202.
  trans->respStatus = static_cast<int>(args->data[0]->ToStr().Text()[0] - '0') * 100 + 2;
  trans->respStatusText = BmStr::FromText("Answered");
  return 2;
}

// The data service's dispatcher: answers the operation's name and the
// request's one parameter as the result "out".
BmStr lds_operation;
int FakeEvalLdsRequest(KvTrans*, const BmStr& operation, XmMethodParamObject* request,
                       XmMethodParamObject* result) {
  lds_operation = StrConcatText("", operation);
  BmVariant value;
  // Joining both parts shows that the operation and the parameter arrived: GetItem with key -7
  // gives GetItem-7.
  value.SetString(StrConcatText(operation.Text(), request->FindMemberByName("key")->value.ToStr()));
  if (int status = result->JsObject::SetProperty(AtomOf("out"), value)) return status;
  // Comes after the property is set, so that the result has its value when it is written.
  return result->WriteParams();
}

// Each method serves one case. In Echo the brackets make n + 1 an addition before the text is
// joined, so n = 1 ends in 2 and not in 11. The text in Broken passes through two layers: the
// form's XML turns &lt; into <, and the script turns the doubled backslash sequences into a real
// CR and LF.
constexpr char kOrdersForm[] =
    "<QARSO-FORM WEB-SERVICE-PATH=\"/ws/Orders\"><orders>"
    "<METHOD NAME=\"Echo\" EXPR=\"CurMethodResult.y = 'echo:' + x + ':' + (n + 1)\">"
    "<PARAM NAME=\"x\" TYPE=\"string\"/><PARAM NAME=\"n\" TYPE=\"integer\"/>"
    "<PARAM NAME=\"flag\" TYPE=\"bool\" OPTIONAL=\"1\"/><PARAM NAME=\"when\" TYPE=\"date\"/>"
    "<RESULT NAME=\"y\" TYPE=\"string\"/></METHOD>"
    "<METHOD NAME=\"Ping\" EXPR=\"1\"/>"
    "<METHOD NAME=\"Answer\" EXPR=\"Answered('2')\"/>"
    "<METHOD NAME=\"Size\" EXPR=\"CurMethodResult.n = bin.length\">"
    "<PARAM NAME=\"bin\" TYPE=\"binary\"/><RESULT NAME=\"n\" TYPE=\"integer\"/></METHOD>"
    "<METHOD NAME=\"Broken\" EXPR=\"Fail('line one\\r\\nline &lt;two&gt;')\"/>"
    "<METHOD NAME=\"Refused\" EXPR=\"FailUser('Not allowed here')\"/>"
    "<METHOD NAME=\"Order\" EXPR=\"1\"><PARAM NAME=\"order\" TYPE=\"record\">"
    "<item MULTIPLE=\"1\" OPTIONAL=\"1\"><qty TYPE=\"integer\"/></item>"
    "<paid TYPE=\"bool\" NULL-FALSE=\"1\"/><due TYPE=\"date\" TIME=\"0\"/>"
    "</PARAM></METHOD>"
    "</orders></QARSO-FORM>";

class WebServiceTest : public ClientApiTest {
 protected:
  void SetUp() override {
    ClientApiTest::SetUp();
    (void)GlobalEnvironment().AddNativeFunctionByName("Fail", &Fail);
    (void)GlobalEnvironment().AddNativeFunctionByName("FailUser", &Fail);
    (void)GlobalEnvironment().AddNativeFunctionByName("Answered", &Answered);
    form_ = WriteForm("orders.xmd", kOrdersForm);
    ASSERT_NE(form_, nullptr);
    // The library is global, so it is replaced by a fresh one to drop what an earlier test left in
    // it.
    service = WebServiceLibrary();
    service.interface = form_;
    on_web_request_status = 0;
    RegisterFixedPathHandler("/ws/Orders", &ServeOrders);
  }
  void TearDown() override {
    // The path table outlives the fixture; clearing the entry keeps later tests from reaching this
    // handler.
    RegisterFixedPathHandler("/ws/Orders", nullptr);
    ClientApiTest::TearDown();
  }
  // A server whose OnWebRequest is the fake above.
  struct Server : webtest::WebTestServer {
    // The base constructor has already run at this point, so this hook replaces whatever it may
    // have set.
    Server() { GetWebAppHooks().call_on_web_request = &OnWebRequest; }
  };
  std::string Post(const Server& server, const std::string& content_type, const std::string& body) {
    // The body travels through a file because a command line cannot carry zero bytes, and
    // --data-binary sends line breaks unchanged. With -i the response headers come back too, so
    // callers can check status, headers and body in one string.
    const std::string file = server.dir().WriteFile("req.xml", body);
    return server.Curl("-i -H " + ShellQuote("Content-Type: " + content_type) + " --data-binary @" +
                       ShellQuote(file) + " " + server.Url("/ws/Orders"));
  }
  static std::string Envelope11(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
  }

  XmForm* form_ = nullptr;
};

TEST_F(WebServiceTest, WsdlDescribesTheDeclaredMethods) {
  Server server;
  const std::string reply = server.Curl("-i " + server.Url("/ws/Orders?wsdl"));
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: text/xml"), std::string::npos);
  // Each entry is one unbroken piece of the WSDL. Where an entry spans several lines it also
  // proves that these lines follow one another directly, in the order of the declaration.
  const std::string lines[] = {
      "\t<wsdl:portType name=\"OrdersSoap\">\r\n",
      "\t<wsdl:binding name=\"OrdersSoap\" type=\"tns:OrdersSoap\">\r\n",
      "\t<wsdl:service name=\"Orders\">\r\n",
      "\t\t<wsdl:port name=\"OrdersSoap\" binding=\"tns:OrdersSoap\">\r\n",
      "\t\t\t<soap:address location=\"" + server.Url("/ws/Orders") + "\"/>\r\n",
      "\t\t\t<soap:operation soapAction=\"http://tarvo.dev/services/Echo\" "
      "style=\"document\"/>\r\n",
      // string, integer and bool entries; a date entry is open content.
      "\t\t\t\t\t\t<xs:element name=\"x\" type=\"xs:string\"/>\r\n"
      "\t\t\t\t\t\t<xs:element name=\"n\" type=\"xs:long\"/>\r\n"
      "\t\t\t\t\t\t<xs:element name=\"flag\" type=\"xs:boolean\" minOccurs=\"0\"/>\r\n"
      "\t\t\t\t\t\t<xs:element name=\"when\">\r\n"
      "\t\t\t\t\t\t\t<xs:complexType>\r\n\t\t\t\t\t\t\t\t<xs:sequence>\r\n"
      "\t\t\t\t\t\t\t\t\t<xs:any processContents=\"lax\" minOccurs=\"0\" "
      "maxOccurs=\"unbounded\"/>\r\n",
      // A method without parameters and results.
      "\t\t\t<xs:element name=\"Ping\">\r\n\t\t\t\t<xs:complexType>\r\n"
      "\t\t\t\t\t<xs:sequence>\r\n\t\t\t\t\t</xs:sequence>\r\n\t\t\t\t</xs:complexType>\r\n"
      "\t\t\t</xs:element>\r\n\t\t\t<xs:element name=\"PingResponse\">\r\n"
      "\t\t\t</xs:element>\r\n",
      // A record with a MULTIPLE OPTIONAL element, a NULL-FALSE bool, a date.
      "\t\t\t\t\t\t<xs:element name=\"order\">\r\n"
      "\t\t\t\t\t\t\t<xs:complexType>\r\n\t\t\t\t\t\t\t\t<xs:sequence>\r\n"
      "\t\t\t\t\t\t<xs:element name=\"item\" minOccurs=\"0\" maxOccurs=\"unbounded\">\r\n",
      "\t\t\t\t\t\t<xs:element name=\"qty\" type=\"xs:long\"/>\r\n",
      "\t\t\t\t\t\t<xs:element name=\"paid\" type=\"xs:boolean\" default=\"false\"/>\r\n"
      "\t\t\t\t\t\t<xs:element name=\"due\" type=\"xs:date\"/>\r\n",
      "\t<wsdl:message name=\"EchoSoapIn\">\r\n"
      "\t\t<wsdl:part name=\"parameters\" element=\"tns:Echo\"/>\r\n\t</wsdl:message>\r\n",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(reply.find(line), std::string::npos) << line;
  }
  // 21 characters are the line break (2) and the closing tag (19).
  EXPECT_EQ(reply.substr(reply.size() - 21), "\r\n</wsdl:definitions>");
  // The blank line that ends the headers is four characters long; the WSDL starts right after it.
  const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
  const std::string file = server.dir().WriteFile("orders.wsdl", body);
  // Equality with ok demands both a zero exit status and no warnings, because error output is
  // merged into the result.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1 && echo ok"), "ok");

  // Only the exact query wsdl gets the description. Upper case, a further parameter or no query at
  // all is taken as a method call, and a call by GET is refused.
  for (const char* query : {"?WSDL", "?wsdl&x=1", ""}) {
    SCOPED_TRACE(query);
    const std::string refused =
        server.Curl("-i " + ShellQuote(server.Url(std::string("/ws/Orders") + query)));
    EXPECT_NE(refused.find("Invalid HTTP method"), std::string::npos) << refused.substr(0, 300);
  }
}

TEST_F(WebServiceTest, ZeepCallsAMethodFromTheWsdl) {
  Server server;
  // The optional flag is left out, while when is required by the schema and gets an empty value as
  // open content. The answer shows 41 + 1 = 42, and a<b has to survive escaping in both
  // directions.
  const std::string script =
      "import zeep, datetime\n"
      "c = zeep.Client('" +
      server.Url("/ws/Orders?wsdl") +
      "')\n"
      "print(c.service.Echo(x='a<b', n=41, when={}))\n";
  const std::string py = server.dir().WriteFile("call.py", script);
  EXPECT_EQ(RunCommand(std::string(webtest::kPython) + " " + ShellQuote(py) + " 2>&1"),
            "echo:a<b:42");
}

TEST_F(WebServiceTest, CallsAndFaults) {
  Server server;
  // Both flag and when are absent, although only flag is declared optional; the call still runs
  // and gives 1 + 1 = 2.
  std::string reply =
      Post(server, "text/xml; charset=utf-8", Envelope11("<Echo><x>hi</x><n>1</n></Echo>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\t\t\t<y>echo:hi:2</y>\r\n"), std::string::npos) << reply;

  // An unknown name fails on the way to a method, and the same message has to appear both in the
  // header and in the fault.
  reply = Post(server, "text/xml", Envelope11("<Nope/>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("X-Error-Message: No such method: Nope"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<faultstring>No such method: Nope"), std::string::npos) << reply;

  reply = Post(server, "text/xml; charset=utf-8", Envelope11("<Broken/>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 Web Service Error\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: text/xml; charset=utf-8"), std::string::npos) << reply;
  // A header must stay on one line, so CR and LF appear as %0D%0A. The angle brackets remain as
  // they are, since this is not XML.
  EXPECT_NE(reply.find("X-Error-Message: line one%0D%0Aline <two>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<faultcode>soap:Server</faultcode>"), std::string::npos) << reply;
  // In the XML body the same CR LF pair becomes the single reference &#10;, and the angle brackets
  // are escaped.
  EXPECT_NE(reply.find("<faultstring>line one&#10;line &lt;two&gt;"), std::string::npos) << reply;
  // A plain error carries no type element; the user error below does, with the value ui.
  EXPECT_EQ(reply.find("x-faultstring-type"), std::string::npos) << reply;

  // The content type and the envelope are both SOAP 1.2 here, and the fault has to come back in
  // that version.
  reply = Post(server, "application/soap+xml",
               "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
               "<soap:Body><Refused/></soap:Body></soap:Envelope>");
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 Web Service Error\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: application/soap+xml\r\n"), std::string::npos) << reply;
  // The header keeps the $USER: mark in front of the text, which tells a user error from a plain
  // one.
  EXPECT_NE(reply.find("X-Error-Message: $USER:Not allowed here"), std::string::npos) << reply;
  EXPECT_NE(reply.find("xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""),
            std::string::npos);
  EXPECT_NE(reply.find("<x-faultstring-type>ui</x-faultstring-type>"), std::string::npos);
}

TEST_F(WebServiceTest, OnWebRequestAnsweringEndsTheCall) {
  Server server;
  on_web_request_status = 2;
  // Broken would answer with 500 and a fault if it ran, so a bare 204 shows that the call ended
  // before the method.
  const std::string reply = Post(server, "text/xml", Envelope11("<Broken/>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 204 ", 0), 0u) << reply;
  EXPECT_EQ(reply.find("soap:Fault"), std::string::npos) << reply;
}

TEST_F(WebServiceTest, AnMtomCallIsAnsweredInItsOwnSoapVersion) {
  Server server;
  // The length is given because the data begins with a zero byte. The eight bytes also hold a line
  // break and two dashes, which look like the start of a boundary but are not followed by BB.
  const std::string bytes("\0\1\r\n--x\xFF", 8);
  // The version from the package's start-info, else from its root part's
  // type; the envelope's own namespace does not decide.
  struct Case {
    const char* root_type;
    const char* start_info;
    const char* answer_type;
    const char* answer_namespace;
  };
  // The envelope sent is the SOAP 1.1 one in every row, so rows two and four are answered in a
  // version other than the one its namespace names. Rows three and four have a start-info that
  // contradicts the root type, and start-info wins.
  const Case cases[] = {
      {"text/xml", "", "Content-Type: text/xml", "http://schemas.xmlsoap.org/soap/envelope/"},
      {"application/soap+xml", "", "Content-Type: application/soap+xml",
       "http://www.w3.org/2003/05/soap-envelope"},
      {"application/soap+xml", "; start-info=\"text/xml\"", "Content-Type: text/xml",
       "http://schemas.xmlsoap.org/soap/envelope/"},
      {"text/xml", "; start-info=\"application/soap+xml\"", "Content-Type: application/soap+xml",
       "http://www.w3.org/2003/05/soap-envelope"},
  };
  for (const Case& c : cases) {
    // The root part refers to the second part by cid:p1, which matches the Content-ID <p1> without
    // its angle brackets.
    const std::string package =
        "--BB\r\nContent-Type: application/xop+xml; type=\"" + std::string(c.root_type) +
        "\"\r\nContent-ID: <root@x>\r\n\r\n" +
        Envelope11(
            "<Size><bin><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" "
            "href=\"cid:p1\"/></bin></Size>") +
        "\r\n--BB\r\nContent-ID: <p1>\r\nContent-Type: application/octet-stream\r\n\r\n" +
        bytes + "\r\n--BB--\r\n";
    const std::string reply = Post(
        server, "multipart/related; boundary=\"BB\"; type=\"application/xop+xml\"" +
                    std::string(c.start_info), package);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find(c.answer_type), std::string::npos) << reply;
    EXPECT_NE(reply.find(c.answer_namespace), std::string::npos) << reply;
    // The script returns bin.length, so 8 means that the attachment was cut neither at the zero
    // byte nor at the false boundary.
    EXPECT_NE(reply.find("<n>8</n>"), std::string::npos) << reply;
  }
}

TEST_F(WebServiceTest, AMethodAddedLaterIsCallableButNotListed) {
  XmFormElem* root = form_->topElem;
  // Builds by hand what loading a form would give: a method element with a compiled expression and
  // one integer result. Adopt takes over the reference returned by New, so an assertion that fails
  // before the element is handed over still releases it.
  Ref<XmFormElem> added = Ref<XmFormElem>::Adopt(XmFormElem::New(kFormElemMethod, root));
  added->name = AtomOf("Later");
  ASSERT_OK(CompileFormExpr(BmStr::FromText("CurMethodResult.r = 5"), JsSourcePos(), &added->expr));
  // The entry must exist before its name and type can be filled in.
  ASSERT_OK(added->methodResults.SetCount(1));
  added->methodResults[0]->name = AtomOf("r");
  added->methodResults[0]->type = kFormElemInteger;
  ASSERT_OK(root->AppendChild(added.get()));
  (void)added.Detach();  // the root holds it
  Server server;
  const std::string wsdl = server.Curl(server.Url("/ws/Orders?wsdl"));
  // Finding Echo first proves that a WSDL was really returned; otherwise the absence of Later
  // would mean nothing.
  EXPECT_NE(wsdl.find("name=\"Echo\""), std::string::npos);
  EXPECT_EQ(wsdl.find("Later"), std::string::npos);
  const std::string reply = Post(server, "text/xml", Envelope11("<Later/>"));
  // The call finds the method by name in the form as it stands now, independent of what the WSDL
  // lists.
  EXPECT_NE(reply.find("<r>5</r>"), std::string::npos) << reply;
}

TEST_F(WebServiceTest, TheWsdlSchemaValidatesACall) {
  Server server;
  const std::string wsdl = server.Curl(server.Url("/ws/Orders?wsdl"));
  const size_t begin = wsdl.find("<xs:schema ");
  const size_t end = wsdl.find("</xs:schema>");
  ASSERT_NE(end, std::string::npos);
  // The 12 added characters are the closing tag itself, which find leaves out by giving its start.
  std::string schema = wsdl.substr(begin, end + 12 - begin);
  // Position 11 is just behind "<xs:schema ", so the text becomes its first attribute. The prefix
  // is declared outside the schema in the WSDL, and the part cut out would not parse without a
  // declaration of its own.
  schema.insert(11, "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" ");
  const std::string xsd = server.dir().WriteFile("orders.xsd", schema);
  // Two item elements use the maxOccurs of the MULTIPLE entry, and due is a date without a time.
  const std::string good = server.dir().WriteFile(
      "good.xml",
      "<Order xmlns=\"http://tarvo.dev/services/\"><order><item><qty>1</qty></item>"
      "<item><qty>2</qty></item><paid>true</paid><due>2026-12-14</due></order></Order>");
  // The value z is not an xs:long, and the required when is missing; either is enough for a
  // refusal.
  const std::string bad = server.dir().WriteFile(
      "bad.xml", "<Echo xmlns=\"http://tarvo.dev/services/\"><x>a</x><n>z</n></Echo>");
  // The validator reports success on its error output, hence the merge: its line comes first and
  // ok follows only on exit status 0.
  EXPECT_EQ(RunCommand("xmllint --noout --schema " + ShellQuote(xsd) + " " + ShellQuote(good) +
                       " 2>&1 && echo ok"),
            good + " validates\nok");
  // Any failure would print refused here; the check above is what shows that the schema itself
  // loads.
  EXPECT_EQ(RunCommand("xmllint --noout --schema " + ShellQuote(xsd) + " " + ShellQuote(bad) +
                       " >/dev/null 2>&1 || echo refused"),
            "refused");
}

TEST_F(WebServiceTest, AMethodThatAnsweredItselfGetsNoFault) {
  Server server;
  // Answered sets 202 and stops the script with status 2, which must be taken as an answer already
  // given and not as an error to report.
  const std::string reply = Post(server, "text/xml", Envelope11("<Answer/>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 202 Answered\r\n", 0), 0u) << reply;
  EXPECT_EQ(reply.find("soap:Fault"), std::string::npos) << reply;
}

TEST_F(WebServiceTest, AuthWithoutCredentialsAnswers401AndRunsNothing) {
  XmForm* form = WriteForm("locked.xmd",
                           "<QARSO-FORM WEB-SERVICE-PATH=\"/ws/Orders\" AUTH=\"1\" "
                           "KEEP-REQUEST-BODY=\"1\"><locked>"
                           "<METHOD NAME=\"Broken\" EXPR=\"Fail('ran')\"/>"
                           "</locked></QARSO-FORM>");
  ASSERT_NE(form, nullptr);
  // The handler registered in SetUp stays in place and serves this form from the next request on.
  service.interface = form;
  Server server;
  const std::string reply = Post(server, "text/xml", Envelope11("<Broken/>"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 401 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("WWW-Authenticate: Basic"), std::string::npos) << reply;
  // The text raised by Fail would show that the method had run; the search covers the headers as
  // well as the body.
  EXPECT_EQ(reply.find("ran"), std::string::npos) << reply;
}

TEST_F(WebServiceTest, DataServiceIsServedWhileItsLibraryIsLoaded) {
  XmForm* form =
      WriteForm("lds.xmd",
                "<QARSO-FORM WEB-SERVICE-PATH=\"/services/LdsService\"><lds>"
                "<METHOD NAME=\"GetItem\" EXPR=\"1\"><PARAM NAME=\"key\" TYPE=\"string\"/>"
                "<RESULT NAME=\"out\" TYPE=\"string\"/></METHOD>"
                "</lds></QARSO-FORM>");
  ASSERT_NE(form, nullptr);
  WebServiceLibrary lds;
  lds.interface = form;
  // Stands in for the data service (src/lds), which sets the real hook in the program.
  GetLdsServiceHooks().eval = &FakeEvalLdsRequest;
  Server server;
  // The server is already running and the form exists, but without a library set for the data
  // service the path is not found.
  EXPECT_EQ(
      server.Curl("-o /dev/null -w '%{http_code}' " + server.Url("/services/LdsService?wsdl")),
      "404");
  // Takes effect on the running server: the same address now returns the WSDL.
  SetLdsServiceLibrary(&lds);
  const std::string wsdl = server.Curl(server.Url("/services/LdsService?wsdl"));
  EXPECT_NE(wsdl.find("<wsdl:service name=\"LdsService\">"), std::string::npos) << wsdl;
  const std::string file =
      server.dir().WriteFile("lds.xml", Envelope11("<GetItem><key>-7</key></GetItem>"));
  const std::string reply =
      server.Curl("-H 'Content-Type: text/xml' --data-binary @" + ShellQuote(file) + " " +
                  server.Url("/services/LdsService"));
  EXPECT_EQ(TextOf(lds_operation), "GetItem");
  // The form's own expression is just 1 and sets no result, so this value can only come from the
  // eval hook.
  EXPECT_NE(reply.find("<out>GetItem-7</out>"), std::string::npos) << reply;
  // Takes the library out again before the local lds goes out of scope; the hooks are then reset
  // so that later tests do not meet the fake.
  SetLdsServiceLibrary(nullptr);
  GetLdsServiceHooks() = LdsServiceHooks();
}

}  // namespace
