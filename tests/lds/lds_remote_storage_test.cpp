// The remote storage of a client instance against the scripted python3
// server: the legacy text requests byte for byte and how their answers are
// read, and the remote provider's document, large-field and URL calls with
// their flags, under both protocols.
#include <cstring>

#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "lds/lds_legacy_requests.h"
#include "lds/xm_lds_storage_provider.h"
#include "lds_script_server_fixture.h"
#include "util/url_scheme_table.h"

namespace {

using LdsRemoteStorageTest = LdsScriptServerTest;

// Each test calls the legacy functions or the storage provider directly, checks the returned
// status and the filled structures, then compares the server's log through Requests(). The fixture
// gives every test its own server and log, so expected strings list that test's requests in the
// order of the calls, and a new call in the middle shifts them. The last test also switches
// LdsLegacyProtocol from true to false halfway, so its second half depends on nothing having been
// logged in the first.
BmUrl Url(const char* text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text, BmUrl::Empty()), 0);
  return url;
}

// Consumes and closes the stream, so callers must not touch it afterwards. The string is built
// from the stored length, not up to the first zero byte.
std::string ReadAll(TFile* stream) {
  BmStr text;
  EXPECT_EQ(stream->ReadAllToStr(&text, false), 0);
  (void)stream->Close();
  return std::string(text.Text(), text.length);
}

TEST_F(LdsRemoteStorageTest, LegacyRequestsAreByteExactAndTheirAnswersRead) {
  UrlLoadOptions lock;
  // Adds the "Lock: 1" line to the request. With default options, as for capsok.txt below, the
  // line is left out entirely instead of being sent as 0.
  lock.lock = 1;
  UrlResourceInfo info;
  TFile* data = nullptr;
  ASSERT_OK(LdsLegacyGetUrl(Url("x-local://data/lockedempty.txt"), lock, &data, &info));
  EXPECT_EQ(ReadAll(data), "the data");
  EXPECT_EQ(info.lockFailed, 1);
  EXPECT_EQ(std::string(info.lockerLogin.Text()), "bob");
  // A fresh structure, so the lockFailed of 1 read from the previous answer cannot be mistaken for
  // this one's.
  UrlResourceInfo zero;
  ASSERT_OK(LdsLegacyGetUrl(Url("x-local://data/locked0.txt"), lock, &data, &zero));
  (void)data->Close();
  EXPECT_EQ(zero.lockFailed, 0);
  ASSERT_OK(LdsLegacyGetUrl(Url("x-local://data/capsok.txt"), UrlLoadOptions(), &data, &info));
  (void)data->Close();
  // The second argument becomes StrictDelete, which is written for 0 as well as for 1, unlike
  // Lock.
  ASSERT_OK(LdsLegacyDeleteUrl(Url("x-local://data/a.txt"), 1));
  ASSERT_OK(LdsLegacyDeleteUrl(Url("x-local://data/b.txt"), 0));
  // The length is 3 + 2 + 5 = 10: the line break inside the body counts, and must arrive unchanged
  // after the blank line.
  TReadBufFile body("put\r\nbytes", 10);
  ASSERT_OK(LdsLegacyPutUrl(Url("x-local://data/c.txt"), &body));
  // jq prints each logged request as one JSON string, so CR LF shows up escaped and a real newline
  // separates requests. DeleteUrl has no space after "Url:" while GetUrl and PutUrl have one; keep
  // that difference.
  EXPECT_EQ(Requests(".legacy"),
            "\"Action: GetUrl\\r\\nUrl: x-local://data/lockedempty.txt\\r\\nSessionID: 0\\r\\n"
            "Lock: 1\\r\\n\\r\\n\"\n"
            "\"Action: GetUrl\\r\\nUrl: x-local://data/locked0.txt\\r\\nSessionID: 0\\r\\n"
            "Lock: 1\\r\\n\\r\\n\"\n"
            "\"Action: GetUrl\\r\\nUrl: x-local://data/capsok.txt\\r\\nSessionID: 0\\r\\n\\r\\n\"\n"
            "\"Action: DeleteUrl\\r\\nUrl:x-local://data/a.txt\\r\\nSessionID: 0\\r\\n"
            "StrictDelete: 1\\r\\n\\r\\n\"\n"
            "\"Action: DeleteUrl\\r\\nUrl:x-local://data/b.txt\\r\\nSessionID: 0\\r\\n"
            "StrictDelete: 0\\r\\n\\r\\n\"\n"
            "\"Action: PutUrl\\r\\nUrl: x-local://data/c.txt\\r\\nSessionID: 0\\r\\n\\r\\n"
            "put\\r\\nbytes\"");
  // Every request carries a transaction id of its own: random 15-bit
  // numbers, so two of six may meet by chance (about one run in two
  // thousand), three may not.
  EXPECT_EQ(RunCommand("jq -r .target " + ShellQuote(log_) +
                       " | grep -cE '^/tarvo\\?trans_id=[0-9]+$'"),
            "6");
  EXPECT_GE(std::stoi(RunCommand("jq -r .target " + ShellQuote(log_) +
                                 " | grep -E '^/tarvo\\?trans_id=[0-9]+$' | sort -u | wc -l")),
            5);
}

TEST_F(LdsRemoteStorageTest, LegacyResultsAndEvalAnswers) {
  struct Case {
    const char* url;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"x-local://data/urllocked.txt", 17, nullptr},
      {"x-local://data/badresult.txt", 8, "Invalid server response"},
      {"x-local://data/nolines.txt", 8, "Incompatible local server.\n"},
  };
  // The raised message is the last one in the process, so it is read straight after the call. It
  // is compared as a prefix because more text may follow, and a null message checks the status
  // alone.
  for (const Case& c : cases) {
    EXPECT_EQ(LdsLegacyDeleteUrl(Url(c.url), 0), c.status) << c.url;
    if (c.message != nullptr) {
      EXPECT_EQ(std::strncmp(GetLastRaisedMessageForTest(), c.message, std::strlen(c.message)), 0)
          << GetLastRaisedMessageForTest();
    }
  }
  BmVariant value;
  // Preset to 5 so that the undefined kind below proves the call overwrote the value and did not
  // merely leave it alone.
  value.SetInteger(5);
  ASSERT_OK(LdsLegacyEval(BmStr::FromText("1 + 1"), &value));
  EXPECT_EQ(value.kind, kKindUndefined);
  ASSERT_OK(LdsLegacyEval(BmStr::FromText("'retstring'"), &value));
  EXPECT_EQ(std::string(value.ToStr().Text()), "the data");
  EXPECT_EQ(LdsLegacyEval(BmStr::FromText("'retinteger'"), &value), 3);
  // The deletions above are in the same log, hence the filter on Eval. The 'retinteger' request is
  // listed too: its status 3 comes after sending, not from a check beforehand.
  EXPECT_EQ(Requests("select(.legacy | startswith(\"Action: Eval\")) | .legacy"),
            "\"Action: Eval\\r\\nSessionID: 0\\r\\n\\r\\n1 + 1\"\n"
            "\"Action: Eval\\r\\nSessionID: 0\\r\\n\\r\\n'retstring'\"\n"
            "\"Action: Eval\\r\\nSessionID: 0\\r\\n\\r\\n'retinteger'\"");
  // Not served remotely (no client mode): nothing is sent.
  const std::string before = Requests(".target");
  EXPECT_EQ(LdsLegacyUnlockUrl(Url("x-local://data/a.txt")), 0);
  // Comparing the whole list of targets would reveal a request of any kind, not just an unlock.
  EXPECT_EQ(Requests(".target"), before);
}

TEST_F(LdsRemoteStorageTest, TheProviderRefusesTheLegacyProtocolBeforeAnyRequest) {
  LdsLegacyProtocol = true;
  dir_.WriteFile("note.xmd", "<QARSO-FORM><note><title TYPE=\"string\"/></note></QARSO-FORM>");
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FilePathToFileUrl((dir_.path() / "note.xmd").string().c_str()), nullptr,
                           &form));
  XmDoc* created = nullptr;
  ASSERT_OK(CreateNewDoc(form, &created, false, Url("x-db-obj://data/note/0x1.xml")));
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(created);
  EXPECT_EQ(LdsStorageProvider().LoadDoc(doc.get(), DocLoadOptions()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "New object model requires LDS v2 protocol");
  EXPECT_EQ(LdsStorageProvider().PutDoc(doc.get()), 8);
  EXPECT_EQ(LdsDeleteRemoteUrl(Url("x-local://data/a.txt")), 3);
  // Still empty after three refused calls, even if the log file was never created, since
  // Requests() answers an empty string then.
  EXPECT_EQ(Requests(".target"), "");

  LdsLegacyProtocol = false;
  doc->RunActionOnBeforeSave = 0;
  doc->RunActionOnSave = 0;
  ASSERT_OK(LdsStorageProvider().PutDoc(doc.get()));
  // Only this flag is turned back on; the test leaves RunActionOnBeforeSave at 0. SkipActions is
  // nevertheless absent from the second request, so that flag alone does not cause it.
  doc->RunActionOnSave = 1;
  doc->NeverSaved = 0;
  doc->WriteDocInfo = 0;
  ASSERT_OK(LdsStorageProvider().PutDoc(doc.get()));
  // jq gives null for a parameter that is missing, so the second line shows that flags which are
  // off are omitted, not sent as "false".
  EXPECT_EQ(Requests("select(.op==\"PutDoc\") | [.params.Url, .params.WriteDocInfo, "
                     ".params.SkipActions, .params.NeverSaved]"),
            "[\"x-db-obj://data/note/0x1.xml\",\"true\",\"true\",\"true\"]\n"
            "[\"x-db-obj://data/note/0x1.xml\",null,null,null]");

  DocLoadOptions locking;
  locking.Lock = 1;
  // As the document list hands a new object document to its provider.
  doc = Ref<XmDoc>::Adopt(XmDoc::New());
  ASSERT_TRUE(doc);
  doc->Url = Url("x-db-obj://data/note/0x2.xml");
  // Has to be written before LoadDoc and after the form was fetched: the root names that form by
  // its URL, and the title "remote" is what the loaded document must show.
  dir_.WriteFile("loaddoc.xml", std::string("<note QARSO-FORM=\"") + form->url.ToText().Text() +
                                    "\"><title>remote</title></note>");
  // A lock held by somebody else does not fail the load: the status is 0 and the refusal is
  // carried by the document's lock fields.
  ASSERT_OK(LdsStorageProvider().LoadDoc(doc.get(), locking));
  EXPECT_EQ(doc->LockedByOther, 1);
  EXPECT_EQ(doc->LockHeld, 0);
  EXPECT_EQ(std::string(doc->LockerLogin.Text()), "bob");
  EXPECT_EQ(doc->NoWriteAccess, 1);
  XmElem* top = doc->TopElem();
  ASSERT_NE(top, nullptr);
  XmElem* title_elem = top->FindChildByName(MemberNameTable().InternText("title"));
  ASSERT_NE(title_elem, nullptr);
  BmVariant title;
  ASSERT_OK(title_elem->GetValue(&title));
  EXPECT_EQ(std::string(title.ToStr().Text()), "remote");

  // A document holding its remote lock gives it back when it goes.
  GetLdsHooks().unlock_url = &LdsUnlockRemoteUrl;
  // The load above left the lock with bob, so holding it is set by hand. Client mode must be on
  // while Reset() drops the reference, because the unlock is sent at that moment.
  doc->LockedByOther = 0;
  doc->LockHeld = 1;
  client_mode = true;
  doc.Reset();
  client_mode = false;
  // TearDown does not restore this hook, so it is cleared here before other documents are
  // destroyed.
  GetLdsHooks().unlock_url = nullptr;
  EXPECT_EQ(Requests("select(.op==\"UnlockUrl\") | .params.Url"),
            "\"x-db-obj://data/note/0x2.xml\"");

  Ref<XmDoc> made = Ref<XmDoc>::Adopt(XmDoc::New());
  ASSERT_OK(RunCreateDoc(BmStr::FromText("note"), true, made.get()));
  EXPECT_EQ(std::string(made->TopElem()->Name().Text()), "note");
  EXPECT_EQ(Requests("select(.op==\"CreateDoc\") | [.params.ObjectTypeID, .params.AssignID]"),
            "[\"note\",\"true\"]");

  uint64_t id = 0;
  TReadBufFile bytes("field", 5);
  ASSERT_OK(LdsStorageProvider().PutLargeField(Url("x-db-obj://data/note/0x1.xml"),
                                               BmStr::FromText("title"), 7, &bytes,
                                               BmStr::FromText("text/plain"), &id));
  // The first answer confirms the id passed in, 7. For the newid URL the server answers 42, which
  // must replace the 7 still held in id.
  EXPECT_EQ(id, 7u);
  // The first stream has already been read to its end, so the second call needs its own.
  TReadBufFile more("field", 5);
  ASSERT_OK(LdsStorageProvider().PutLargeField(Url("x-db-obj://data/newid/0x1.xml"),
                                               BmStr::FromText("title"), 7, &more,
                                               BmStr::FromText("text/plain"), &id));
  EXPECT_EQ(id, 42u);
  XmElem* root = nullptr;
  (void)LdsGetModObjects(false, false, DateTime(), &root);  // no replica form in this process
  if (root != nullptr) root->Release();
  EXPECT_EQ(Requests("select(.op==\"GetModObjects\") | .params | has(\"MinModDate\")"), "false");
}

}  // namespace
