/*
 * Checks how UI texts are expanded, merged and looked up by id or by their Russian and English
 * wording. A test sets app_->uiLanguage, calls InitUiTexts, and then loads text documents, whose
 * entries join those of any language file. GetUiText and FindUiTextValue then read the merged
 * result. Language files go into the application directory rather than the fixture's own test
 * directory, so the fixture records what it added and removes it afterwards.
 */
#include "app/ui_texts.h"

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "base/ui_text.h"
#include "forms/form_load_env.h"
#include "host/disk_files.h"
#include "util/ui_language_hooks.h"

namespace {

class UiTextsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    lang_dir_ = std::filesystem::path(Text(GetAppDirectoryPath())) / "misc";
    // Must be read before create_directories, which makes misc as well; afterwards the answer
    // would be the same in both cases.
    made_misc_ = !std::filesystem::exists(lang_dir_);
    lang_dir_ /= "ui_lang";
    std::filesystem::create_directories(lang_dir_);
  }
  void TearDown() override {
    // Where misc existed before the test, just the listed files go, so other content of the
    // directory stays.
    for (const std::string& file : lang_files_) std::filesystem::remove(lang_dir_ / file);
    // lang_dir_ now ends in ui_lang, so its parent is misc, the directory this fixture created.
    if (made_misc_) std::filesystem::remove_all(lang_dir_.parent_path());
    AppTest::TearDown();
  }
  void WriteLanguageFile(const std::string& id, const std::string& xml) {
    const std::string name = "ui_text_" + id + ".xml";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // InitUiTexts looks for it.
    std::ofstream(lang_dir_ / name) << xml;
    lang_files_.push_back(name);
  }
  int LoadText(const std::string& name, const std::string& xml) {
    dir_.WriteFile(name, xml);
    return LoadUiTextDoc(FileUrl(name));
  }
  static std::string Ui(const char* id) { return Text(GetUiText(id, "")); }

  std::filesystem::path lang_dir_;
  bool made_misc_ = false;
  std::vector<std::string> lang_files_;
};

TEST_F(UiTextsTest, HashCodeSegments) {
  struct Case {
    const char* text;
    const char* out;
  };
  // A segment is evaluated only if the ## marks pair up. With one or three marks the whole text
  // stays as it is, so even the closed 1+1 in the third case is not computed.
  const Case cases[] = {
      {"a##1+1##b", "a2b"},
      {"a##1+1b", "a##1+1b"},
      {"a##1+1##b##c", "a##1+1##b##c"},
      {"##'x' + 1## and ##2*3##", "x1 and 6"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BmStr out;
    ASSERT_OK(ExpandHashCodeExprs(Str(c.text), JsSourcePos(), &out));
    EXPECT_EQ(Text(out), c.out);
  }
  BmStr out;
  // The marks pair up here, so ")(" is evaluated as script and its syntax error becomes the
  // status.
  EXPECT_NE(ExpandHashCodeExprs(Str("##)(##"), JsSourcePos(), &out), 0);
}

TEST_F(UiTextsTest, BuiltInLanguageMergesInOrder) {
  app_->uiLanguage.Set(Str("en"));
  ASSERT_OK(InitUiTexts());
  EXPECT_FALSE(app_->uiTextSwitch);
  // The lang-en attribute beats the plain VALUE, and its ##1+1## is computed on loading, giving
  // "Wrong 2".
  ASSERT_OK(LoadText("a.xml",
                     "<r><errors><invalid_login VALUE=\"Bad\" lang-en:VALUE=\"Wrong ##1+1##\"/>"
                     "<plain VALUE=\"one||two\"/></errors></r>"));
  // The root element has another name here, yet the id still matches: ids start below the root.
  ASSERT_OK(LoadText("b.xml", "<x><errors><plain VALUE=\"later\"/></errors></x>"));
  EXPECT_EQ(Ui("errors.invalid_login"), "Wrong 2");
  EXPECT_EQ(Ui("errors.plain"), "later");  // the last merge wins
  ASSERT_OK(LoadText("c.xml", "<x><keep VALUE=\"a||b\"/></x>"));
  EXPECT_EQ(Ui("keep"), "a||b");  // no language file: kept as written
  EXPECT_EQ(Ui("errors.unknown"), "errors.unknown");
}

TEST_F(UiTextsTest, LanguageFileWinsAndEnglishFillsIn) {
  WriteLanguageFile("qz",
                    "<UiText><errors><invalid_login VALUE=\"QZ login||line\"/></errors>"
                    "<OTHER><e1 lang-en:VALUE=\"Save\" VALUE=\"by English\"/>"
                    "<e2 lang-ru:VALUE=\"Сохранить\" VALUE=\"by Russian\"/>"
                    "<e3 lang-ru:VALUE=\"Olvane\" VALUE=\"Olvane QZ\"/></OTHER></UiText>");
  app_->uiLanguage.Set(Str("qz"));
  ASSERT_OK(InitUiTexts());
  EXPECT_TRUE(app_->uiTextSwitch);
  ASSERT_OK(LoadText("a.xml",
                     "<r><errors><invalid_login VALUE=\"ru\" lang-en:VALUE=\"en\"/>"
                     "<other VALUE=\"ru other\" lang-en:VALUE=\"en other\"/>"
                     "<third VALUE=\"only value\"/></errors></r>"));
  // The file's entry holds although a.xml is loaded later, and its "||" becomes a line break.
  EXPECT_EQ(Ui("errors.invalid_login"), "QZ login\r\nline");
  // Ids the language file lacks take lang-en first, then the plain VALUE.
  EXPECT_EQ(Ui("errors.other"), "en other");
  EXPECT_EQ(Ui("errors.third"), "only value");

  BmStr out;
  // An entry matching the Russian text alone beats an earlier English-only
  // match.
  ASSERT_TRUE(FindUiTextValue(Str("Сохранить"), Str("Save"), &out));
  EXPECT_EQ(Text(out), "by Russian");
  ASSERT_TRUE(FindUiTextValue(Str("unknown"), Str("Save"), &out));
  EXPECT_EQ(Text(out), "by English");
  EXPECT_FALSE(FindUiTextValue(Str("unknown"), Str(""), &out));
  EXPECT_TRUE(GetUiLanguageHooks().ui_texts_loaded());

  ASSERT_TRUE(FindUiTextValue(Str("Olvane"), Str(""), &out));
  EXPECT_EQ(Text(out), "Olvane QZ");
  app_->appId = Str("Brenmoor");
  ASSERT_TRUE(FindUiTextValue(Str("Olvane"), Str(""), &out));
  EXPECT_EQ(Text(out), "Brenmoor QZ");
  // The appId differs from the one above only in case, and now the name is left unchanged.
  app_->appId = Str("brenmoor");
  EXPECT_EQ(Text(SubstituteProductName(Str("Olvane"))), "Olvane");
}

TEST_F(UiTextsTest, LanguageIdsAreExactAndTheirFileIsRequired) {
  app_->uiLanguage.Set(Str("EN"));
  EXPECT_NE(InitUiTexts(), 0);  // "EN" is no built-in language: its file is missing
  // The switch is on even though the initialisation failed.
  EXPECT_TRUE(app_->uiTextSwitch);
  WriteLanguageFile("EN", "<UiText><t VALUE=\"from EN file\"/></UiText>");
  // A failed InitUiTexts can be repeated once the file exists.
  ASSERT_OK(InitUiTexts());
  EXPECT_EQ(Ui("t"), "from EN file");
}

TEST_F(UiTextsTest, MainUiTextDocumentOfTheApplication) {
  app_->uiLanguage.Set(Str("ru"));
  ASSERT_OK(InitUiTexts());
  ASSERT_OK(LoadMainUiTextDoc());  // no file: nothing to do
  // The document is looked for under designDir, so the same call now finds the file.
  app_->databases.designDir = Str(dir_.path().string());
  std::filesystem::create_directories(dir_.path() / "app");
  dir_.WriteFile("app/qa_ui_text.xml",
                 "<UiText><errors><invalid_login lang-ru:VALUE=\"Неверный вход\" "
                 "VALUE=\"Invalid login\"/></errors></UiText>");
  ASSERT_OK(LoadMainUiTextDoc());
  EXPECT_EQ(Ui("errors.invalid_login"), "Неверный вход");
}

}  // namespace
