/*
 * Moves files and documents through GetUrl, PutUrl, DeleteUrl and UnlockUrl and compares each
 * reply with what is then on disk, in the document cache and in the captured log. A request can be
 * stopped by the access hooks, by a lock of another session, or by a database that does not store
 * data, and each of these is shown to leave the file as it was. XML documents take a longer way
 * than other files: they are parsed before they are stored, and a copy already open in the cache
 * may be replaced. The tests rely on the fixture's SetUp, which marks "db" for data and "design"
 * for code and clears the recorders.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop_fixture.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"

namespace desktoptest {
namespace {

// The zlib stream of a body inflated by python3.
std::string Inflate(const std::string& bytes) {
  // The bytes go through a file since a command line cannot carry NUL bytes. With its default
  // arguments zlib.decompress expects the zlib header and checksum, so a bare deflate stream would
  // fail here.
  TempDir scratch;
  const std::string file = scratch.WriteFile("deflated", bytes);
  return RunCommand(std::string(webtest::kPython) +
                    " -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress("
                    "open(sys.argv[1],\"rb\").read()))' " +
                    ShellQuote(file));
}

using DesktopUrlTransferTest = DesktopTest;

TEST_F(DesktopUrlTransferTest, GetUrlSendsContentPlainOrDeflated) {
  std::string big(200 * 1024, '\0');
  // Fills the file with a repeatable pattern that is not text: index 1 gives 7919 >> 3 = 989, cut
  // to the byte 221, and index 2 gives 1979, cut to 187. A byte lost or moved on the way would
  // show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  WriteLocal("db/big.bin", big);
  Reply plain = Post("Action: GetUrl\nUrl: x-local://db/big.bin");
  EXPECT_EQ(plain.body, "Result: ok\r\n\r\n" + big);
  // A value after Compress: leaves the content plain; it is the line with an empty value, used
  // next, that turns compression on.
  Reply yes = Post("Action: GetUrl\nUrl: x-local://db/big.bin\nCompress: yes");
  EXPECT_EQ(yes.body, plain.body);
  Reply deflated = Post("Action: GetUrl\nUrl: x-local://db/big.bin\nCompress:");
  EXPECT_TRUE(Has(deflated.head, "deflate")) << deflated.head;
  EXPECT_EQ(Inflate(deflated.body), plain.body);
  // The refusal is about the scheme: the action does not fetch from other web servers on a
  // client's behalf.
  Reply http = Post("Action: GetUrl\nUrl: http://127.0.0.1/x.txt");
  EXPECT_TRUE(Has(http.head, "HTTP/1.1 500")) << http.head;
  Reply missing = Post("Action: GetUrl\nUrl: x-local://db/none.txt");
  EXPECT_TRUE(Has(missing.head, "HTTP/1.1 500")) << missing.head;
}

TEST_F(DesktopUrlTransferTest, GetUrlHonoursTheReadCheck) {
  WriteLocal("db/secret.txt", "s");
  // The hook sends the 403 itself and returns its status, which must end the action before any
  // content of the existing file is sent.
  GetWebAppHooks().check_url_read_access = [](KvTrans* trans, const BmUrl&) {
    return trans->SendForbidden();
  };
  Reply reply = Post("Action: GetUrl\nUrl: x-local://db/secret.txt");
  EXPECT_TRUE(Has(reply.head, "HTTP/1.1 403")) << reply.head;
  EXPECT_FALSE(Has(reply.body, "Result"));
}

TEST_F(DesktopUrlTransferTest, LocksBelongToTheirSession) {
  WriteLocal("db/doc.txt", "text");
  // Ends right after "SessionID: " so that each request can append its own number. In this test 11
  // is used by ann and 12 by bob.
  const std::string get = "Action: GetUrl\nUrl: x-local://db/doc.txt\nLock: 1\nSessionID: ";
  // No Idle request created session 11 beforehand; naming it with a login is enough.
  EXPECT_EQ(Post(get + "11").body, "Result: ok\r\n\r\ntext");
  EXPECT_EQ(Post(get + "11").body, "Result: ok\r\n\r\ntext");  // its own lock again
  // A foreign lock does not prevent reading: the text still comes, with two extra lines that tell
  // of the lock and its holder's login.
  EXPECT_EQ(Post(get + "12", "", "bob").body,
            "Result: ok\r\nAlreadyLocked: 1\r\nLocker: ann\r\n\r\ntext");
  // A lock needs a session.
  EXPECT_TRUE(Has(Post("Action: GetUrl\nUrl: x-local://db/doc.txt\nLock:").head, "HTTP/1.1 500"));

  // Stores and deletions by others are refused, without a session too.
  const std::string put = "Action: PutUrl\nUrl: x-local://db/doc.txt";
  EXPECT_EQ(Post(put + "\nSessionID: 12", "new", "bob").body, "Result: UrlLocked\r\n\r\n");
  // Sent by ann, the holder's own login, but without a session: the lock belongs to the session
  // and not to the user.
  EXPECT_EQ(Post(put, "new").body, "Result: UrlLocked\r\n\r\n");
  EXPECT_EQ(Post("Action: DeleteUrl\nUrl: x-local://db/doc.txt").body, "Result: UrlLocked\r\n\r\n");
  EXPECT_EQ(ReadLocal("db/doc.txt"), "text");
  // UnlockUrl by another session answers ok and leaves the lock.
  EXPECT_EQ(Post("Action: UnlockUrl\nUrl: x-local://db/doc.txt\nSessionID: 12", "", "bob").body,
            "Result: ok\r\n\r\n");
  // Repeats the store that was refused before, because the "ok" of the foreign unlock says nothing
  // about whether the lock is still there.
  EXPECT_EQ(Post(put + "\nSessionID: 12", "new", "bob").body, "Result: UrlLocked\r\n\r\n");
  // The holder stores, unlocks, and then anyone may.
  EXPECT_EQ(Post(put + "\nSessionID: 11", "mine").body, "Result: ok\r\n\r\n");
  // Storing does not give up the lock; it ends with the UnlockUrl that follows.
  EXPECT_EQ(ReadLocal("db/doc.txt"), "mine");
  EXPECT_EQ(Post("Action: UnlockUrl\nUrl: x-local://db/doc.txt\nSessionID: 11").body,
            "Result: ok\r\n\r\n");
  EXPECT_EQ(Post(put + "\nSessionID: 12", "bob's", "bob").body, "Result: ok\r\n\r\n");
  EXPECT_EQ(ReadLocal("db/doc.txt"), "bob's");
  // Closing the session drops its locks.
  EXPECT_EQ(Post(get + "11").body, "Result: ok\r\n\r\nbob's");
  // No UnlockUrl is sent this time, so the next store, which names no session, can succeed only if
  // closing the session freed the document.
  EXPECT_EQ(Post("Action: QuitSession\nSessionID: 11").body, "Result: ok\r\n\r\n");
  EXPECT_EQ(Post(put, "free").body, "Result: ok\r\n\r\n");
}

TEST_F(DesktopUrlTransferTest, PutUrlStoresFilesAndCapitalXmlAsFiles) {
  // The content is not well-formed, so it could not be stored as a document. That it arrives
  // unchanged shows that the capital extension is treated as a plain file.
  EXPECT_EQ(Post("Action: PutUrl\nUrl: x-local://db/data.XML", "<not xml").body,
            "Result: ok\r\n\r\n");
  EXPECT_EQ(ReadLocal("db/data.XML"), "<not xml");
  // Zero means that the write check was asked, and asked about storing; an unasked check would
  // still stand at -1.
  EXPECT_EQ(WriteCheck::deleting, 0);
  EXPECT_FALSE(LogCapture::Has("actions|"));  // files leave no action line
  WriteCheck::refuse = true;
  Reply refused = Post("Action: PutUrl\nUrl: x-local://db/other.bin", "x");
  EXPECT_TRUE(Has(refused.head, "HTTP/1.1 403")) << refused.head;
  // The refusal has to come before the file is opened for writing, otherwise an empty one would be
  // left behind.
  EXPECT_FALSE(LocalExists("db/other.bin"));
}

TEST_F(DesktopUrlTransferTest, PutUrlStoresDocumentsAndReplacesTheOpenCopy) {
  WriteLocal("db/note.xml", "<note><a>old</a></note>");
  XmDoc* open = nullptr;
  DocLoadOptions cached;
  // Asks for the document to be kept in the cache, so that the upload meets an open copy; the
  // check on FindCachedDoc confirms it is there.
  cached.DocsCache = 1;
  BmUrl url;
  ASSERT_EQ(url.Parse("x-local://db/note.xml", BmUrl::Empty()), 0);
  ASSERT_EQ(FetchDoc(url, nullptr, DocOpenParams(), cached, &open), 0)
      << GetLastRaisedMessageForTest();
  ASSERT_EQ(FindCachedDoc(url), open);

  Reply reply = Post("Action: PutUrl\nUrl: x-local://db/note.xml", "<note><a>new</a></note>");
  EXPECT_EQ(reply.body, "Result: ok\r\n\r\n") << reply.head;
  EXPECT_TRUE(Has(ReadLocal("db/note.xml"), "new"));
  XmDoc* now = FindCachedDoc(url);
  ASSERT_NE(now, nullptr);
  // Only the addresses are compared. The upload must put a new document in the place of the old
  // one, so that later readers do not get the old content.
  EXPECT_NE(now, open);

  // A document without a form leaves no action line.
  EXPECT_FALSE(LogCapture::Has("actions|SAVE"));
  // An object document goes to its provider: here there is none, the
  // failure is logged and nothing is stored.
  WriteLocal("db/objects/7.xml", "<obj/>");
  Reply object = Post("Action: PutUrl\nUrl: x-local://db/objects/7.xml", "<obj><b>1</b></obj>");
  EXPECT_TRUE(Has(object.head, "HTTP/1.1 500")) << object.head;
  // The text is a prefix: the line goes on with the reason, which the test leaves open.
  EXPECT_TRUE(LogCapture::Has("tarvo|Unable to save document x-local://db/objects/7.xml. "));
  EXPECT_EQ(ReadLocal("db/objects/7.xml"), "<obj/>");
  // A document that does not parse is not stored.
  Reply broken = Post("Action: PutUrl\nUrl: x-local://db/note.xml", "<note><a>");
  EXPECT_TRUE(Has(broken.head, "HTTP/1.1 500")) << broken.head;
  // Still holds the content of the first upload, so the broken document was turned away before the
  // file was touched.
  EXPECT_TRUE(Has(ReadLocal("db/note.xml"), "new"));
}

// Lets forms be read from the test's folder: the form reader asks this check about a form's
// address, and zero means accepted.
int AcceptFileForms(const BmUrl& url) {
  return strcmp(url.scheme.Text(), "file") == 0 ? 0 : RaiseError("Invalid url scheme");
}

TEST_F(DesktopUrlTransferTest, DocumentsWithAFormAreLoggedAndCatalogCopiesStay) {
  FormSourceHooks saved = GetFormSourceHooks();
  // Forms are read while the server handles the upload, so the check has to be replaced before the
  // first document that names a form is sent.
  GetFormSourceHooks().check_design_db = &AcceptFileForms;
  WriteLocal("forms/note.xmd", "<QARSO-FORM><note><a TYPE=\"string\"/></note></QARSO-FORM>");
  WriteLocal("forms/list.xmd",
             "<QARSO-FORM><list><rec MULTIPLE=\"1\"><id TYPE=\"integer\"/>"
             "<a TYPE=\"string\"/></rec></list></QARSO-FORM>");
  // The root is an absolute path and brings its own slash, so the address gets the empty host that
  // a local file URL has.
  const std::string forms = "file://" + LocalScheme::root + "/forms/";
  const std::string note = "<note QARSO-FORM=\"" + forms + "note.xmd\"><a>1</a></note>";
  EXPECT_EQ(Post("Action: PutUrl\nUrl: x-local://db/n.xml", note).body, "Result: ok\r\n\r\n");
  EXPECT_TRUE(
      LogCapture::Has("actions|SAVE\tx-local://db/n.xml\t" + forms + "note.xmd\tann\t127.0.0.1"));

  // An open catalog document is not replaced by an upload.
  WriteLocal("db/list.xml",
             "<list QARSO-FORM=\"" + forms + "list.xmd\"><rec><id>1</id><a>old</a></rec></list>");
  BmUrl url;
  ASSERT_EQ(url.Parse("x-local://db/list.xml", BmUrl::Empty()), 0);
  DocLoadOptions cached;
  cached.DocsCache = 1;
  XmDoc* open = nullptr;
  ASSERT_EQ(FetchDoc(url, nullptr, DocOpenParams(), cached, &open), 0)
      << GetLastRaisedMessageForTest();
  // The next line writes to the form, and the document must really have found its form for the
  // flag to have an effect.
  ASSERT_NE(open->Form, nullptr);
  open->Form->catalog = true;  // a catalog form needs its database; the flag is what counts
  EXPECT_EQ(
      Post("Action: PutUrl\nUrl: x-local://db/list.xml",
           "<list QARSO-FORM=\"" + forms + "list.xmd\"><rec><id>1</id><a>new</a></rec></list>")
          .body,
      "Result: ok\r\n\r\n");
  EXPECT_TRUE(Has(ReadLocal("db/list.xml"), "new"));
  // The file is new but the cached document is still the same object, unlike in the test before,
  // where a document without a catalog form was exchanged.
  EXPECT_EQ(FindCachedDoc(url), open);
  GetFormSourceHooks() = saved;
}

TEST_F(DesktopUrlTransferTest, DeleteUrlAsksForDeletion) {
  WriteLocal("db/gone.txt", "x");
  EXPECT_EQ(Post("Action: DeleteUrl\nUrl: x-local://db/gone.txt").body, "Result: ok\r\n\r\n");
  // One stands for deletion, so the application's check can tell this request from a store.
  EXPECT_EQ(WriteCheck::deleting, 1);
  EXPECT_FALSE(LocalExists("db/gone.txt"));
  // The field between the two tabs is empty: a SAVE line names the form there, and a plain file
  // has none.
  EXPECT_TRUE(LogCapture::Has("actions|DELETE\tx-local://db/gone.txt\t\tann\t127.0.0.1"));
  WriteLocal("db/kept.txt", "x");
  WriteCheck::refuse = true;
  EXPECT_TRUE(Has(Post("Action: DeleteUrl\nUrl: x-local://db/kept.txt").head, "HTTP/1.1 403"));
  // The refusal must come before the deletion, since a 403 sent afterwards would be too late for
  // the file.
  EXPECT_TRUE(LocalExists("db/kept.txt"));
}

TEST_F(DesktopUrlTransferTest, DesignUrlsAreNeitherStoredNorDeleted) {
  WriteLocal("design/lib.js", "function f() {}");
  WriteLocal("design/app.xml", "<app/>");
  // Covers a plain file and an XML document for both actions, as they are stored in different
  // ways, and a database name that the application does not know.
  const char* const kRefused[] = {
      "Action: PutUrl\nUrl: x-local://design/lib.js",
      "Action: PutUrl\nUrl: x-local://design/app.xml",
      "Action: PutUrl\nUrl: x-local://unknown/lib.js",
      "Action: DeleteUrl\nUrl: x-local://design/lib.js",
      "Action: DeleteUrl\nUrl: x-local://design/app.xml",
  };
  for (const char* lines : kRefused) {
    // The payload is sent with the deletions as well; it is recognisable text, so a store that
    // slipped through would show in the comparisons below.
    Reply reply = Post(lines, "<app>planted</app>");
    EXPECT_TRUE(Has(reply.head, "HTTP/1.1 500")) << lines << "\n" << reply.head;
    EXPECT_TRUE(Has(reply.body, "Database does not allow storing data: ")) << reply.body;
  }
  // Refused before the application's check is even asked.
  EXPECT_EQ(WriteCheck::deleting, -1);
  EXPECT_EQ(ReadLocal("design/lib.js"), "function f() {}");
  EXPECT_EQ(ReadLocal("design/app.xml"), "<app/>");
  // Checked for existence, because reading a missing file gives the same empty string as reading
  // an empty one.
  EXPECT_FALSE(LocalExists("unknown/lib.js"));
  EXPECT_FALSE(LogCapture::Has("actions|"));
}

}  // namespace
}  // namespace desktoptest
