// The application client and the remote task in one process: requests go
// to the python3 HTTP peer (plain and TLS, trusting the test CA), and
// status elements are read through the client-API fixture form.
#include "cluster/app_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/clientapi_install.h"
#include "cluster/remote_task.h"
#include "elements/doc_load_options.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "host/bm_thread.h"
#include "host/disk_service_hooks.h"
#include "net/http_test_peer.h"
#include "net/tls_test_certs.h"
#include "script/js_array.h"
#include "script/js_global_object.h"
#include "script/js_object.h"
#include "scriptlib/js_thread.h"
#include "scriptlib/scriptlib_registration.h"
#include "support/variant_values.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

using nettest::HttpPeer;

// Calls AppClient and RemoteTask through the property and method calls a script would use.
// SoapReply builds whole HTTP answers for a local peer, and the tests then look at the requests
// that peer recorded. Status handling needs no network: a reply's text is read into an element and
// passed to ReadRemoteTaskStatus. Script classes are registered once for the suite, while URL
// schemes and form hooks are set for each test and put back after it. The error text is the last
// one raised, so a test reads it right after the call that failed.
std::string LastError() { return GetLastRaisedMessageForTest(); }

// Returns headers and body as one text for the peer to send as it is. Content-Length is counted
// from the finished body, so content may have any length, but it goes in unescaped and must
// already be XML. The env prefix and the extra default namespace make the client match elements
// without relying on a fixed prefix.
std::string SoapReply(const std::string& operation, const std::string& content) {
  const std::string body =
      "<?xml version=\"1.0\"?><env:Envelope "
      "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><" +
      operation + " xmlns=\"urn:x\">" + content + "</" + operation + "></env:Body></env:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The smallest successful answer: a single typed Result, whose text "ok" is what the call must
// return to the script.
const std::string kResultReply = SoapReply(
    "CallMethodResponse", "<ResultData><Result VALUE-TYPE=\"string\">ok</Result></ResultData>");

// Stands in for the form source check during a test. File URLs pass, because StatusElem loads its
// form from the fixture folder; other schemes raise an error.
int AcceptFileUrls(const BmUrl& url) {
  if (strcmp(url.scheme.Text(), "file") == 0) return 0;
  return RaiseError("Invalid url scheme");
}

class AppClientTest : public testing::Test {
 protected:
  // These registrations belong to the process and not to a test, so they are made once, with the
  // script environments set up before the classes are registered.
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    InstallDiskServiceHooks();
    RegisterScriptLibrary();
    InstallClientApi();
    ASSERT_EQ(RegisterAppClientClass(), 0);
    ASSERT_EQ(RegisterRemoteTaskClass(), 0);
  }
  void SetUp() override {
    client_ = Ref<AppClient>::Adopt(AppClient::New());
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    // Copies the hooks before one is replaced. GetFormSourceHooks returns a reference, so the
    // assignment below changes the live hooks, and TearDown writes this copy back over them.
    saved_hooks_ = GetFormSourceHooks();
    GetFormSourceHooks().check_design_db = AcceptFileUrls;
  }
  void TearDown() override {
    GetFormSourceHooks() = saved_hooks_;
    ResetUrlSchemesForTest();
    // Removes the test CA that the TLS test puts in the environment, so a later test does not
    // trust it.
    unsetenv("SSL_CERT_FILE");
  }

  // A script call of a member of object with copies of args (objects
  // borrowed).
  static int Call(BmObject* object, const char* name, const std::vector<BmVariant>& args,
                  BmVariant* result) {
    // The list holds its own copies of the arguments and is freed after the call whatever the
    // status, so callers keep ownership of the objects they pass.
    VariantArray list;
    for (const BmVariant& value : args) EXPECT_EQ(AppendVariantCopy(&list, value), 0);
    // Clears what an earlier call left on the thread, so that an error seen afterwards comes from
    // this call.
    ClearThreadError();
    const int status = object->CallMethod(AtomOf(name), &list, nullptr, JsSourcePos(), result);
    FreeVariantArray(&list);
    return status;
  }
  // Folds three outcomes into one text for simple comparison: the value, "undefined", or "status
  // N" when the read fails, such as "status 15" for an unknown name.
  static std::string Property(BmObject* object, const char* name) {
    BmVariant value;
    const int status = object->GetProperty(AtomOf(name), &value);
    if (status != 0) return "status " + std::to_string(status);
    std::string text = value.kind == kKindUndefined ? "undefined" : TextOf(value.ToStr());
    // The text is taken first, since releasing may free the object it was made from.
    ReleaseValueObject(value);
    return text;
  }
  void PointAt(const HttpPeer& peer) {
    // Port 0 means the peer did not start. Without this stop the client would be pointed at an
    // address where nothing answers.
    ASSERT_NE(peer.port(), 0);
    ASSERT_EQ(client_->SetProperty(AtomOf("RemoteHost"),
                                   StrValue(("127.0.0.1:" + std::to_string(peer.port())).c_str())),
              0);
  }

  // The status element of a reply read through the fixture form.
  static Ref<XmElem> StatusElem(const std::string& content) {
    // The tests need TARVO_FIXTURES to be set, as the form is found below that folder.
    const std::filesystem::path form_path =
        std::filesystem::path(getenv("TARVO_FIXTURES")) / "app" / "qa_client_api.xmd";
    XmForm* form = nullptr;
    EXPECT_EQ(FetchFormByUrl(FilePathToFileUrl(form_path.c_str()), nullptr, &form), 0)
        << LastError();
    // Returning an empty Ref lets the caller's ASSERT_TRUE end the test, where going on would use
    // a null form. Checks in this function are EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    if (form == nullptr) return Ref<XmElem>();
    XmFormElem* form_elem = nullptr;
    EXPECT_EQ(GetFormElemByPath(form->children[0], "GetAsyncMethodStatusResponse", &form_elem), 0);
    Ref<XmElem> elem = Ref<XmElem>::Adopt(Instantiate(form_elem, nullptr, 0));
    auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
    // Switched on before the first token is read, so that the text between tags, which holds the
    // field values, is reported too.
    reader->ReportText = true;
    const std::string text =
        "<GetAsyncMethodStatusResponse>" + content + "</GetAsyncMethodStatusResponse>";
    EXPECT_EQ(reader->LoadBytes(text.data(), text.size(), BmUrl::Empty()), 0);
    // Moves the reader onto the opening tag, the place from which ReadElemXml is called to read
    // the element.
    EXPECT_EQ(reader->NextToken(), 0);
    EXPECT_EQ(ReadElemXml(elem.get(), reader.get(), DocLoadOptions()), 0) << LastError();
    return elem;
  }

  Ref<AppClient> client_;

 private:
  FormSourceHooks saved_hooks_;
};

// The third argument may be an array or an object. Array items are named by position, so 7 and
// "a<b" become arg-0 and arg-1 with their types, and the text is escaped; object properties keep
// their own names, so x becomes an x element.
TEST_F(AppClientTest, ArraysAndObjectsBecomeValueElements) {
  HttpPeer peer(nettest::Routes{{"/api/qarso/CallMethod", {nettest::PeerReply(kResultReply)}}});
  PointAt(peer);
  Ref<JsArray> array = Ref<JsArray>::Adopt(JsArray::New());
  ASSERT_EQ(array->AppendCopy(IntValue(7)), 0);
  ASSERT_EQ(array->AppendCopy(StrValue("a<b")), 0);
  Ref<JsObject> object = Ref<JsObject>::Adopt(JsObject::New());
  object->AddProperty(AtomOf("x"), StrValue("one"));
  struct Case {
    BmVariant third;
    const char* arg_data;
  } cases[] = {
      {ObjectValue(array.get()),
       "<ArgData><arg-0 VALUE-TYPE=\"integer\">7</arg-0><arg-1 VALUE-TYPE=\"string\">a&lt;b"
       "</arg-1></ArgData>"},
      {ObjectValue(object.get()), "<ArgData><x VALUE-TYPE=\"string\">one</x></ArgData>"},
  };
  // The peer serves both rows and its record of requests grows, so the newest request is at sent -
  // 1: index 0 for the array, index 1 for the object.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg_data);
    BmVariant result;
    ASSERT_EQ(
        Call(client_.get(), "CallServerMethod", {StrValue("lib"), StrValue("M"), c.third}, &result),
        0)
        << LastError();
    EXPECT_EQ(TextOf(result.ToStr()), "ok");
    ++sent;
    const std::string request = peer.Requests(sent).at(sent - 1);
    // Searching for the three elements as one string also fixes their order and that nothing
    // stands between them.
    EXPECT_NE(
        request.find("<LibName>lib</LibName><MethodName>M</MethodName>" + std::string(c.arg_data)),
        std::string::npos)
        << request;
  }
}

// No peer is started, because these faults are found before a request is needed. The statuses tell
// them apart: 16 for too few arguments, 8 for an argument of the wrong kind, 15 for an unknown
// member.
TEST_F(AppClientTest, ArgumentFaultsAndUnknownMembers) {
  BmVariant result;
  EXPECT_EQ(Call(client_.get(), "CallServerMethod", {StrValue("lib")}, &result), 16);
  EXPECT_EQ(Call(client_.get(), "CallServerMethodAsync",
                 {StrValue("lib"), StrValue("M"), StrValue("text")}, &result),
            8);
  EXPECT_EQ(LastError(), "3rd argument must be javascript array or javascript object");
  EXPECT_EQ(Call(client_.get(), "SetAuth", {StrValue("login")}, &result), 16);
  EXPECT_EQ(Call(client_.get(), "GetServerTaskByName", {StrValue("lib")}, &result), 16);
  EXPECT_EQ(Call(client_.get(), "NoSuchMethod", {}, &result), 15);
  // The settings can be written, never read.
  EXPECT_EQ(client_->SetProperty(AtomOf("RemoteHost"), StrValue("h:1")), 0);
  EXPECT_EQ(Property(client_.get(), "RemoteHost"), "status 15");
  EXPECT_EQ(client_->SetProperty(AtomOf("Other"), StrValue("x")), 15);
}

TEST_F(AppClientTest, UseHttpsCallsTheHostOverTls) {
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  // Makes the test CA trusted, and must be in place before the first TLS call below.
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  HttpPeer peer(nettest::Routes{{"/api/qarso/CallMethod", {nettest::PeerReply(kResultReply)}}},
                certs.Path("server.crt"), certs.Path("server.key"));
  ASSERT_NE(peer.port(), 0);
  ASSERT_EQ(client_->SetProperty(AtomOf("RemoteHost"),
                                 StrValue(("localhost:" + std::to_string(peer.port())).c_str())),
            0);
  ASSERT_EQ(client_->SetProperty(AtomOf("UseHttps"), BoolValue(true)), 0);
  BmVariant result;
  ASSERT_EQ(Call(client_.get(), "CallServerMethod", {StrValue("lib"), StrValue("M")}, &result), 0)
      << LastError();
  EXPECT_EQ(TextOf(result.ToStr()), "ok");
  const std::string request = peer.Requests(1).at(0);
  // rfind with position 0 matches just at the start of the text, so this checks the request line
  // itself and not a match further on.
  EXPECT_EQ(request.rfind("POST /api/qarso/CallMethod HTTP/1.1\r\n", 0), 0u) << request;
  // The call passed no third argument, yet an empty ArgData element is still sent.
  EXPECT_NE(request.find("<ArgData></ArgData>"), std::string::npos) << request;

  // A certificate the test CA did not sign is refused.
  HttpPeer untrusted(nettest::Routes{{"/api/qarso/CallMethod", {nettest::PeerReply(kResultReply)}}},
                     certs.Path("self.crt"), certs.Path("self.key"));
  ASSERT_NE(untrusted.port(), 0);
  ASSERT_EQ(
      client_->SetProperty(AtomOf("RemoteHost"),
                           StrValue(("localhost:" + std::to_string(untrusted.port())).c_str())),
      0);
  // The client and its settings are the same as in the call that succeeded, apart from the port,
  // so the refusal comes from the certificate. Any nonzero status will do.
  EXPECT_NE(Call(client_.get(), "CallServerMethod", {StrValue("lib"), StrValue("M")}, &result), 0);
}

TEST_F(AppClientTest, StatusElementsSetLevelsAndTheEnd) {
  // The default server is never contacted, since the statuses are handed to the task directly. One
  // task serves all rows, so each status must replace what the one before it left: the stack goes
  // from three levels to two and then to one.
  Ref<RemoteTask> task = Ref<RemoteTask>::Adopt(RemoteTask::New(RemoteServer(), 5));
  auto level = [](const char* name) {
    return std::string("<Level><TaskName>") + name +
           "</TaskName><ActivityName>act</ActivityName><ItemCount>4</ItemCount>"
           "<CurrentItemName>x&amp;y</CurrentItemName></Level>";
  };
  // Progress is left open on purpose; each row adds its levels and the closing tag.
  const std::string running = "<IsRunning>1</IsRunning><Progress>";
  struct Case {
    std::string content;
    const char* progress;  // TaskName of "Progress"
    const char* inner;     // TaskName of "OptInnerProgress", or "undefined"
    const char* levels;    // levels in "ProgressStack"
  } cases[] = {
      {running + level("one") + "</Progress>", "one", "undefined", "1"},
      {running + level("a") + level("b") + level("c") + "</Progress>", "a", "c", "3"},
      {running + level("a") + level("b") + "</Progress>", "a", "b", "2"},
      {running + "</Progress>", "", "undefined", "1"},  // one new empty level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Ref<XmElem> elem = StatusElem(c.content);
    ASSERT_TRUE(elem);
    ASSERT_EQ(ReadRemoteTaskStatus(task.get(), elem.get()), 0) << LastError();
    EXPECT_TRUE(task->IsRunning());
    BmVariant progress;
    ASSERT_EQ(task->GetProperty(AtomOf("Progress"), &progress), 0);
    EXPECT_EQ(Property(progress.object, "TaskName"), c.progress);
    // The row without levels gives one empty level, which has no item count or item name to
    // compare.
    if (*c.progress != '\0') {
      EXPECT_EQ(Property(progress.object, "ItemCount"), "4");
      EXPECT_EQ(Property(progress.object, "CurrentItemName"), "x&y");
    }
    ReleaseValueObject(progress);
    // The inner progress is the last level reported, c out of a, b and c. With a single level
    // there is none, and the property is undefined.
    BmVariant inner;
    ASSERT_EQ(task->GetProperty(AtomOf("OptInnerProgress"), &inner), 0);
    // An undefined value has no object to ask, so the kind is looked at before the TaskName is
    // read.
    EXPECT_EQ(inner.kind == kKindUndefined ? "undefined" : Property(inner.object, "TaskName"),
              c.inner);
    ReleaseValueObject(inner);
    BmVariant stack;
    ASSERT_EQ(task->GetProperty(AtomOf("ProgressStack"), &stack), 0);
    EXPECT_EQ(Property(stack.object, "length"), c.levels);
    ReleaseValueObject(stack);
    EXPECT_EQ(Property(task.get(), "Result"), "undefined");
  }

  // Three ways to end. An error text without a code gives status 8 and the unescaped text "<b>&".
  // The code "killed" gives status 2 and a fixed description, so the text "x" that came with it is
  // dropped. No error fields at all means success with an empty description.
  struct End {
    const char* content;
    int status;
    const char* desc;
  } ends[] = {
      {"<IsRunning>0</IsRunning><ErrorCode></ErrorCode><ErrorText>&lt;b&gt;&amp;</ErrorText>"
       "<IsUserFriendlyErrorText>1</IsUserFriendlyErrorText>",
       8, "<b>&"},
      {"<IsRunning>0</IsRunning><ErrorCode>killed</ErrorCode><ErrorText>x</ErrorText>", 2,
       "Action cancelled"},
      {"<IsRunning>0</IsRunning>", 0, ""},
  };
  // The same task passes from one end to the next, so the last row also shows that success clears
  // the status and description left by the killed one.
  for (const End& e : ends) {
    SCOPED_TRACE(e.content);
    Ref<XmElem> elem = StatusElem(e.content);
    ASSERT_TRUE(elem);
    ASSERT_EQ(ReadRemoteTaskStatus(task.get(), elem.get()), 0) << LastError();
    EXPECT_FALSE(task->IsRunning());
    EXPECT_EQ(task->Status(), e.status);
    EXPECT_EQ(Property(task.get(), "ErrorDesc"), e.desc);
    // Comparing two conditions checks both directions at once: Error is undefined on success and
    // is something else after a failure.
    EXPECT_EQ(Property(task.get(), "Error") == "undefined", e.status == 0);
  }
}

// Kill names the task as the server writes ids; a poll that fails ends the
// following with the poll's error.
TEST_F(AppClientTest, KillAndAFailedPoll) {
  // The kill gets a proper SOAP answer, while the status poll gets a successful HTTP reply of type
  // text/html, which the client has to reject by its content type.
  HttpPeer peer(nettest::Routes{
      {"/api/qarso/KillAsyncMethod",
       {nettest::PeerReply(SoapReply("KillAsyncMethodResponse", ""))}},
      {"/api/qarso/GetAsyncMethodStatus",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nno"}}});
  ASSERT_NE(peer.port(), 0);
  RemoteServer server;
  server.host = BmStr::FromText(("127.0.0.1:" + std::to_string(peer.port())).c_str());
  // This id is 2^32 + 1. If it were cut to 32 bits the request would name task 1; the check below
  // wants all sixteen hex digits.
  Ref<RemoteTask> task = Ref<RemoteTask>::Adopt(RemoteTask::New(server, 0x100000001ull));
  BmVariant result;
  ASSERT_EQ(Call(task.get(), "Kill", {}, &result), 0) << LastError();
  const std::string kill = peer.Requests(1).at(0);
  EXPECT_NE(kill.find("<TrackingID>0x0000000100000001</TrackingID>"), std::string::npos) << kill;
  EXPECT_NE(kill.find("Content-Type: application/soap+xml"), std::string::npos) << kill;

  // The following thread works for the caller of the code that started it
  // (here a stand-in caller, 5, carried by fake hooks).
  static std::atomic<int> entered{0};
  JsThreadCallerHooks& hooks = GetJsThreadCallerHooks();
  // A copy taken before the change, as hooks is a reference to the live set used by the whole
  // process.
  const JsThreadCallerHooks saved_hooks = hooks;
  // Each copy is a new int with exactly one owner who deletes it: free_caller, or enter_caller
  // once the thread has taken it over. The lambdas capture nothing, which is why entered is
  // static.
  hooks.copy_caller = []() -> void* { return new int(5); };
  hooks.free_caller = [](void* copy) { delete static_cast<int*>(copy); };
  hooks.enter_caller = [](void* copy) {
    if (copy != nullptr) entered = *static_cast<int*>(copy);
    delete static_cast<int*>(copy);
  };
  // Shortens the wait between polls to 10 ms so the failing poll comes quickly, and keeps the old
  // value to be put back.
  const uint32_t saved = RemoteTaskPollMs.exchange(10);
  // Started after the hooks are replaced, since the caller has to be copied for the new thread
  // through them.
  ASSERT_EQ(task->StartPolling(), 0);
  // Waits at most about a minute, 6000 turns of 10 ms, so a task that does not end fails the check
  // below instead of hanging the run.
  for (int i = 0; i < 6000 && task->IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RemoteTaskPollMs = saved;
  EXPECT_EQ(entered.load(), 5);
  ASSERT_FALSE(task->IsRunning());
  EXPECT_EQ(task->Status(), 8);
  EXPECT_EQ(Property(task.get(), "ErrorDesc"), "Invalid SOAP response content type");
  // The kill was request 0, so the first poll is at index 1.
  EXPECT_NE(peer.Requests(2).at(1).find("POST /api/qarso/GetAsyncMethodStatus "),
            std::string::npos);
  // The thread may still be ending; the hooks stay until the list is empty.
  for (int i = 0; i < 6000 && GetThreadListCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hooks = saved_hooks;
}

// A new task follows one progress level until told otherwise. The settings read back as written,
// while IsRunning is state of the task and not a setting, so writing it is answered like an
// unknown name, with 15.
TEST_F(AppClientTest, SettingsAreStoredAndReadBack) {
  Ref<RemoteTask> task = Ref<RemoteTask>::Adopt(RemoteTask::New(RemoteServer(), 1));
  EXPECT_EQ(Property(task.get(), "MaxProgressLevels"), "1");
  EXPECT_EQ(task->SetProperty(AtomOf("MaxProgressLevels"), IntValue(3)), 0);
  EXPECT_EQ(task->SetProperty(AtomOf("ShowProgress"), BoolValue(true)), 0);
  EXPECT_EQ(task->SetProperty(AtomOf("ErrorLogName"), StrValue("tasks")), 0);
  EXPECT_EQ(Property(task.get(), "MaxProgressLevels"), "3");
  EXPECT_EQ(Property(task.get(), "ShowProgress"), "true");
  EXPECT_EQ(Property(task.get(), "ErrorLogName"), "tasks");
  EXPECT_EQ(Property(task.get(), "Nope"), "status 15");
  EXPECT_EQ(task->SetProperty(AtomOf("IsRunning"), BoolValue(true)), 15);
}

}  // namespace
