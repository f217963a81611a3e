// GetLargeField, PutLargeField and PutLargeFieldFromUrl over the real
// server with an in-memory field store behind the "note" object type.
#include <gtest/gtest.h>

#include <string>

#include "client_api_documents_fixture.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace desktoptest {
namespace {

// Exercises the large-field methods against one note whose provider is the fixture's in-memory
// store. The store's map plays two parts: it supplies the bytes of each field, and it generates
// the note's XML, so putting an entry in the map also makes the document name that field unless
// its id is listed as foreign. A test fills the map, makes calls through the server, then compares
// the replies and looks at the map and the values last passed to the provider. Flags and hooks
// switched on inside a test affect the calls made after that point.
constexpr char kDoc[] = "x-db-obj://db/note/0x1.xml";

using ClientApiLargeFieldTest = ClientApiDocTest;

TEST_F(ClientApiLargeFieldTest, GetLargeFieldTypesAndNamesTheAnswer) {
  store_.fields[0x1F] = "field bytes";
  struct Case {
    Params extra;
    const char* content_type;
    const char* disposition;
  };
  // A suffix such as ".png" is turned into a type, and an unknown one yields no Content-Type. Text
  // types gain a charset, other types stay bare. With only a FileName, its suffix gives the type.
  // A name outside ASCII goes into the extended filename* form, each UTF-8 byte percent-encoded:
  // the first letter, D0 BE, becomes %D0%BE.
  const Case cases[] = {
      {{{"ContentType", ".png"}}, "image/png", ""},
      {{{"ContentType", ".nosuchsuffix"}}, "", ""},
      {{{"ContentType", "text/plain"}}, "text/plain; charset=utf-8", ""},
      {{{"ContentType", "application/x-thing"}}, "application/x-thing", ""},
      {{{"FileName", "a.txt"}}, "text/plain; charset=utf-8", "attachment; filename=\"a.txt\""},
      {{{"ContentType", "image/gif"}, {"FileName", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.gif"}},
       "image/gif",
       "attachment; filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.back().second);
    // The id is written in lower-case hex for the key 0x1F, and 11 is the true length of "field
    // bytes".
    Params params = {{"DocUrl", kDoc}, {"FieldID", "0x1f"}, {"Size", "11"}};
    params.insert(params.end(), c.extra.begin(), c.extra.end());
    Reply reply = Api("GET", "GetLargeField", params);
    ASSERT_EQ(StatusOf(reply.head), 200) << reply.head;
    EXPECT_EQ(reply.body, "field bytes");
    // Header returns an empty string for an absent header, which is how the cases with "" are met.
    EXPECT_EQ(Header(reply.head, "Content-Type"), c.content_type);
    EXPECT_EQ(Header(reply.head, "Content-Disposition"), c.disposition);
    EXPECT_EQ(Header(reply.head, "Cache-Control"), "no-cache");
    // The Size argument reaches the provider as sent; the store records it but does not cut the
    // bytes to it.
    EXPECT_EQ(store_.lastSize, 11u);
  }
  // The decimal form of the same id.
  Reply decimal = Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "31"}, {"Size", "0"}});
  EXPECT_EQ(decimal.body, "field bytes");
}

// Another document's field, named through this one's URL: not read (as
// a missing field), not stored over (403); a fresh id still stores.
TEST_F(ClientApiLargeFieldTest, AFieldTheDocumentDoesNotNameIsNeitherReadNorStored) {
  store_.fields[0x21] = "own";
  store_.fields[0x22] = "another's";
  // Leaves 0x22 out of the note's XML while its bytes stay in the map. The store itself would hand
  // them out, so a refusal has to come from comparing the id with the document.
  store_.foreign.insert(0x22);
  WriteLocal("share/upload.bin", "new");
  Reply own = Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "0x21"}, {"Size", "0"}});
  EXPECT_EQ(own.body, "own");
  Reply get = Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "0x22"}, {"Size", "0"}});
  EXPECT_EQ(StatusOf(get.head), 500) << get.head;
  EXPECT_EQ(get.body.find("another's"), std::string::npos);
  // 34 is 0x22 in decimal, the form that PutLargeField takes; PutLargeFieldFromUrl below gets the
  // same id in hex.
  Reply put = Api("POST", "PutLargeField",
                  {{"DocUrl", kDoc}, {"FieldID", "34"}, {"ContentType", "text/plain"}}, "new");
  EXPECT_EQ(StatusOf(put.head), 403) << put.head;
  Reply copied = Api("POST", "PutLargeFieldFromUrl",
                     {{"DocUrl", kDoc}, {"FieldID", "0x22"}, {"SrcUrl", "x-local://share/upload.bin"}});
  EXPECT_EQ(StatusOf(copied.head), 403) << copied.head;
  EXPECT_EQ(store_.fields[0x22], "another's");
  // 35 is neither in the map nor named by the note, so it belongs to no other document and may be
  // stored.
  Reply fresh = Api("POST", "PutLargeField",
                    {{"DocUrl", kDoc}, {"FieldID", "35"}, {"ContentType", "text/plain"}}, "f");
  EXPECT_EQ(StatusOf(fresh.head), 200) << fresh.head;
  EXPECT_EQ(store_.fields[35], "f");
}

TEST_F(ClientApiLargeFieldTest, ForceDecimalMapsOnlyTheHexFormOfGetLargeField) {
  store_.fields[0x100000005] = "wide";
  store_.fields[7] = "top bit";
  // This switch is global and must be off again before another test runs. The checks up to the
  // reset are EXPECT, not ASSERT, so a failure cannot leave the test early with it still on.
  ForceDecimal = true;
  const auto get = [&](const char* id) {
    return Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", id}, {"Size", "1"}}).body;
  };
  // The lower half, 5, is kept and the upper half becomes 1, which gives the key 0x100000005.
  EXPECT_EQ(get("0xAAAAAAAA00000005"), "wide");
  EXPECT_EQ(get("0x8000000000000007"), "top bit");
  // 4294967301 is 4294967296 + 5, the same key 0x100000005.
  EXPECT_EQ(get("4294967301"), "wide");  // a decimal id is taken as it is
  // The stores keep the id they are sent.
  WriteLocal("share/upload.bin", "new");
  Reply put = Api("POST", "PutLargeFieldFromUrl",
                  {{"DocUrl", kDoc},
                   {"FieldID", "0x8000000000000007"},
                   {"SrcUrl", "x-local://share/upload.bin"}});
  ForceDecimal = false;
  EXPECT_EQ(put.body, "{\"Success\":1,\"DataSize\":3}") << put.head;
  EXPECT_EQ(store_.fields[0x8000000000000007], "new");
  // Had the store call mapped its id as the read does, this field would now hold "new".
  EXPECT_EQ(store_.fields[7], "top bit");
}

TEST_F(ClientApiLargeFieldTest, HtmlFieldsCarryTheirCharsetAndInlineTheirImages) {
  store_.fields[1] =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
      "</head><body><img src=\"p.gif\"></body>"
      "<compound-attc path=\"p.gif\" data=\"R0lG\"/>\r\n</html>";
  // Size 9 is far from the real length, yet the field comes back whole.
  const Params base = {
      {"DocUrl", kDoc}, {"FieldID", "1"}, {"Size", "9"}, {"ContentType", "text/html"}};
  Reply plain = Api("GET", "GetLargeField", base);
  // The charset comes from the meta tag inside the field, not from the utf-8 default.
  EXPECT_EQ(Header(plain.head, "Content-Type"), "text/html; charset=windows-1251");
  // Without PrepareHtmlImages the bytes go out unchanged, the attachment element included.
  EXPECT_EQ(plain.body, store_.fields[1]);
  Params prepare = base;
  prepare.push_back({"PrepareHtmlImages", "1"});
  Reply inlined = Api("GET", "GetLargeField", prepare);
  // The img source "p.gif" is matched to the attachment with the same path, whose base64 data
  // becomes a data URL. The attachment element is then dropped.
  EXPECT_NE(inlined.body.find("src=\"data:image/gif;base64,R0lG\""), std::string::npos)
      << inlined.body;
  EXPECT_EQ(inlined.body.find("compound-attc"), std::string::npos);
  // The length must be that of the rewritten page, which differs from the stored field.
  EXPECT_EQ(Header(inlined.head, "Content-Length"), std::to_string(inlined.body.size()));

  // With no charset in the page, the type falls back to utf-8.
  store_.fields[2] = "<html><body>no meta</body></html>";
  Reply bare =
      Api("GET", "GetLargeField",
          {{"DocUrl", kDoc}, {"FieldID", "2"}, {"Size", "1"}, {"ContentType", "text/html"}});
  EXPECT_EQ(Header(bare.head, "Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ClientApiLargeFieldTest, ArgumentsAreCheckedBeforeAnythingIsRead) {
  store_.fields[5] = "x";
  struct Case {
    const char* method;
    const char* name;
    Params params;
    const char* message;  // "" when only the failure counts
  };
  // The ids show where the methods differ: GetLargeField accepts hex but not "0x" without digits
  // or "5x" with a tail, while PutLargeField refuses even "0x5". Size is decimal only, and leaving
  // out Size or ContentType is a failure.
  const Case cases[] = {
      {"POST",
       "GetLargeField",
       {{"DocUrl", kDoc}, {"FieldID", "5"}, {"Size", "1"}},
       "Wrong HTTP method"},
      {"GET",
       "GetLargeField",
       {{"DocUrl", "x-local://db/a.xml"}, {"FieldID", "5"}, {"Size", "1"}},
       "Url schema not allowed"},
      {"GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "0x"}, {"Size", "1"}}, ""},
      {"GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "5x"}, {"Size", "1"}}, ""},
      {"GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "5"}, {"Size", "0x1"}}, ""},
      {"GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "5"}}, ""},
      {"POST", "PutLargeField", {{"DocUrl", kDoc}, {"FieldID", "0x5"}, {"ContentType", "a/b"}}, ""},
      {"POST", "PutLargeField", {{"DocUrl", kDoc}, {"FieldID", "5"}}, ""},
      {"POST",
       "PutLargeField",
       {{"DocUrl", "x-local://db/a.xml"}, {"FieldID", "5"}, {"ContentType", "a/b"}},
       "Url schema not allowed"},
      {"GET",
       "PutLargeField",
       {{"DocUrl", kDoc}, {"FieldID", "5"}, {"ContentType", "a/b"}},
       "Wrong HTTP method"},
  };
  for (const Case& c : cases) {
    // Each case has the field id as its second parameter, so index 1 exists and tells the cases
    // apart.
    SCOPED_TRACE(std::string(c.name) + " " + c.params[1].second);
    Reply reply = Api(c.method, c.name, c.params, "new");
    EXPECT_EQ(StatusOf(reply.head), 500) << reply.head;
    if (*c.message != 0) {
      EXPECT_EQ(Header(reply.head, "X-Error-Message"), c.message);
    }
  }
  // The PutLargeField cases aim at field 5 with the body "new", so any that got through would have
  // changed it.
  EXPECT_EQ(store_.fields[5], "x");
}

TEST_F(ClientApiLargeFieldTest, PutLargeFieldAnswersANewIdOnlyWhenItChanged) {
  Reply kept = Api(
      "POST", "PutLargeField",
      {{"DocUrl", kDoc}, {"FieldID", "12"}, {"ContentType", "image/png"}, {"FieldPathname", "pic"}},
      "png bytes");
  ASSERT_EQ(StatusOf(kept.head), 200) << kept.head;
  // The store gives back a nonzero id as it came, so the reply has no NewFieldID.
  EXPECT_EQ(kept.body, "{\"Success\":1}");
  EXPECT_EQ(Header(kept.head, "Content-Type"), "application/json");
  EXPECT_EQ(store_.fields[12], "png bytes");
  EXPECT_EQ(store_.lastType, "image/png");
  EXPECT_EQ(store_.lastPath, "pic");

  Reply fresh = Api("POST", "PutLargeField",
                    {{"DocUrl", kDoc}, {"FieldID", "0"}, {"ContentType", "text/plain"}}, "t");
  // Id 0 makes the store assign 0x4D, which is reported as 16 zero-padded hex digits without
  // quotes. The reply is compared as raw text for that reason.
  EXPECT_EQ(fresh.body, "{\"Success\":1,\"NewFieldID\":000000000000004D}");
  EXPECT_EQ(store_.fields[FieldStore::kNewId], "t");
}

TEST_F(ClientApiLargeFieldTest, PutLargeFieldConvertsTextOfAnotherCharset) {
  TempDir scratch;
  const std::string utf8 = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "привет"
  const std::string cp1251 =
      RunCommand("printf '%s' " + ShellQuote(utf8) + " | iconv -f utf-8 -t windows-1251");
  // Six Cyrillic letters take 12 bytes in UTF-8 and 6 in windows-1251. Stopping here keeps a
  // failed iconv run from passing for a conversion by the server.
  ASSERT_EQ(cp1251.size(), 6u);
  const Params params = {{"DocUrl", kDoc}, {"FieldID", "3"}, {"ContentType", "text/plain"}};
  // The charset is read from the request's own Content-Type header, as the ContentType parameter
  // names none. These options replace the defaults, so the login has to be repeated.
  Reply reply = Api("POST", "PutLargeField", params, cp1251,
                    "-u ann:pw -H 'Content-Type: text/plain; charset=Windows-1251'");
  ASSERT_EQ(StatusOf(reply.head), 200) << reply.head;
  EXPECT_EQ(store_.fields[3], utf8);
  // The process charset itself is stored as it came.
  Reply same = Api("POST", "PutLargeField", params, utf8,
                   "-u ann:pw -H 'Content-Type: text/plain; charset=utf-8'");
  EXPECT_EQ(StatusOf(same.head), 200) << same.head;
  EXPECT_EQ(store_.fields[3], utf8);
  Reply unknown = Api("POST", "PutLargeField", params, "x",
                      "-u ann:pw -H 'Content-Type: text/plain; charset=x-none'");
  EXPECT_EQ(Header(unknown.head, "X-Error-Message"), "Unknown charset: x-none");
}

TEST_F(ClientApiLargeFieldTest, PutLargeFieldFromUrlReadsOnlyTheShare) {
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end at "abc".
  WriteLocal("share/upload.bin", std::string("abc\0def", 7));
  WriteLocal("db/secret.bin", "secret");
  Reply stored = Api("POST", "PutLargeFieldFromUrl",
                     {{"DocUrl", kDoc},
                      {"FieldID", "0x10"},
                      {"SrcUrl", "x-local://share/upload.bin"},
                      {"ContentType", "application/octet-stream"}});
  ASSERT_EQ(StatusOf(stored.head), 200) << stored.head;
  // DataSize counts all 7 bytes, the zero byte among them.
  EXPECT_EQ(stored.body, "{\"Success\":1,\"DataSize\":7}");
  EXPECT_EQ(store_.fields[0x10], std::string("abc\0def", 7));
  Reply fresh = Api("POST", "PutLargeFieldFromUrl",
                    {{"DocUrl", kDoc}, {"FieldID", "0"}, {"SrcUrl", "x-local://share/upload.bin"}});
  EXPECT_EQ(fresh.body, "{\"Success\":1,\"NewFieldID\":000000000000004D,\"DataSize\":7}");

  // Each source misses in its own way: "Share" differs only in case, "db" is another directory,
  // and the last two use other schemes, one of them with the right name after it.
  for (const char* source : {"x-local://Share/upload.bin", "x-local://db/secret.bin",
                             "file:///etc/hostname", "x-db-obj://share/upload.bin"}) {
    SCOPED_TRACE(source);
    Reply refused = Api("POST", "PutLargeFieldFromUrl",
                        {{"DocUrl", kDoc}, {"FieldID", "0x11"}, {"SrcUrl", source}});
    EXPECT_EQ(StatusOf(refused.head), 500) << refused.head;
    EXPECT_EQ(Header(refused.head, "X-Error-Message"), "Source url is not allowed");
    // The message is also given in the body as a SOAP fault, not just in the header.
    EXPECT_NE(refused.body.find("<faultstring>Source url is not allowed</faultstring>"),
              std::string::npos)
        << refused.body;
  }
  // Uses count because operator[] would itself create the entry.
  EXPECT_EQ(store_.fields.count(0x11), 0u);
  // The source is allowed here, so it is the scheme of the target document that is refused.
  Reply local = Api("POST", "PutLargeFieldFromUrl",
                    {{"DocUrl", "x-local://db/n.xml"},
                     {"FieldID", "1"},
                     {"SrcUrl", "x-local://share/upload.bin"}});
  EXPECT_EQ(Header(local.head, "X-Error-Message"), "Url schema not allowed");
}

TEST_F(ClientApiLargeFieldTest, RefusedChecksAnswer403) {
  // The note names this field, so the 403 answers below come from the save check and not from the
  // rule about another document's fields.
  store_.fields[7] = "kept";
  WriteLocal("share/upload.bin", "new");
  SaveCheck::refuse = true;
  Reply put = Api("POST", "PutLargeField",
                  {{"DocUrl", kDoc}, {"FieldID", "7"}, {"ContentType", "text/plain"}}, "new");
  EXPECT_EQ(StatusOf(put.head), 403) << put.head;
  Reply from = Api("POST", "PutLargeFieldFromUrl",
                   {{"DocUrl", kDoc}, {"FieldID", "7"}, {"SrcUrl", "x-local://share/upload.bin"}});
  EXPECT_EQ(StatusOf(from.head), 403) << from.head;
  EXPECT_EQ(store_.fields[7], "kept");

  // Reading is refused through a different hook from saving, so it has to be set separately.
  GetWebAppHooks().check_url_read_access = [](KvTrans* trans, const BmUrl&) {
    return trans->SendForbidden();
  };
  Reply get = Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "7"}, {"Size", "4"}});
  EXPECT_EQ(StatusOf(get.head), 403) << get.head;
  EXPECT_EQ(get.body.find("kept"), std::string::npos);
  // The dispatcher asks for a login first.
  Reply anonymous =
      Api("GET", "GetLargeField", {{"DocUrl", kDoc}, {"FieldID", "7"}, {"Size", "4"}}, "", "");
  EXPECT_EQ(StatusOf(anonymous.head), 401) << anonymous.head;
}

}  // namespace
}  // namespace desktoptest
