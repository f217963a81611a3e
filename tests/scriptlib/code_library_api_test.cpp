/*
 * Sends web API requests to functions of a registered script library and checks the reply or the
 * error. A FakeTransaction stands in for the web server: a test sets its request fields, Call
 * passes it with the library to HandleCodeLibraryApi, and the overridden methods answer from the
 * fields and record the response. The path behind the library's base path names the function, the
 * fields of the JSON body become its parameters, and a returned object is written as JSON. The
 * library has to be registered before a call, since that fills library_.
 */
#include "scriptlib/code_library_api.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_error_info.h"
#include "library_harness.h"

namespace {

// A transaction as the web server would hand it over: the request fields
// are set by the test, the reply is collected.
class FakeTransaction : public CodeLibraryApiTransaction {
 public:
  // The defaults make a valid request, so a test changes just the fields it is about.
  std::string path = "/api/orders/Create";
  std::string method = "POST";
  std::string contentType = "application/json";
  std::string body = "{}";
  // 0 leaves the request to the library; with 2 it counts as answered and gets no reply.
  int onWebRequest = 0;  // what the application's handler answers
  // Works both ways: a test may set it before the call, and the script's Request.Sent() sets it
  // during the call.
  bool headersSent = false;
  bool jsonFault = false;
  std::string reply;
  // Stays 0 until StartResponse is called, so 0 after a call means that no response was begun.
  int32_t statusCode = 0;
  std::string contentTypeOut;

  // Handed out without adding a reference; the transaction keeps its own until it is destroyed.
  BmObject* RequestObject() override { return request_; }
  BmStr RequestPath() override { return BmStr::FromText(path.c_str()); }
  BmStr RequestMethod() override { return BmStr::FromText(method.c_str()); }
  BmStr RequestContentType() override { return BmStr::FromText(contentType.c_str()); }
  int ReadRequestBody(BmStr* out) override { return out->AssignBytes(body.data(), body.size()); }
  int CallOnWebRequest(JsEnvironment*) override { return onWebRequest; }
  bool ResponseHeadersSent() override { return headersSent; }
  void SetJsonFault() override { jsonFault = true; }
  int StartResponse(int32_t code, const char* text, const char* type) override {
    statusCode = code;
    EXPECT_STREQ(text, "OK");
    contentTypeOut = type;
    return 0;
  }
  int WriteResponse(const void* bytes, uint64_t n) override {
    // Appends, so the reply is the same whether it is written in one piece or in several.
    reply.append(static_cast<const char*>(bytes), n);
    return 0;
  }

  // The script object a function sees as Request: its Sent() marks the
  // response as sent by the function itself.
  class Request : public BmObject {
   public:
    // Plain pointer back to the transaction, set in its constructor. It is valid only while the
    // transaction lives.
    FakeTransaction* owner = nullptr;
    BmStr GetClassName() const override { return BmStr::FromText("KvTrans"); }
    int CallMethod(uint64_t atom, VariantArray*, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) override {
      // Interning the same text gives the same atom, so names are compared as numbers. Other names
      // get 15, the status for an unknown member.
      if (atom != MemberNameTable().InternText("Sent")) return 15;
      owner->headersSent = true;
      result->SetUndefined();
      return 0;
    }
  };

  // request_ is already built here although it is declared last: member initializers run before
  // the constructor's body.
  FakeTransaction() { request_->owner = this; }
  ~FakeTransaction() override { request_->Release(); }

 private:
  Request* request_ = new Request();
};

// A META:API-METHOD string marks the function after it as callable from the web; Hidden has none.
// Create has one parameter of a class and one without a type, and answers with defaults for those
// not sent. The other functions each return a different kind of result: a text, an array, an
// object after sending a response, and an object with a success field of its own.
constexpr const char* kOrders =
    "namespace Orders {\n"
    "\"META:API-BASE-PATH:/api/orders/\";\n"
    "class Line { sku: string; qty: integer; }\n"
    "\"META:API-METHOD:1\";\n"
    "function Create(line: Line, opts) {\n"
    "  if (line === undefined && opts === undefined) return 'nothing';\n"
    "  return { id: 5, sku: line === undefined ? '' : line.sku, n: opts === undefined ? 0 : "
    "opts.n,\n"
    "           missing: opts === undefined ? 0 : opts.missing };\n"
    "}\n"
    "\"META:API-METHOD:1\";\n"
    "function Text() { return 'done'; }\n"
    "\"META:API-METHOD:1\";\n"
    "function List() { return [1, 2]; }\n"
    "\"META:API-METHOD:1\";\n"
    "function Own() { Request.Sent(); return { id: 1 }; }\n"
    "\"META:API-METHOD:1\";\n"
    "function Again() { return { success: false, id: 2 }; }\n"
    "function Hidden() { return 1; }\n"
    "}\n";

class CodeLibraryApiTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(Register(Write("orders.js", kOrders), &library_), "");
  }

  // The reply, or "!" + the error's message and its inner message.
  std::string Call(FakeTransaction* transaction) {
    const int status = HandleCodeLibraryApi(transaction, library_);
    // A successful call may also give an empty text, when no reply was written; errors are told
    // from it by the leading "!".
    if (status == 0) return transaction->reply;
    std::string out = "!" + std::to_string(status);
    // Not every failure has an error record. Without one the result is the bare status, such as
    // "!15".
    if (BmErrorInfo* error = CurrentErrorFor(status)) {
      out += " " + std::string(error->message.Text());
      if (error->inner != nullptr) out += " / " + std::string(error->inner->message.Text());
    }
    return out;
  }

  // The transaction ends with this call, so tests that look at its recorded fields build their own
  // and use Call.
  std::string CallWith(const std::string& path, const std::string& body) {
    FakeTransaction transaction;
    transaction.path = path;
    transaction.body = body;
    return Call(&transaction);
  }

  JsCodeLibrary* library_ = nullptr;
};

// A text result is not sent; the reply just says success. An object gets success added at its end,
// but a success field of its own keeps its place and becomes true, as Again shows by returning
// false. Create's missing is undefined and is left out of the reply.
TEST_F(CodeLibraryApiTest, RepliesByResultKind) {
  struct Case {
    const char* path;
    const char* body;
    const char* reply;
  } cases[] = {
      {"/api/orders/Text", "{}", "{\"success\":true}"},
      {"/api/orders/Create", "{}", "{\"success\":true}"},
      {"/api/orders/Create",
       "{\"line\": {\"sku\": \"A\\u00e9\", \"qty\": 2}, \"opts\": {\"n\": 3}}",
       "{\"id\":5,\"sku\":\"A\xc3\xa9\",\"n\":3,\"success\":true}"},
      {"/api/orders/Again", "{}", "{\"success\":true,\"id\":2}"},
      // A byte order mark is skipped here as by every JSON reader.
      {"/api/orders/Create", "\xEF\xBB\xBF{\"opts\": {\"n\": 4}}",
       "{\"id\":5,\"sku\":\"\",\"n\":4,\"success\":true}"},
      // JSON's own rules: a "+" exponent, \f and \/ as JSON reads them.
      {"/api/orders/Create", "{\"line\": {\"sku\": \"a\\/\\fb\"}, \"opts\": {\"n\": 1.5e+1}}",
       "{\"id\":5,\"sku\":\"a/\\u000cb\",\"n\":15,\"success\":true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.body);
    FakeTransaction transaction;
    transaction.path = c.path;
    transaction.body = c.body;
    EXPECT_EQ(Call(&transaction), c.reply);
    EXPECT_EQ(transaction.statusCode, 200);
    EXPECT_EQ(transaction.contentTypeOut, "application/json");
    // Set for successful requests too, so it does not mean that something failed.
    EXPECT_TRUE(transaction.jsonFault);
  }
}

TEST_F(CodeLibraryApiTest, RequestChecks) {
  FakeTransaction get;
  get.method = "GET";
  EXPECT_EQ(Call(&get), "!8 Invalid HTTP method");
  FakeTransaction plain;
  plain.contentType = "text/plain";
  EXPECT_EQ(Call(&plain), "!8 Content type must be application/json");
  FakeTransaction upper;
  // The type is compared with case, yet parameters after a semicolon are accepted, as the charset
  // request below shows.
  upper.contentType = "Application/JSON";
  EXPECT_EQ(Call(&upper), "!8 Content type must be application/json");
  FakeTransaction charset;
  charset.contentType = "application/json; charset=utf-8";
  charset.path = "/api/orders/Text";
  EXPECT_EQ(Call(&charset), "{\"success\":true}");

  // All that follows the base path is taken as one name, slash included.
  EXPECT_EQ(CallWith("/api/orders/Create/x", "{}"), "!8 Unknown API method: Create/x");
  EXPECT_EQ(CallWith("/api/orders/", "{}"), "!8 Unknown API method: ");
  EXPECT_EQ(CallWith("/api/orders/Nope", "{}"), "!8 Unknown API method: Nope");
  // The function exists but has no mark, which gives another message than a name that is not
  // found.
  EXPECT_EQ(CallWith("/api/orders/Hidden", "{}"), "!8 Not a valid API method: Hidden");
  // List runs but returns an array, which is neither an object to send nor a plain value to answer
  // with success.
  EXPECT_EQ(CallWith("/api/orders/List", "{}"), "!15");
}

TEST_F(CodeLibraryApiTest, BodyErrors) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"", "!8 Error in request data."},
      {"[]", "!8 Error in request data."},
      {"{\n\"opts\": {},\n\"nope\": {}}",
       "!8 Error in request data(line 3). / Unknown parameter: nope"},
      {"{opts: {}}", "!8 Error in request data. / Field name expected"},
      {"{\"opts\" {}}", "!8 Error in request data. / ':' expected"},
      {"{\"opts\": 5}", "!8 Error in request data. / Non-object parameters are not supported yet"},
      {"{\"opts\": \"x\"}",
       "!8 Error in request data. / Non-object parameters are not supported yet"},
      {"{\"opts\": {}, ]", "!8 Error in request data. / '}' expected"},
      {"{\"opts\": {} \"line\": {}}", "!8 Error in request data. / '}' expected"},
      {"{\"line\": {\"color\": 1}}", "!8 Error in request data. / Unknown property: color"},
      {"{\"line\": [1]}", "!8 Error in request data. / '{' expected"},
      // Only JSON itself: no text after the value, no script spellings,
      // numbers, escapes and UTF-8 as the standard writes them.
      {"{\"opts\": {}} xyz", "!8 Error in request data."},
      {"{\"opts\": {}}{\"opts\": {}}", "!8 Error in request data."},
      {"{\"opts\": {},}", "!8 Error in request data. / Field name expected"},
      {"{\"opts\": {\"n\": 1.}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": 0001}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": -}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": 1e}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\\uZZZZ\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\\u12\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\\udc00\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\\ud800x\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\\x41\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": 'x'}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"a\tb\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": /* c */ 1}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": NaN}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": truex}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\xff\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\xc0\xaf\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\xed\xa0\x80\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\xe2\x82\"}}", "!8 Error in request data."},
      {"{\"opts\": {\"n\": \"\xf4\x90\x80\x80\"}}", "!8 Error in request data."},
      {"{\n\"opts\": {\n\"n\": 1.}}", "!8 Error in request data(line 3)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Compares the whole text, so an inner message that is missing or unexpected also fails the
    // case.
    EXPECT_EQ(CallWith("/api/orders/Create", c.body), c.error);
  }
  // Hostile nesting in a parameter fails without touching the stack limit.
  std::string deep = "{\"opts\": ";
  // The levels are left open, so the body is an error however deep a reader goes. A reader that
  // called itself for each level could end the whole test program here.
  for (int i = 0; i < 100000; ++i) deep += "{a:";
  EXPECT_EQ(CallWith("/api/orders/Create", deep), "!8 Error in request data.");
}

// A transaction whose bodies may build only a few values.
class SmallBudgetTransaction : public FakeTransaction {
 public:
  // Holds the count from the last charge, and 0 if none was made.
  uint64_t charged = 0;
  bool tooLarge = false;
  // Lies right between the two bodies of the test: seven values are refused and six pass.
  uint64_t JsonValueBudget() override { return 6; }
  int ChargeJsonValues(uint64_t values) override {
    charged = values;
    return 0;
  }
  void SetTooLargeFault() override { tooLarge = true; }
};

TEST_F(CodeLibraryApiTest, ValueBudget) {
  // Every value counts, member names not: the object, its object, and the
  // array with its four elements are seven.
  SmallBudgetTransaction over;
  over.body = "{\"opts\": {\"n\": [{}, {}, \"x\", 1]}}";
  EXPECT_EQ(Call(&over), "!8 Error in request data: too many values");
  EXPECT_TRUE(over.tooLarge);
  EXPECT_EQ(over.charged, 0u) << "nothing is built for a refused body";

  SmallBudgetTransaction within;
  // The outer object, the object in opts, the array and its three elements make six, so a body
  // that just reaches the budget is still accepted.
  within.body = "{\"opts\": {\"n\": [{}, \"x\", 1]}}";
  EXPECT_EQ(Call(&within), "{\"id\":5,\"sku\":\"\",\"n\":[{},\"x\",1],\"success\":true}");
  EXPECT_FALSE(within.tooLarge);
  EXPECT_EQ(within.charged, 6u);
}

TEST_F(CodeLibraryApiTest, AnsweredRequestsGetNoReply) {
  FakeTransaction own;
  own.path = "/api/orders/Own";
  // Own returns an object, but it is not written, because the function marked the response as sent
  // while it ran.
  EXPECT_EQ(Call(&own), "");
  EXPECT_EQ(own.statusCode, 0) << "the function sent its own response";

  FakeTransaction handled;
  handled.onWebRequest = 2;
  // GET would be refused by the library's own checks. That no error comes, and jsonFault stays
  // unset, shows that the application's handler is asked first.
  handled.method = "GET";
  EXPECT_EQ(Call(&handled), "");
  EXPECT_FALSE(handled.jsonFault);

  FakeTransaction sent;
  // Headers sent before the function is called are an error, unlike those that Own sends itself.
  sent.headersSent = true;
  EXPECT_EQ(Call(&sent), "!8 Response headers already sent");
}

TEST_F(CodeLibraryApiTest, BasePathWithoutSlash) {
  // Replaces library_, so the calls below go to this library and not to Orders.
  ASSERT_EQ(Register(Write("short.js",
                           "namespace Short {\n\"META:API-BASE-PATH:/api/short\";\n"
                           "\"META:API-METHOD:1\";\nfunction Ping() { return {pong: 1}; }\n}\n"),
                     &library_),
            "");
  // The slash between base path and name is not part of the name, so this base path works like one
  // that ends in a slash.
  EXPECT_EQ(CallWith("/api/short/Ping", "{}"), "{\"pong\":1,\"success\":true}");
  EXPECT_EQ(CallWith("/api/short/", "{}"), "!8 Unknown API method: ");
}

}  // namespace
