/*
 * Runs the Word conversions against FakeWord, which logs the automation calls it receives, so that
 * tests can compare the order of calls as well as the results. Word saves to or inserts from a
 * file in a working folder, and the outcome reaches the caller as a block, a target file, or a
 * printed or shown document. The tests also follow what is left behind: object references, the
 * folder, and registry entries that leave a folder to a later run.
 */
#include "host/word_automation.h"

#include <filesystem>
#include <set>
#include <string>

#include "base/bm_block.h"
#include "base/runtime_hooks.h"
#include "fake_word.h"
#include "host/disk_files.h"
#include "host/disk_service_hooks.h"
#include "registry_fixture.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// A small compound page: one picture carried as an attachment.
const std::string kCompoundPage =
    "<html><body><img src=\"pic.png\"></body>"
    "<compound-attc path=\"pic.png\" data=\"UE5HREFUQQ==\"/>\r\n</html>";

class WordAutomationTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    InstallDiskServiceHooks();
  }

  static std::string Out(const BmBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  static std::string Folder(const std::string& file) {
    return fs::path(file).parent_path().string();
  }
  // The paths recorded for deletion by a later run.
  std::set<std::string> SessionItems() {
    const std::string items_key = "SOFTWARE\\Kavro\\SessionItemsToDelete";
    std::set<std::string> paths;
    RegKey key;
    if (OpenRegKey(kHkeyCurrentUser, S(items_key), 0, kRegRead, &key) != 0) return paths;
    BmStr name;
    // Each recorded path has a subkey of its own with an ItemPath value; the walk ends at the
    // first index that EnumRegSubKey refuses.
    for (uint32_t i = 0; EnumRegSubKey(key, i, &name) == 0; ++i) {
      paths.insert(Read(kHkeyCurrentUser, items_key + "\\" + name.Text(), "ItemPath"));
    }
    return paths;
  }
};

// The program's folder holds "_word_debug" while this lives.
class DebugMarker {
 public:
  DebugMarker() : path_(fs::path(GetAppDirectoryPath().Text()) / "_word_debug") {
    std::ofstream(path_) << "";
  }
  // Removal in the destructor also covers a test that returns early through a failed ASSERT.
  ~DebugMarker() { fs::remove(path_); }

 private:
  fs::path path_;
};

TEST_F(WordAutomationTest, MissingWordOrWordThatDoesNotStart) {
  IDispatch* word = nullptr;
  int status = StartWordApplication(&word);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(word, nullptr);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error->message.Text()), "MS Word is not installed");
  ASSERT_NE(error->inner, nullptr);

  // A registered class whose server does not start.
  CLSID id = {0x3D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
  // The class can now be found but creating its object fails, which must give a different message
  // from the one for a missing class above.
  RegisterOleClass(
      u"Word.Application", id,
      [](void*, uint32_t, const IID&, void** out) {
        *out = nullptr;
        return E_FAIL;
      },
      nullptr);
  status = StartWordApplication(&word);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(MessageOf(status), "Unable to start MS Word application instance");
  UnregisterOleClass(u"Word.Application");
  // Without Word the heading style keeps its English name, computed once.
  EXPECT_EQ(std::string(GetWordHeadingStyleName().Text()), "Heading");
}

TEST_F(WordAutomationTest, EveryOperationNeedsWord) {
  BmBlock out;
  const BmStr none;
  for (int op = 0; op < 4; ++op) {
    SCOPED_TRACE(op);
    // The paths and arguments do not matter here: the lack of Word has to be reported the same way
    // by all four operations.
    int status = op == 0   ? ConvertWordToHtml(S("/docs/a.doc"), &out)
                 : op == 1 ? GetWordPlainText(S("/docs/a.doc"), &out)
                 : op == 2 ? ConvertHtmlToWord(S("/docs/b.doc"), S("<p>x</p>"), none)
                           : RunWordExecute(S("print"), S("x"), S("text/plain"), none);
    EXPECT_EQ(status, 8);
    EXPECT_EQ(MessageOf(status), "MS Word is not installed");
  }
  EXPECT_EQ(out.size, 0u);
}

TEST_F(WordAutomationTest, DocumentBecomesCompoundHtmlAndTheFolderGoes) {
  FakeWord word;
  BmBlock out;
  // Text put in beforehand shows that the conversion appends to the block instead of replacing its
  // content.
  out.AssignStr(S("before:"));
  ASSERT_EQ(ConvertWordToHtml(S("/docs/report.doc"), &out), 0);
  std::string html = Out(out);
  EXPECT_EQ(html.rfind("before:<html><body><p>Report</p>", 0), 0u) << html;
  EXPECT_NE(html.find("<compound-attc path=\"1_files"), std::string::npos) << html;
  EXPECT_NE(html.find("data=\"UE5HREFUQQ==\r\n\""), std::string::npos) << html;  // "PNGDATA"

  EXPECT_EQ(fs::path(word.saved_path).filename(), "1.htm");
  EXPECT_FALSE(fs::exists(Folder(word.saved_path)));
  EXPECT_TRUE(SessionItems().empty());
  // The whole log is compared, so an extra, missing or reordered call fails the test. The version
  // is read before the document is opened because the save format depends on it: 8 here, but the
  // number of an installed converter for Word 97.
  std::vector<std::string> expected = {"DisplayAlerts=0",
                                       "Version",
                                       "Documents",
                                       "Open(/docs/report.doc,false,true)",
                                       "SaveAs(" + word.saved_path + ",8)",
                                       "Close(0)",
                                       "Quit(0)"};
  EXPECT_EQ(word.log, expected);
  EXPECT_EQ(word.starts, 1);
  EXPECT_TRUE(word.AllReleased());
}

TEST_F(WordAutomationTest, Word97SavesThroughItsHtmlConverterWithoutFrames) {
  FakeWord word;
  word.version = "8.0b";
  // Each converter pairs a name with its save format. The Html entry's 100 has to reach SaveAs,
  // not the 12 of the entry before it, so the choice goes by name and not by position.
  word.converters = {{"MSWord6", 12}, {"Html", 100}};
  word.frames = 2;
  BmBlock out;
  ASSERT_EQ(ConvertWordToHtml(S("/docs/old.doc"), &out), 0);
  EXPECT_TRUE(word.Logged("SaveAs(" + word.saved_path + ",100)"));
  EXPECT_EQ(word.frames, 0);
  EXPECT_TRUE(word.Logged("Item(2)"));
  EXPECT_LT(word.IndexOf("Delete()"), word.IndexOf("SaveAs(" + word.saved_path + ",100)"));
  EXPECT_NE(Out(out).find("<p>Report</p>"), std::string::npos);
  EXPECT_TRUE(word.AllReleased());
}

TEST_F(WordAutomationTest, Word97WithoutHtmlConverterTellsTheHost) {
  FakeWord word;
  word.version = "8.0";
  word.converters = {{"RTF", 6}};
  ScopedLogCapture capture;
  // The mode is shared by the whole process, so the old value is stored back before any check
  // runs.
  int saved_mode = HostOutputMode.exchange(1);
  BmBlock out;
  int status = ConvertWordToHtml(S("/docs/old.doc"), &out);
  HostOutputMode.store(saved_mode);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(MessageOf(status), "Invalid index.");
  EXPECT_EQ(capture.TextsOf(""),
            std::vector<std::string>{"Web authoring component of Microsoft Word is not installed"});
  // The converter is looked up before any document is opened, so this failure leaves no document
  // to close, only Word to quit.
  EXPECT_FALSE(word.Logged("Documents"));
  EXPECT_TRUE(word.Logged("Quit()"));
  EXPECT_TRUE(word.AllReleased());
}

// The marker lies in the program's folder, which the parallel runs of this
// program share: its cases run alone (tests/CMakeLists.txt, *SerialOnly*),
// so that no other run's Word sees it.
class WordDebugMarkerSerialOnly : public WordAutomationTest {};

TEST_F(WordDebugMarkerSerialOnly, DebugMarkerShowsWordExceptForPlainText) {
  FakeWord word;
  DebugMarker marker;
  BmBlock out;
  const BmStr none;
  ASSERT_EQ(ConvertWordToHtml(S("/docs/a.doc"), &out), 0);
  EXPECT_EQ(word.IndexOf("Visible=1"), 0);
  // The log runs on from one conversion to the next. Clearing it limits the next check to its own
  // calls and lets index 0 again mean that Word is shown before anything else is asked of it.
  word.log.clear();
  ASSERT_EQ(GetWordPlainText(S("/docs/a.doc"), &out), 0);
  EXPECT_FALSE(word.Logged("Visible=1"));
  word.log.clear();
  ASSERT_EQ(ConvertHtmlToWord(S((dir_.path() / "b.doc").string()), S("<p>x</p>"), none), 0);
  EXPECT_EQ(word.IndexOf("Visible=1"), 0);

  // Word refusing to show itself ends the conversion.
  word.log.clear();
  word.visible_result = E_FAIL;
  int status = ConvertWordToHtml(S("/docs/a.doc"), &out);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(MessageOf(status), "Unspecified error");
  // Neither alerts nor documents are touched after the refusal, yet the started Word must still be
  // told to quit.
  EXPECT_EQ(word.log, (std::vector<std::string>{"Visible=1", "Quit()"}));
  EXPECT_TRUE(word.AllReleased());
}

TEST_F(WordAutomationTest, PlainTextIsCopiedWhole) {
  FakeWord word;
  word.plain_text.clear();
  // The letters repeat every 26, so a lost piece shows as a shift as well as a shorter length:
  // dropping 4096 bytes would move the later text by 14 letters, since 4096 = 157 * 26 + 14.
  for (int i = 0; i < 20000; ++i) word.plain_text.push_back(static_cast<char>('a' + i % 26));
  BmBlock out;
  ASSERT_EQ(GetWordPlainText(S("/docs/a.doc"), &out), 0);
  EXPECT_EQ(Out(out), word.plain_text);
  EXPECT_EQ(fs::path(word.saved_path).filename(), "1.txt");
  EXPECT_FALSE(fs::exists(Folder(word.saved_path)));
  // Unlike the HTML path, this one does not ask for Word's version, so its save format cannot
  // depend on it.
  std::vector<std::string> expected = {"DisplayAlerts=0",
                                       "Documents",
                                       "Open(/docs/a.doc,false,true)",
                                       "SaveAs(" + word.saved_path + ",2)",
                                       "Close()",
                                       "Quit()"};
  EXPECT_EQ(word.log, expected);
  EXPECT_TRUE(word.AllReleased());
}

TEST_F(WordAutomationTest, DocumentsWordCannotOpenOrSave) {
  // Only the HTML conversion passes on Word's own message when opening fails. The plain text path
  // answers with 13, as both do for a failed save. A null message means that just the status is
  // checked.
  struct Case {
    bool plain;
    bool open_fails;
    int status;
    const char* message;
  } cases[] = {
      {false, true, 8, "File is damaged"},  // the raised error of Word passes
      {true, true, 13, nullptr},
      {false, false, 13, nullptr},
      {true, false, 13, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + std::to_string(c.open_fails));
    FakeWord word;
    if (c.open_fails) {
      word.open_error = "File is damaged";
    } else {
      word.save_result = E_FAIL;
    }
    BmBlock out;
    int status = c.plain ? GetWordPlainText(S("/docs/a.doc"), &out)
                         : ConvertWordToHtml(S("/docs/a.doc"), &out);
    EXPECT_EQ(status, c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(MessageOf(status), c.message);
    }
    // When opening fails, the conversion never gets as far as saving, so there is no saved path
    // whose folder could be checked.
    if (!c.open_fails) {
      EXPECT_FALSE(fs::exists(Folder(word.saved_path)));
    }
    EXPECT_EQ(word.log.back(), "Quit()");
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(word.AllReleased());
  }
}

TEST_F(WordAutomationTest, HtmlBecomesADocumentOnItsTemplate) {
  for (bool with_template : {true, false}) {
    SCOPED_TRACE(with_template);
    FakeWord word;
    std::string target = (dir_.path() / "out.doc").string();
    BmStr template_path = with_template ? S("/templates/letter.dot") : BmStr();
    ASSERT_EQ(ConvertHtmlToWord(S(target), S(kCompoundPage), template_path), 0);
    // Word inserted the plain page with its picture beside it.
    EXPECT_EQ(fs::path(word.inserted_path).filename(), "1.htm");
    // Unpacking takes the attachment tag out of the page and writes its data as pic.png next to
    // it, while the img reference to that name stays.
    EXPECT_EQ(word.inserted.find("compound-attc"), std::string::npos) << word.inserted;
    EXPECT_NE(word.inserted.find("pic.png"), std::string::npos);
    EXPECT_EQ(word.beside_inserted, std::vector<std::string>{"pic.png"});
    std::ifstream saved(target);
    // The extra parentheses keep this line from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "DOC:" + word.inserted);
    EXPECT_FALSE(fs::exists(Folder(word.inserted_path)));

    EXPECT_EQ(word.Logged("Add(/templates/letter.dot)"), with_template);
    EXPECT_EQ(word.Logged("Add()"), !with_template);
    EXPECT_EQ(word.Logged("EndKey(6)"), with_template);
    if (with_template) {
      // The insertion point must first move behind the template's own content, or the page would
      // land in front of it.
      EXPECT_LT(word.IndexOf("EndKey(6)"), word.IndexOf("InsertFile(" + word.inserted_path + ")"));
    }
    EXPECT_EQ(word.log.back(), "Quit()");
    EXPECT_TRUE(word.Logged("SaveAs(" + target + ")"));
    EXPECT_LT(word.IndexOf("SaveAs(" + target + ")"), word.IndexOf("Close(0)"));
    EXPECT_TRUE(word.AllReleased());
  }
}

TEST_F(WordAutomationTest, RefusedNewOrSavedDocumentIsThree) {
  const BmStr none;
  {
    FakeWord word;
    word.add_result = E_FAIL;
    // Both operations answer a refused new document with 3. No Selection in the log means that
    // they stop before inserting, and "show" leaves Word hidden.
    EXPECT_EQ(ConvertHtmlToWord(S((dir_.path() / "a.doc").string()), S("<p>x</p>"), none), 3);
    EXPECT_EQ(RunWordExecute(S("show"), S("x"), S("text/plain"), none), 3);
    EXPECT_FALSE(word.Logged("Selection"));
    EXPECT_FALSE(word.Logged("Visible=1"));
    EXPECT_TRUE(word.AllReleased());
  }
  FakeWord word;
  word.save_result = E_FAIL;
  EXPECT_EQ(ConvertHtmlToWord(S((dir_.path() / "a.doc").string()), S("<p>x</p>"), none), 3);
  // This failure comes after the insertion, so there is a folder to delete and a document to
  // close, unlike with the refused Add above.
  EXPECT_FALSE(fs::exists(Folder(word.inserted_path)));
  EXPECT_TRUE(word.Logged("Close(0)"));
  EXPECT_EQ(word.log.back(), "Quit()");
  EXPECT_TRUE(word.AllReleased());
}

TEST_F(WordAutomationTest, ExecutePrintsOrShowsAndLeavesTheFolderToALaterRun) {
  // The action is matched with case and the type without: "Print" shows the document, while
  // "Text/HTML" is still unpacked. The .htm name alone does not mean unpacking, since
  // application/xml gets it too but has its text written unchanged.
  struct Case {
    const char* action;
    const char* type;
    const char* file;
    bool unpacked;  // compound HTML written as a page with its files
  } cases[] = {
      {"print", "text/plain", "1.txt", false},
      {"Print", "text/rtf", "1.rtf", false},  // not "print": shown instead
      {"show", "Text/HTML", "1.htm", true},
      {"show", "application/xml", "1.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.type);
    FakeWord word;
    ASSERT_EQ(RunWordExecute(S(c.action), S(kCompoundPage), S(c.type), S("/t.dot")), 0);
    EXPECT_EQ(fs::path(word.inserted_path).filename(), c.file);
    if (c.unpacked) {
      EXPECT_EQ(word.inserted.find("compound-attc"), std::string::npos);
      EXPECT_EQ(word.beside_inserted, std::vector<std::string>{"pic.png"});
    } else {
      EXPECT_EQ(word.inserted, kCompoundPage);
    }
    EXPECT_LT(word.IndexOf("EndKey(6)"), word.IndexOf("InsertFile(" + word.inserted_path + ")"));
    // The folder outlives the call whether the document is printed or shown, so its path has to be
    // recorded; otherwise a later run could not know what to delete.
    std::string folder = Folder(word.inserted_path);
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(SessionItems().count(folder), 1u);
    bool print = std::string(c.action) == "print";
    EXPECT_EQ(word.Logged("PrintOut()"), print);
    EXPECT_EQ(word.Logged("Close(0)"), print);
    // Printing closes the document and ends Word, while a shown Word keeps running with its
    // document open.
    EXPECT_EQ(word.Logged("Quit()"), print);
    EXPECT_EQ(word.Logged("Visible=1"), !print);
    EXPECT_TRUE(word.AllReleased());  // a shown Word keeps only its own references
    fs::remove_all(folder);
  }
}

}  // namespace
