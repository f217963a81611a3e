// The method-call family of the client API through the real web server:
// python3 posts SOAP 1.1 and 1.2 envelopes to "/api/qarso/...", the
// methods run in a code library of a fresh application, and background
// tasks wait at a gate that the test opens.
#include "clientapi/client_api_methods.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "app/app_script_fixture.h"
#include "app/restricted_zone.h"
#include "base/status_code.h"
#include "clientapi/async_task_list.h"
#include "clientapi/clientapi_install.h"
#include "documents/xm_doc.h"
#include "forms/soap_service_namespace.h"
#include "request_tenant.h"
#include "script/global_code_bindings.h"
#include "scriptlib/scriptlib_registration.h"
#include "web/web_test_server.h"

namespace {

// Gate(tag) blocks the calling task until the test opens the tag (or the
// task is stopped: status 2, as a cancelled action ends).
struct Gates {
  // The mutex guards the two maps and all_open, and the one condition variable serves both
  // directions: Gate announces arrivals on it, Open and OpenAll announce releases. Waiters
  // therefore recheck their own condition after a wake-up, since it may have been meant for
  // someone else.
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline std::map<std::string, bool> open;    // tag -> opened
  static inline std::map<std::string, int> entered;  // tag -> arrivals
  static inline bool all_open = false;

  // TearDown leaves all_open true, so without this reset the next test's tasks would pass the gate
  // at once and could not be observed while running. Nobody is notified, because SetUp calls this
  // before the server exists and TearDown has waited for the earlier task threads.
  static void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    open.clear();
    entered.clear();
    all_open = false;
  }
  static void Open(const std::string& tag) {
    std::lock_guard<std::mutex> guard(lock);
    open[tag] = true;
    changed.notify_all();
  }
  static void OpenAll() {
    std::lock_guard<std::mutex> guard(lock);
    all_open = true;
    changed.notify_all();
  }
  // An arrival is counted and not taken back, so a task that reached the gate before this call
  // still satisfies it. Looking up an unknown tag inserts a zero, which reads as not arrived.
  // After 30 seconds the result is false, so a task that never starts fails the test instead of
  // hanging it.
  static bool WaitEntered(const std::string& tag) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return entered[tag] > 0; });
  }
};

int Gate(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  const std::string tag = args->count > 0 ? Text(args->data[0]->ToStr()) : "";
  std::unique_lock<std::mutex> guard(Gates::lock);
  // The arrival is published before the wait begins. The script function Wait fills in its
  // progress fields before it calls Gate, so once WaitEntered returns true those fields can be
  // compared.
  Gates::entered[tag]++;
  Gates::changed.notify_all();
  // An open gate is tested before the stop request, so a task whose tag is already open returns 0
  // even if it was also told to stop.
  while (!Gates::all_open && !Gates::open[tag]) {
    if (IsStopRequested()) return kStatusCancelled;
    // The wait gives up the mutex, which lets Open and other tasks in. The 10 ms limit is needed
    // because a stop request does not signal this condition variable; the loop has to wake up by
    // itself to notice it.
    Gates::changed.wait_for(guard, std::chrono::milliseconds(10));
  }
  return 0;
}

// The authenticated object a login gets: its class name carries the login.
class LoginObject : public BmObject {
 public:
  explicit LoginObject(const std::string& login) : login_(login) {}
  // For the login "bob" this gives "Login:bob", so a script that returns the class name shows
  // which caller's object its thread carries.
  BmStr GetClassName() const override { return BmStr::FromText(("Login:" + login_).c_str()); }

 private:
  std::string login_;
};

// WhoAmI(): the class name of the calling thread's authenticated object.
int WhoAmI(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  // A thread without an authenticated object gives "nobody", so a lost login shows up as a wrong
  // result text and not as a null access.
  BmObject* who = GetCurrentAuthObject();
  result->SetString(who != nullptr ? who->GetClassName() : BmStr::FromText("nobody"));
  return 0;
}

// The status of the raised error is returned to the script engine, which ends the calling function
// with it. The text must reach the client unchanged and marked as user friendly, in contrast to
// the ordinary script error that Boom causes.
int FailUser(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  const BmStr text = args->count > 0 ? args->data[0]->ToStr() : BmStr();
  return RaiseFinalUserError(text.Text());
}

// Each function is declared callable from a client.
constexpr char kLibrary[] =
    "\"META:NAMESPACE:calc\";\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Add(a, b) { return '' + a + '|' + b; }\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Three(a, b, c) { return '' + a + '|' + b + '|' + c; }\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function None() { return 'none'; }\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Wait(tag) {\n"
    "  var p = TaskProgress(); p.TaskName = 'job ' + tag; p.ActivityName = 'step';\n"
    "  p.ItemCount = 5; p.CurrentItemIndex = 2; p.CurrentItemName = 'item <' + tag + '>';\n"
    "  Gate(tag); return 'done ' + tag;\n"
    "}\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Who() { return WhoAmI(); }\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Refuse() { FailUser('Not for you'); }\n"
    "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
    "function Boom() { return noSuchFunction(); }\n";

// A status of 0 means that the Python client printed no usable reply. The body then holds its raw
// output, so the assertions that print the body also show a Python error.
struct Reply {
  int status = 0;
  std::string type;
  std::string body;
};

class ClientApiMethodsTest : public AppScriptTest {
 protected:
  static void SetUpTestSuite() {
    AppScriptTest::SetUpTestSuite();
    RegisterScriptLibrary();
    InstallClientApi();
    // The script library calls these three native functions by name. They are bound once for the
    // suite, while the library that uses them is registered again in SetUp for each test.
    ASSERT_EQ(BindGlobalFunction("Gate", CodeAccessClass::kApplication, &Gate), 0);
    ASSERT_EQ(BindGlobalFunction("FailUser", CodeAccessClass::kApplication, &FailUser), 0);
    ASSERT_EQ(BindGlobalFunction("WhoAmI", CodeAccessClass::kApplication, &WhoAmI), 0);
  }
  void SetUp() override {
    AppScriptTest::SetUp();
    InstallClientApiMethods();  // the fixture restored the save hooks
    Gates::Reset();
    dir_.WriteFile("calc.js", kLibrary);
    ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("calc.js")));
    server_ = std::make_unique<webtest::WebTestServer>();
    clientapitest::ServeRequestsFrom(app_.get());
    // The hook looks at the login alone; the client sends the same password for every user. The
    // login "admin" gets the administrator flag, which the tests use to see tasks that belong to
    // others.
    GetWebAppHooks().process_auth = [](KvTrans* trans) {
      trans->isLdsAdminAuth = strcmp(trans->authLogin.Text(), "admin") == 0;
      trans->authObject = new LoginObject(Text(trans->authLogin));  // the transaction's reference
      return 0;
    };
    // The client takes exactly six arguments, and an empty content type, user or zone leaves out
    // the matching header. It prints the status, the content type and then the unchanged body
    // bytes. The flush matters because the two lines go through the text layer and the body goes
    // straight to the underlying buffer; without it the body could come out first.
    client_ = dir_.WriteFile("soap_client.py", R"PY(
import base64, http.client, sys
port, path, ctype, user, body, zone = sys.argv[1:7]
headers = {}
if zone:
    headers['X-Qarso-Restricted-Zone'] = zone
if ctype:
    headers['Content-Type'] = ctype
if user:
    headers['Authorization'] = 'Basic ' + base64.b64encode((user + ':pw').encode()).decode()
conn = http.client.HTTPConnection('127.0.0.1', int(port), timeout=60)
conn.request('POST', path, open(body, 'rb').read(), headers)
reply = conn.getresponse()
data = reply.read()
sys.stdout.write('%d\n%s\n' % (reply.status, reply.getheader('Content-Type') or ''))
sys.stdout.flush()
sys.stdout.buffer.write(data)
)PY");
  }
  // The order matters. Opening the gates lets blocked tasks finish, for example those that the
  // task list test leaves waiting, and the server, the tenant pointer and the application go away
  // after the task threads have ended.
  void TearDown() override {
    Gates::OpenAll();
    // Task threads hold the application and its list until they end.
    EXPECT_TRUE(nettest::WaitFor([] { return CountTaskThreads() == 0; }, 30));
    server_.reset();
    // This clears the pointer to the application that ServeRequestsFrom set up, so that it does
    // not outlast the test that owns the application.
    clientapitest::RequestTenant() = nullptr;
    AppScriptTest::TearDown();
  }

  // The list lock is held for the whole walk, so the count and the indexes belong to the same
  // state of the list. Threads of other classes are not counted and do not hold up TearDown.
  static int CountTaskThreads() {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    int n = 0;
    for (uint64_t i = 0; i < ThreadList().count; ++i) {
      if (strcmp(ThreadList()[i]->GetClassName().Text(), "MethodRunnerTask") == 0) ++n;
    }
    return n;
  }

  // POSTs body with the content type (none when empty) as user ("" for no
  // credentials), in the restricted zone zone_ names (none when empty).
  Reply Post(const std::string& method, const std::string& content_type, const std::string& body,
             const std::string& user = "ann") {
    // The body travels in a file, so its quotes, line feeds and bytes outside UTF-8 never pass
    // through the shell; the command line carries just the path.
    const std::string file = dir_.WriteFile("request.xml", body);
    // Quoting keeps empty values as arguments of their own. Without it an empty user or zone would
    // vanish and the client could not unpack its six values. Standard error is joined in, so a
    // Python traceback also lands in the output.
    const std::string out = RunCommand(
        std::string(webtest::kPython) + " " + ShellQuote(client_) + " " +
        std::to_string(server_->port()) + " " + ShellQuote("/api/qarso/" + method) + " " +
        ShellQuote(content_type) + " " + ShellQuote(user) + " " + ShellQuote(file) + " " +
        ShellQuote(zone_) + " 2>&1");
    Reply reply;
    // RunCommand drops a last line feed, so an empty reply may end early.
    const size_t first = out.find('\n');
    // The output counts as a reply only if its first line consists of digits. In "200\ntext/xml"
    // the first character that is not a digit is the line feed at 3, which equals first. For
    // "Traceback ..." it is at 0, so the whole text is returned as the body with status 0.
    if (first == std::string::npos || first == 0 || out.find_first_not_of("0123456789") != first) {
      reply.body = out;
      return reply;
    }
    size_t second = out.find('\n', first + 1);
    // With an empty body the line feed after the content type may be gone. For "200\ntext/xml"
    // first is 3 and second becomes the size, 12, so the type is the 8 characters from position 4
    // and the body stays empty.
    if (second == std::string::npos) second = out.size();
    reply.status = std::stoi(out.substr(0, first));
    reply.type = out.substr(first + 1, second - first - 1);
    reply.body = second < out.size() ? out.substr(second + 1) : "";
    return reply;
  }
  // The two SOAP versions differ here in the envelope namespace alone. The header with a foreign
  // child and the white space around the operation are there to be skipped by the reader. The
  // children are inserted as they are, so they must already be valid XML unless a test wants them
  // broken.
  static std::string Envelope(const std::string& operation, const std::string& children,
                              bool soap11) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"") +
           (soap11 ? "http://schemas.xmlsoap.org/soap/envelope/"
                   : "http://www.w3.org/2003/05/soap-envelope") +
           "\"><s:Header><x>ignored</x></s:Header><s:Body>\n  <" + operation +
           " xmlns=\"urn:tarvo-test\">" + children + "</" + operation + ">\n</s:Body></s:Envelope>";
  }
  // One flag switches the content type and the envelope namespace together, so they agree. The
  // method goes into the path, and the operation names the element in the body; when it is empty
  // the element takes the method's name.
  Reply Soap(const std::string& method, const std::string& children,
             const std::string& user = "ann", bool soap11 = true,
             const std::string& operation = "") {
    return Post(method, soap11 ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8",
                Envelope(operation.empty() ? method : operation, children, soap11), user);
  }
  // The arguments are appended unchanged, so a caller can leave out ArgData, put another element
  // before it or add one after it.
  static std::string Call(const std::string& method, const std::string& args) {
    return "<LibName>calc</LibName><MethodName>" + method + "</MethodName>" + args;
  }
  // The text is not escaped, so it must be ready for XML. The same helper builds request arguments
  // and the expected result element, because both use the VALUE-TYPE form.
  static std::string Str(const char* name, const std::string& text) {
    return "<" + std::string(name) + " VALUE-TYPE=\"string\">" + text + "</" + name + ">";
  }
  static std::string Int(const char* name, int value) {
    return "<" + std::string(name) + " VALUE-TYPE=\"integer\">" + std::to_string(value) + "</" +
           name + ">";
  }
  // The text between <tag> and </tag> ("<none>" when absent).
  static std::string Inner(const std::string& body, const std::string& tag) {
    // This finds the first occurrence of a tag without attributes. For "<a>hi</a>" and the tag
    // "a", start is 0 and end is 5; the text begins at 0 + 1 + 2 = 3 and is 5 - 0 - 1 - 2 = 2
    // long, which gives "hi".
    const size_t start = body.find("<" + tag + ">");
    const size_t end = body.find("</" + tag + ">");
    if (start == std::string::npos || end == std::string::npos) return "<none>";
    return body.substr(start + tag.size() + 2, end - start - tag.size() - 2);
  }

  // Starts Wait(tag) as ann; its tracking id text.
  std::string StartWait(const std::string& tag, const std::string& user = "ann") {
    const Reply reply =
        Soap("CallMethodAsync", Call("Wait", "<ArgData>" + Str("arg-0", tag) + "</ArgData>"), user);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Inner(reply.body, "TrackingID");
  }
  // A successful reply yields the inside of the response element and a failure yields "HTTP", the
  // status and the body, so one string comparison covers both. Asking about an ended task has an
  // effect: the reply hands out the result and the task leaves the list, so a test gets one such
  // answer per task.
  std::string Status(const std::string& id, const std::string& user = "ann") {
    const Reply reply = Soap("GetAsyncMethodStatus", "<TrackingID>" + id + "</TrackingID>", user);
    if (reply.status != 200) return "HTTP " + std::to_string(reply.status) + " " + reply.body;
    // The response element carries a namespace attribute, which Inner cannot match, so the full
    // opening tag is searched for here.
    const std::string open =
        "<GetAsyncMethodStatusResponse xmlns=\"" + std::string(kSoapServiceNamespace) + "\">";
    const size_t start = reply.body.find(open);
    const size_t end = reply.body.find("</GetAsyncMethodStatusResponse>");
    if (start == std::string::npos || end == std::string::npos) return "<none> " + reply.body;
    return reply.body.substr(start + open.size(), end - start - open.size());
  }
  // Waits until the listed task has ended (the list is not changed).
  bool WaitEnded(const std::string& id) {
    uint64_t number = 0;
    if (ParseTrackingId(id, &number) != 0) return false;
    AsyncTaskList* list = GetAppAsyncTaskList(app_.get());
    return nettest::WaitFor(
        [&] {
          // The reference keeps the task alive while its state is read. A task that is not in the
          // list does not count as ended, so the wait runs out and returns false.
          AsyncTaskRef task = list->FindById(number);
          return task && !task->IsRunning();
        },
        30);
  }
  // The same text is expected for an id that is gone and for a task of another caller, so the
  // reply does not tell the two apart. The prefix is the one that Status puts before a failed
  // reply.
  std::string NotFoundFault() const {
    return "HTTP 500 <Fault><faultcode>Server</faultcode><faultstring>" +
           Text(GetStatusText(kStatusNotFound)) + "</faultstring></Fault>";
  }

  // The clock of a list that task threads may still read after a test body.
  static inline std::atomic<uint64_t> fake_now_{0};
  std::unique_ptr<webtest::WebTestServer> server_;
  std::string client_;
  std::string zone_;
};

TEST_F(ClientApiMethodsTest, DispatcherRefusesUnknownNamesAndAuthenticatesFirst) {
  // Method names are compared with their case: "callMethod" is unknown although "CallMethod"
  // exists. The closing tag in the expected text pins the end of the name, which gives the check
  // for the empty name something to match.
  for (const char* name : {"", "callMethod"}) {
    const Reply reply = Post(name, "", "");
    EXPECT_EQ(reply.status, 500) << name;
    EXPECT_NE(reply.body.find("Unknown client API method: " + std::string(name) + "</b>"),
              std::string::npos)
        << reply.body;
  }
  // An unknown name without credentials gets 401 and not the 500 above, which shows that the login
  // is checked before the name.
  EXPECT_EQ(Post("nope", "", "", "").status, 401);
  // Without credentials the body is never looked at: not even a broken
  // envelope gets a SOAP fault.
  for (const char* method : {"GetAsyncMethodStatus", "CallMethod", "CallMethodAsync"}) {
    const Reply reply = Post(method, "text/xml", "<broken", "");
    EXPECT_EQ(reply.status, 401) << method << " " << reply.body;
    EXPECT_EQ(reply.body.find("Fault"), std::string::npos) << reply.body;
  }
}

TEST_F(ClientApiMethodsTest, CallMethodAnswersInTheRequestsSoapVersion) {
  const std::string result = Str("Result", "1|2");
  for (bool soap11 : {true, false}) {
    const Reply reply = Soap(
        "CallMethod", Call("Add", "<ArgData>" + Int("arg-0", 1) + Int("arg-1", 2) + "</ArgData>"),
        "ann", soap11);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.type,
              soap11 ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8");
    // The whole body is compared, so an added header, prolog or line feed in the reply would fail
    // the test.
    EXPECT_EQ(reply.body, std::string("<soap:Envelope xmlns:soap=\"") +
                              (soap11 ? "http://schemas.xmlsoap.org/soap/envelope/"
                                      : "http://www.w3.org/2003/05/soap-envelope") +
                              "\"><soap:Body><CallMethodResponse xmlns=\"" + kSoapServiceNamespace +
                              "\"><ResultData>" + result +
                              "</ResultData></CallMethodResponse></soap:Body>" +
                              "</soap:Envelope>");
  }
}

// A body in another charset is converted before it is read.
TEST_F(ClientApiMethodsTest, ABodyInAnotherCharsetIsConverted) {
  // The same six letters take one byte each in the first string and two each in the second.
  // Envelope still declares utf-8 in the XML prolog, so the result can only be right if the
  // charset of the Content-Type header decides.
  const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const Reply reply = Post("CallMethod", "text/xml; charset=windows-1251",
                           Envelope("CallMethod",
                                    Call("Add", "<ArgData>" + Str("arg-0", privet_1251) +
                                                    Int("arg-1", 2) + "</ArgData>"),
                                    true));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Inner(reply.body, "ResultData"), Str("Result", privet_utf8 + "|2"));
}

TEST_F(ClientApiMethodsTest, ArgumentsArePositionalOrNamedNeverBoth) {
  const std::string invalid_format = Text(GetStatusText(kStatusInvalidFormat));
  // The successful cases fix the binding rules. With arg-0 and arg-2 alone the middle parameter is
  // undefined. When arg-1 comes twice, first 1 and then 2, the last value stays and the result is
  // "1|2|3". Elements called c and a bind by parameter name, whatever their order.
  struct Case {
    std::string children;
    std::string expected;  // the result text, or a fault text
  } cases[] = {
      {Call("Three", "<ArgData>" + Int("arg-0", 1) + Int("arg-2", 3) + "</ArgData>"),
       "1|undefined|3"},
      {Call("Three", "<ArgData>" + Int("arg-0", 1) + Int("arg-1", 1) + Int("arg-2", 3) +
                         Int("arg-1", 2) + "</ArgData>"),
       "1|2|3"},
      {Call("None", ""), "none"},
      {Call("None", "<ArgData/>"), "none"},
      {Call("None", "<ArgData>\n</ArgData>"), "none"},
      {Call("Three",
            "<Note><x>skipped</x></Note><ArgData>" + Int("c", 3) + Int("a", 1) + "</ArgData>"),
       "1|undefined|3"},
      // The highest index still read: the method gets 4096 arguments.
      {Call("Three", "<ArgData>" + Int("arg-4095", 1) + "</ArgData>"),
       "Too many parameters passed to method Three()"},
      {Call("Three", "<ArgData>" + Int("arg-0", 1) + Int("b", 2) + "</ArgData>"),
       "Mixed argument style is not allowed"},
      {Call("Three", "<ArgData>" + Int("arg-x", 1) + "</ArgData>"), invalid_format},
      {Call("Three", "<ArgData>" + Int("arg-", 1) + "</ArgData>"), invalid_format},
      {Call("Three", "<ArgData>" + Int("arg-5000", 1) + "</ArgData>"), invalid_format},
      {Call("Three", "<ArgData>" + Int("arg-4000000000", 1) + "</ArgData>"), invalid_format},
      {Call("Three", "<ArgData>" + Int("arg-0", 1) + "</ArgData><After/>"), invalid_format},
      {"<Lib>calc</Lib><MethodName>Three</MethodName>",
       "Invalid SOAP message: &lt;LibName&gt; element expected"},
      {Call("Nope", ""), "Unknown method: Nope"},
  };
  // The index has two limits. arg-4095 is still accepted by the reader and then fails because
  // Three takes three parameters, while arg-5000 is refused by the reader as a format error.
  for (const Case& c : cases) {
    const Reply reply = Soap("CallMethod", c.children);
    // The status chooses the element to compare. A case that should fail but answers 200 is still
    // caught, because its fault text will not match the result.
    if (reply.status == 200) {
      EXPECT_EQ(Inner(reply.body, "ResultData"), Str("Result", c.expected)) << c.children;
    } else {
      EXPECT_EQ(reply.status, 500) << c.children;
      EXPECT_EQ(Inner(reply.body, "faultstring"), c.expected) << c.children;
    }
  }
  // The envelope is well formed here, so the refusal comes from the content type.
  EXPECT_EQ(Post("CallMethod", "text/plain", Envelope("CallMethod", Call("Add", ""), true)).status,
            500);
}

TEST_F(ClientApiMethodsTest, AnAnonymousZoneCallsWithoutALogin) {
  RestrictedZone zone;
  zone.name = BmStr::FromText("public");
  zone.allowAnonymousAccess = true;
  ASSERT_OK(app_->RegisterRestrictedZone(zone));
  // The doubled backslash leaves \n for the script, so a single directive string holds two
  // settings on separate lines. The functions of the calc library do not carry the second setting.
  dir_.WriteFile("open.js",
                 "\"META:NAMESPACE:open\";\n"
                 "\"META:ALLOW-CALL-FROM-CLIENT:1\\nALLOW-IN-RESTRICTED-ZONE:1\";\n"
                 "function Hello(n) { return 'hello ' + n; }\n");
  ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("open.js")));
  zone_ = "public";
  // The empty user sends no credentials at all. Outside a zone the same request would get 401, as
  // the dispatcher test shows for CallMethod.
  const Reply reply = Soap("CallMethod",
                           "<LibName>open</LibName><MethodName>Hello</MethodName><ArgData>" +
                               Str("arg-0", "you") + "</ArgData>",
                           "");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Inner(reply.body, "ResultData"), Str("Result", "hello you"));
  // A zone name that is not registered answers 500; it does not fall back to the ordinary login
  // check with its 401.
  zone_ = "nosuch";
  EXPECT_EQ(Soap("CallMethod", "<LibName>open</LibName><MethodName>Hello</MethodName>", "").status,
            500);
  zone_.clear();
}

TEST_F(ClientApiMethodsTest, ARunningTaskShowsProgressThenItsResultOnce) {
  const std::string id = StartWait("a");
  EXPECT_TRUE(std::regex_match(id, std::regex("0x[0-9A-F]{16}"))) << id;
  ASSERT_TRUE(Gates::WaitEntered("a"));
  // The task is held at the gate, so this answer is stable. The item name contains angle brackets
  // and must come back escaped.
  EXPECT_EQ(
      Status(id),
      "<IsRunning>1</IsRunning><Progress><Level><TaskName>job a</TaskName>"
      "<ActivityName>step</ActivityName><ItemCount>5</ItemCount>"
      "<CurrentItemIndex>2</CurrentItemIndex><CurrentItemName>item &lt;a&gt;</CurrentItemName>"
      "</Level></Progress>");
  // Another caller neither sees nor stops it; an administrator sees it.
  EXPECT_EQ(Status(id, "bob"), NotFoundFault());
  // The refused call must also leave the task alone. Had it been stopped, the result further down
  // would be the killed error and not "done a".
  EXPECT_EQ(Soap("KillAsyncMethod", "<TrackingID>" + id + "</TrackingID>", "bob").status, 500);
  // "<IsRunning>1</IsRunning>" is 24 characters long, so this compares the first element and
  // ignores the progress after it.
  EXPECT_EQ(Status(id, "admin").substr(0, 24), "<IsRunning>1</IsRunning>");
  Gates::Open("a");
  ASSERT_TRUE(WaitEnded(id));
  // The first answer after the end delivers the result and removes the task, so the identical
  // second request finds nothing.
  EXPECT_EQ(Status(id),
            "<IsRunning>0</IsRunning><ResultData>" + Str("Result", "done a") + "</ResultData>");
  EXPECT_EQ(Status(id), NotFoundFault());
  EXPECT_EQ(Soap("GetAsyncMethodStatus", "<TrackingID>0x12G</TrackingID>").status, 500);
}

// The task runs as the caller: its code sees the caller's authenticated object.
TEST_F(ClientApiMethodsTest, ATaskSeesItsCallersLogin) {
  // The login differs from the helpers' default "ann", and the status has to be asked for as "bob"
  // too, since a task is hidden from other ordinary callers.
  const Reply started = Soap("CallMethodAsync", Call("Who", ""), "bob");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = Inner(started.body, "TrackingID");
  ASSERT_TRUE(WaitEnded(id));
  EXPECT_EQ(Status(id, "bob"),
            "<IsRunning>0</IsRunning><ResultData>" + Str("Result", "Login:bob") + "</ResultData>");
}

TEST_F(ClientApiMethodsTest, KilledAndFailedTasksReportTheirErrors) {
  const std::string killed = StartWait("k");
  ASSERT_TRUE(Gates::WaitEntered("k"));
  // This request uses SOAP 1.2, unlike the other task requests here. A successful kill answers
  // with an empty response element.
  const Reply kill =
      Soap("KillAsyncMethod", "<TrackingID>" + killed + "</TrackingID>", "ann", false);
  EXPECT_EQ(kill.status, 200) << kill.body;
  EXPECT_NE(kill.body.find("<KillAsyncMethodResponse xmlns=\"" +
                           std::string(kSoapServiceNamespace) + "\"></KillAsyncMethodResponse>"),
            std::string::npos)
      << kill.body;
  // The kill reply does not mean that the task has ended. The gate notices the request at its next
  // wake-up, within about 10 ms, and returns the cancelled status, so the test has to wait.
  ASSERT_TRUE(WaitEnded(killed));
  // The cancelled status keeps the script position where it was noticed.
  EXPECT_EQ(
      Status(killed).rfind(
          "<IsRunning>0</IsRunning><ErrorCode>killed</ErrorCode><ErrorText>Action cancelled", 0),
      0u);

  // Both calls start successfully with 200, since the error happens later inside the task and
  // shows only in its status. Refuse delivers its own text with the user-friendly mark; Boom gets
  // a text that names the method and no mark.
  for (const char* method : {"Refuse", "Boom"}) {
    const Reply started = Soap("CallMethodAsync", Call(method, ""));
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = Inner(started.body, "TrackingID");
    ASSERT_TRUE(WaitEnded(id));
    const std::string status = Status(id);
    if (std::string(method) == "Refuse") {
      EXPECT_EQ(status,
                "<IsRunning>0</IsRunning><ErrorCode></ErrorCode><ErrorText>Not for "
                "you</ErrorText><IsUserFriendlyErrorText>1</IsUserFriendlyErrorText>");
    } else {
      EXPECT_EQ(status.find("<IsRunning>0</IsRunning><ErrorCode></ErrorCode><ErrorText>Error "
                            "calling server method Boom()"),
                0u)
          << status;
      EXPECT_EQ(status.find("IsUserFriendlyErrorText"), std::string::npos) << status;
    }
  }
  // A method the checks refuse never becomes a task.
  const Reply unknown = Soap("CallMethodAsync", Call("Nope", ""));
  EXPECT_EQ(Inner(unknown.body, "faultstring"), "Unknown method: Nope");
}

TEST_F(ClientApiMethodsTest, BackgroundTasksListRunningFirstOlderFirstOwnOnly) {
  std::atomic<uint64_t>& now = fake_now_;
  now = 1000;
  // The list is replaced before the first task starts, so the tasks of this test are kept on the
  // fake clock. It reads 1000, 2000, 3000 and 4000 at the four starts. The lambda captures
  // nothing, because the clock is a static member.
  app_->asyncTasks = Ref<BmObject>::Adopt(new AsyncTaskList([] { return fake_now_.load(); }));
  const std::string first = StartWait("1");
  now += 1000;
  const std::string second = StartWait("2");
  now += 1000;
  const std::string third = StartWait("3");
  now += 1000;
  const std::string bobs = StartWait("b", "bob");
  Gates::Open("1");
  ASSERT_TRUE(WaitEnded(first));
  now += 1000;

  auto listed = [&](const std::string& user) {
    // The task's library "calc" is found inside the longer text "the calc library". The operation
    // name differs from the method so that the reply's element name can be checked as well.
    const Reply reply = Soap("GetBackgroundTasksByName",
                             "<LibName>the calc library</LibName><MethodName>Wait</MethodName>",
                             user, true, "m:ListTasks");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("<ListTasksResponse xmlns="), std::string::npos) << reply.body;
    std::string ids;
    // The search moves on one character past each hit. Cutting the body at the hit makes Inner
    // read that task's id instead of the first one in the reply.
    for (size_t at = reply.body.find("<TrackingID>"); at != std::string::npos;
         at = reply.body.find("<TrackingID>", at + 1)) {
      ids += Inner(reply.body.substr(at), "TrackingID") + " ";
    }
    return ids;
  };
  // The operation's prefix is no namespace here; the method only names the reply.
  EXPECT_EQ(listed("ann"), second + " " + third + " " + first + " ");
  EXPECT_EQ(listed("bob"), bobs + " ");
  EXPECT_EQ(listed("admin"), second + " " + third + " " + bobs + " " + first + " ");
  const Reply full = Soap("GetBackgroundTasksByName",
                          "<LibName>calc</LibName><MethodName>Wait</MethodName>", "ann");
  EXPECT_TRUE(std::regex_search(
      full.body, std::regex("<Task><TrackingID>" + second +
                            "</TrackingID><StartDate>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"
                            "[+-]\\d\\d:\\d\\d</StartDate><IsRunning>1</IsRunning><Progress>")))
      << full.body;

  // Ended 300 s ago it is still listed; one second later it is gone.
  AsyncTaskRef ended = GetAppAsyncTaskList(app_.get())->FindById(std::stoull(first, nullptr, 16));
  ASSERT_TRUE(ended);
  // The limit includes its end: at exactly 300000 ms the task is still listed, and at 301000 ms it
  // is gone from the listing and from the lookup by id.
  now = ended->endTick + 300000;
  EXPECT_EQ(listed("ann"), second + " " + third + " " + first + " ");
  now = ended->endTick + 301000;
  EXPECT_EQ(listed("ann"), second + " " + third + " ");
  EXPECT_EQ(Status(first), NotFoundFault());
  EXPECT_EQ(Soap("GetBackgroundTasksByName", "<LibName>calc</LibName><MethodName>Nope</MethodName>")
                .body.find("<Task>"),
            std::string::npos);
}

}  // namespace
