/*
 * Checks how a filled HTTP response looks to a script: its properties, its header object and the
 * method that stores its body, and then how a script object becomes query text. Each response test
 * starts from one exchange built by hand in SetUp and asks for members by atom. Saving goes
 * through the process-wide put hook, where RecordPut leaves the target and the bytes in two
 * globals for the test to read. SetUp clears those globals and TearDown clears the hooks, so no
 * test sees another's put.
 */
#include "script/js_http_response.h"

#include <gtest/gtest.h>

#include <string>

#include "base/status_code.h"
#include "base/t_file.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "script/script_value_util.h"
#include "script/url_query_text.h"
#include "script/url_stream_hooks.h"
#include "util/bm_url.h"

namespace {

// A free function has nowhere else to leave what it saw. Empty text here means that no put has
// come since SetUp.
std::string gPutUrl;
std::string gPutBytes;

// Plays the store behind the put hook: it reads the stream to its end and answers 0. If the read
// fails, its status is passed on, with gPutUrl already set and gPutBytes untouched.
int RecordPut(const BmUrl& url, TFile* stream, uint8_t, uint8_t) {
  gPutUrl = TextOf(url.ToText());
  BmStr bytes;
  if (int status = stream->ReadAllToStr(&bytes, false)) return status;
  gPutBytes = TextOf(bytes);
  return 0;
}

class JsHttpResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreClassesOnce();
    ASSERT_EQ(RegisterBinaryClass(), 0);
    RegisterHttpResponseMembers();
    JsHttpResponse* r = response_.get();
    r->client.respCode = 404;
    r->client.statusDescription = BmStr::FromText("Not Found");
    r->client.contentType = BmStr::FromText("text/plain");
    ASSERT_EQ(r->client.url.Parse("http://example.test/a/b?q=1", BmUrl::Empty()), 0);
    ASSERT_EQ(
        r->headers.ReadHeaderText(
            "Content-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", false, false),
        0);
    // The length is given because of the zero byte in the middle: measured as C text, the body
    // would end after x.
    uint64_t count = 0;
    ASSERT_EQ(r->body.Write("x\0y", 3, &count), 0);
    gPutUrl.clear();
    gPutBytes.clear();
  }
  void TearDown() override { GetUrlStreamHooks() = {}; }

  // A failed read is reported under the member's name but does not stop the test. Tests put object
  // results into a HeldValue.
  BmVariant Get(const char* name) {
    BmVariant v;
    EXPECT_EQ(response_->GetProperty(AtomOf(name), &v), 0) << name;
    return v;
  }

  Owned<JsHttpResponse> response_{JsHttpResponse::New()};
};

TEST_F(JsHttpResponseTest, GettersReadTheExchange) {
  EXPECT_EQ(Get("RespCode").integer, 404);
  EXPECT_EQ(TextOf(Get("StatusDescription").text), "Not Found");
  EXPECT_EQ(TextOf(Get("Url").text), "http://example.test/a/b?q=1");
  EXPECT_EQ(TextOf(Get("ContentType").text), "text/plain");
  // The body as it came, zero byte included.
  EXPECT_EQ(TextOf(Get("Body").text), std::string("x\0y", 3));

  HeldValue binary;
  binary.value = Get("BinaryBody");
  ASSERT_TRUE(binary.value.object->IsClass("JsBinary"));
  EXPECT_EQ(static_cast<JsBinary*>(binary.value.object)->block.size, 3u);
  // The first object is still kept in binary during this read, so the two addresses cannot match
  // through reused memory.
  HeldValue again;
  again.value = Get("BinaryBody");
  EXPECT_NE(again.value.object, binary.value.object);  // a new object per read

  BmVariant v;
  EXPECT_EQ(response_->GetProperty(AtomOf("Status"), &v), 15);
}

// The repeated name stays as two members, a=1 at index 1 and b=2 at index 2. A read by name stops
// at the first, so b=2 has to be taken from the member list.
TEST_F(JsHttpResponseTest, HeaderKeepsRepeatedLinesInOrder) {
  HeldValue header;
  header.value = Get("Header");
  ASSERT_TRUE(header.value.object->IsClass("JsObject"));
  auto* object = static_cast<JsObject*>(header.value.object);
  ASSERT_EQ(object->members.Count(), 3u);
  EXPECT_EQ(object->members[1]->Name(), AtomOf("Set-Cookie"));
  EXPECT_EQ(object->members[2]->Name(), AtomOf("Set-Cookie"));
  EXPECT_EQ(TextOf(object->members[2]->value.text), "b=2");
  BmVariant first;
  ASSERT_EQ(object->GetProperty(AtomOf("Set-Cookie"), &first), 0);
  EXPECT_EQ(TextOf(first.text), "a=1");
}

TEST_F(JsHttpResponseTest, SaveToFile) {
  BmUrl script;
  ASSERT_EQ(script.Parse("file:///srv/app/pages/main.js", BmUrl::Empty()), 0);
  // The calling script's address is the base for a relative name: saved.txt, asked for by
  // /srv/app/pages/main.js, becomes /srv/app/pages/saved.txt.
  JsSourcePos position{script.ToAtom(), 3};
  // The result must stay undefined whether the call succeeds or fails, so that is checked here for
  // each call.
  auto call = [&](JsEnvironment* env, bool with_arg) {
    VariantArray args;
    if (with_arg) {
      EXPECT_EQ(AppendVariantCopy(&args, StrValue("saved.txt")), 0);
    }
    BmVariant result;
    int status = response_->CallMethod(AtomOf("SaveToFile"), &args, env, position, &result);
    FreeVariantArray(&args);
    EXPECT_EQ(result.kind, kKindUndefined);
    return status;
  };
  // No registry to store with: the put's 3.
  EXPECT_EQ(call(nullptr, true), 3);

  GetUrlStreamHooks().put = &RecordPut;
  JsEnvironment safe;
  ASSERT_EQ(safe.Init(nullptr), 0);
  safe.restricted = 1;
  EXPECT_EQ(call(&safe, true), 21);
  // Still 21 and not 16: the restriction is tested before the argument count.
  EXPECT_EQ(call(&safe, false), 21);
  EXPECT_EQ(call(nullptr, false), 16);
  EXPECT_EQ(gPutUrl, "");

  ASSERT_EQ(call(nullptr, true), 0);
  EXPECT_EQ(gPutUrl, "file:///srv/app/pages/saved.txt");
  EXPECT_EQ(gPutBytes, std::string("x\0y", 3));
}

TEST(UrlQueryTextTest, MembersBecomeAnEncodedQuery) {
  RegisterCoreClassesOnce();
  BmVariant undefined;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, BmVariant>> members;
    uint64_t code_page;
    std::string query;
  };
  // The code page applies to values alone: U+00E9 is the one byte E9 in 1252 and the two bytes C3
  // A9 in 65001, but in a name it gives %C3%A9 even under 1252. Undefined is written out as a
  // word, while null leaves nothing after the equals sign.
  const Case cases[] = {
      {"text and number", {{"a", StrValue("x y")}, {"b", IntValue(1)}}, 65001, "a=x%20y&b=1"},
      {"undefined and null", {{"name", undefined}, {"n", NullValue()}}, 65001, "name=undefined&n="},
      {"single-byte value", {{"v", StrValue("\xC3\xA9")}}, 1252, "v=%E9"},
      {"utf-8 value", {{"v", StrValue("\xC3\xA9")}}, 65001, "v=%C3%A9"},
      {"name stays in the process code page", {{"\xC3\xA9", IntValue(2)}}, 1252, "%C3%A9=2"},
      {"only letters, digits and _ stay",
       {{"k_1", StrValue("-.~+&=/%")}},
       65001,
       "k_1=%2D%2E%7E%2B%26%3D%2F%25"},
      {"no members", {}, 65001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<JsObject> object(JsObject::New());
    for (const auto& [name, value] : c.members) object->AddProperty(AtomOf(name), value);
    // Old text in the result shows that it is replaced, not appended to: without members the query
    // must come out empty.
    BmStr query = BmStr::FromText("stale");
    ASSERT_EQ(BuildUrlQueryFromObject(&query, *object.get(), c.code_page), 0);
    EXPECT_EQ(TextOf(query), c.query);
  }
}

}  // namespace
