// Attachments through scripts in the real engine: found by name, attached
// from real files, read back through temporary files that never stay.
#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "notes_fixture.h"
#include "script/global_code_bindings.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"
#include "util/file_url_scheme.h"

namespace {

// The block that TestBlock hands to scripts, kept here because bound functions are plain functions
// without a fixture. SetUp creates it, TearDown drops the fixture's reference, and in between a
// test can read the bytes a script wrote.
BmBlock* test_block = nullptr;

// TestBinary(object): the bytes the object writes as a binary value.
int TestBinary(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmObject* object = (*args)[0]->object;
  if (!object->IsBinary()) return 3;
  BmBlock block;
  if (int status = object->WriteBinaryTo(&block)) return status;
  BmStr text;
  if (int status = text.AssignBytes(block.data, block.size)) return status;
  result->SetString(text);
  return 0;
}

int TestBlock(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  // This reference is for the script's value; the fixture's own must last until TearDown.
  test_block->AddRef();
  result->SetObject(test_block);
  return 0;
}

class NotesAttachmentTest : public NotesTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: it resets the fake and would wipe the databases and files
    // filled in below.
    NotesTest::SetUp();
    (void)RegisterFileUrlScheme();  // 3 once registered: the scheme stays
    ASSERT_EQ(BindGlobalFunction("TestBlock", CodeAccessClass::kApplication, &TestBlock), 0);
    ASSERT_EQ(BindGlobalFunction("TestBinary", CodeAccessClass::kApplication, &TestBinary), 0);
    test_block = new BmBlock();
    fakenotes::Db& db = fakenotes::Get().databases["a.nsf"];
    // The first item bears the name $FILE but holds text, so a search has to check the kind of
    // item and not just its name. The size 3221225472 is beyond a signed 32-bit number and must
    // not come out negative.
    db.notes[7].items = {fakenotes::TextItem("$FILE", "not an object"),
                         fakenotes::FileItem("Report.txt", 6), fakenotes::FileItem("b.bin", 3),
                         fakenotes::FileItem("Huge.iso", 3221225472u)};
    db.notes[8].items = {fakenotes::FileItem("short.txt", 1, 2000)};  // the name overruns
    // Both contents hold zero bytes, so their lengths are given; CR LF in the first would show any
    // conversion of line ends.
    fakenotes::Get().files["Report.txt"] = std::string("r\0e\r\np", 6);
    fakenotes::Get().files["b.bin"] = std::string("\xff\x00\x01", 3);
  }
  void TearDown() override {
    test_block->Release();
    test_block = nullptr;
    // Checked after every test, so temporary files must be gone after failed reads as well.
    for (const auto& path : fakenotes::Get().extracted_paths) {
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    NotesTest::TearDown();
  }
  std::string Run(const std::string& text, const std::string& source = "test.js") {
    return harness_.Run(
        "var db = NotesSession().GetDatabase('', 'a.nsf');"
        "var doc = db.GetDocumentByID(7);" +
            text,
        source.c_str());
  }

  ScriptHarness harness_;
  TempDir dir_;
};

TEST_F(NotesAttachmentTest, FindsByName) {
  // An empty name finds the first real attachment, Report.txt with 6 bytes, past the text item.
  // Other names must match exactly: 'report.txt' answers 4.
  EXPECT_EQ(Run("print(doc.GetAttachment('').FileSize)"), "6\n");
  EXPECT_EQ(Run("print(doc.GetAttachment('b.bin').FileSize)"), "3\n");
  EXPECT_EQ(Run("print(doc.GetAttachment('Huge.iso').FileSize)"), "3221225472\n");
  EXPECT_NE(Run("doc.GetAttachment('report.txt')").find("status 4"), std::string::npos);
  // The item claims a name of 2000 bytes but holds 9. That is an error of its own, status 3, not
  // an attachment that was not found.
  EXPECT_NE(Run("db.GetDocumentByID(8).GetAttachment('short.txt')").find("status 3"),
            std::string::npos);
}

TEST_F(NotesAttachmentTest, ReadsExactBytes) {
  EXPECT_EQ(Run("var s = doc.GetAttachment('Report.txt').GetStr(); print(s.length)"), "6\n");
  // ReadBody returns an empty text; the bytes go to the stream it is given.
  EXPECT_EQ(Run("print('[' + doc.GetAttachment('b.bin').ReadBody(TestBlock()) + ']')"), "[]\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(test_block->data), test_block->size),
            std::string("\xff\x00\x01", 3));
  EXPECT_EQ(Run("var b = TestBinary(doc.GetAttachment('Report.txt'));"
                "print(b == doc.GetAttachment('Report.txt').GetStr())"),
            "true\n");
  EXPECT_NE(Run("doc.GetAttachment('b.bin').ReadBody('no stream')").find("status 3"),
            std::string::npos);
  fakenotes::Get().extract_status = 0x0999;
  EXPECT_NE(Run("doc.GetAttachment('b.bin').GetStr()").find("status 3"), std::string::npos);
  // One file per read that got as far as extracting: GetStr, ReadBody into the block, TestBinary,
  // the GetStr it is compared with, and the refused GetStr. FileSize extracts nothing.
  EXPECT_EQ(fakenotes::Get().extracted_paths.size(), 5u);  // none for a non-stream
}

TEST_F(NotesAttachmentTest, AttachesFiles) {
  const std::string folder = dir_.path().string();
  dir_.WriteFile("data.txt", "attached bytes");
  dir_.WriteFile("A.ZIP", "zip");
  // Relative file names are resolved against the folder of the running script, so the script needs
  // a file URL as its source.
  const std::string script_url = "file://" + folder + "/script.js";
  EXPECT_EQ(Run("doc.AttachFile('$FILE', 'data.txt', ''); doc.AttachFile('$FILE', 'A.ZIP', '');"
                "doc.AttachFile('$FILE', 'data.txt', 'a.zi'); print('ok')",
                script_url),
            "ok\n");
  const auto& attached = fakenotes::Get().attached;
  ASSERT_EQ(attached.size(), 3u);
  // An empty third argument keeps the file's own name, another one replaces it while the path
  // stays. The last field is the compression: A.ZIP goes in with 0, the others with 2.
  EXPECT_EQ(attached[0], "$FILE|" + folder + "/data.txt|data.txt|2");
  EXPECT_EQ(attached[1], "$FILE|" + folder + "/A.ZIP|A.ZIP|0");
  EXPECT_EQ(attached[2], "$FILE|" + folder + "/data.txt|a.zi|2");
  EXPECT_NE(Run("doc.AttachFile('$FILE', 'x')").find("status 16"), std::string::npos);
}

TEST_F(NotesAttachmentTest, EndToEnd) {
  dir_.WriteFile("note.txt", "hello attachment");
  const std::string script_url = "file://" + dir_.path().string() + "/walk.js";
  // The view holds note 7 alone, so the loop runs once. The text is then read from a document
  // opened afresh, which shows that Save kept the attachment.
  fakenotes::Get().view_entries = {7};
  EXPECT_EQ(Run("var view = db.GetView('All'); var n = 0;"
                "for (d in view) { d.AttachFile('$FILE', 'note.txt', ''); d.Save(); n += 1; }"
                "var again = db.GetDocumentByID(7);"
                "print(n + ':' + again.GetAttachment('note.txt').GetStr())",
                script_url),
            "1:hello attachment\n");
}

}  // namespace
