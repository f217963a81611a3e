/*
 * Checks how a dotted identifier becomes the text a user reads. The fixture replaces the runtime
 * hook with one that returns gDocument, so each test chooses the document, or none, by setting
 * that pointer before a lookup. Lookups walk the document from its root one segment at a time.
 * When nothing is found, the caller's default is used, and with an empty default the program's
 * English text if it has one.
 */
#include "base/ui_text.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "base/status_code.h"

namespace {

// A UI text tree built from dotted paths.
class FakeDocument : public UiTextDocument {
 public:
  struct Element {
    std::string name;
    std::string value;
    // Children are held by pointer so that an Element keeps its address when the vector grows; Set
    // and the Node handles rely on that.
    std::vector<std::unique_ptr<Element>> children;
  };

  // Walks the path from the root and creates the segments that are missing, so "errors.disk_full"
  // makes "errors" and then "disk_full" below it. Only the last element gets the value; the ones
  // on the way stay empty unless set themselves.
  void Set(const std::string& path, const std::string& value) {
    Element* node = &root_;
    size_t start = 0;
    while (start <= path.size()) {
      size_t dot = path.find('.', start);
      std::string name =
          path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      Element* child = nullptr;
      for (auto& c : node->children) {
        if (c->name == name) child = c.get();
      }
      if (child == nullptr) {
        node->children.push_back(std::make_unique<Element>());
        child = node->children.back().get();
        child->name = name;
      }
      node = child;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    node->value = value;
  }
  Element& root() { return root_; }

  // A Node is the address of an Element, which the two methods below cast back, so it is valid
  // only while this document lives.
  Node Root() const override { return &root_; }
  Node FindChild(Node node, std::string_view name) const override {
    for (const auto& c : static_cast<const Element*>(node)->children) {
      if (c->name == name) return c.get();
    }
    return nullptr;
  }
  BmStr GetValueText(Node node) const override {
    return BmStr::FromText(static_cast<const Element*>(node)->value.c_str());
  }

 private:
  Element root_;
};

// The hook is a plain function pointer and its lambda can capture nothing, so the current document
// has to be a global. It is not owned.
FakeDocument* gDocument = nullptr;

class UiTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetRuntimeHooks().ui_text_document;
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetRuntimeHooks().ui_text_document = []() -> const UiTextDocument* { return gDocument; };
  }
  void TearDown() override {
    GetRuntimeHooks().ui_text_document = saved_;
    // The documents are locals of the tests, so the pointer must not outlive them.
    gDocument = nullptr;
  }

 private:
  const UiTextDocument* (*saved_)() = nullptr;
};

TEST_F(UiTextTest, LookupAndFallbacks) {
  FakeDocument document;
  // The empty identifier has no segment to follow and ends at the root, whose value it returns.
  document.root().value = "root text";
  document.Set("errors.disk_full", "Le disque est plein");
  document.Set("errors.empty", "");
  struct Case {
    const char* identifier;
    const char* default_text;
    const char* with_document;
    const char* without_document;
  };
  // A missing text with an empty default shows the two last resorts: "errors.url_locked" gives the
  // identifier when there is a document and nothing when there is none. The bare "errors" is
  // found, but its own value is empty.
  const Case cases[] = {
      {"errors.disk_full", "Disk full", "Le disque est plein", "Disk full"},
      {"errors.disk_full.", "", "Le disque est plein", ""},  // a trailing dot adds nothing
      {"errors.empty", "Fallback", "", "Fallback"},          // found: its empty value wins
      {"errors.url_locked", "Url is locked", "Url is locked", "Url is locked"},
      {"errors.url_locked", "", "errors.url_locked", ""},
      {"errors", "", "", ""},
      {"", "dflt", "root text", "dflt"},
      {"disk_full", "", "disk_full", ""},  // segments start at the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    gDocument = &document;
    EXPECT_STREQ(GetUiText(c.identifier, c.default_text).Text(), c.with_document);
    gDocument = nullptr;
    EXPECT_STREQ(GetUiText(c.identifier, c.default_text).Text(), c.without_document);
  }
}

// Every identifier the program raises with an empty default, as a user
// would read it: the application's translation when it has one, else the
// program's English text, never the identifier or nothing.
TEST_F(UiTextTest, IdentifiersRaisedWithoutDefaultReadInEnglish) {
  // None of these may fall through to the identifier or to an empty text, so each needs an English
  // text in the program.
  const char* const kRaised[] = {
      "errors.alphanum_value_required", "errors.invalid_date_format",
      "errors.invalid_login",           "errors.negative_value_prohibited",
      "errors.unable_to_open_scm",      "errors.unable_to_open_sql_db",
      "errors.unable_to_start_excel",   "errors.zero_value_prohibited",
      "messages.rebuilding_catalogs",   "messages.restoring_ft",
  };
  FakeDocument lacking;
  lacking.Set("errors.disk_full", "Le disque est plein");
  for (const char* id : kRaised) {
    SCOPED_TRACE(id);
    FakeDocument translated;
    translated.Set(id, "traduit");
    // An entry that exists but is empty counts as untranslated here, because the default is empty
    // too; with a real default the empty value would win.
    FakeDocument empty;
    empty.Set(id, "");
    const std::string english = EnglishUiText(id);
    EXPECT_FALSE(english.empty());
    // The cast gives the list a single element type, as a bare nullptr beside FakeDocument
    // pointers would not let it be deduced.
    for (FakeDocument* document : {static_cast<FakeDocument*>(nullptr), &lacking, &empty}) {
      gDocument = document;
      EXPECT_EQ(std::string(GetUiText(id, "").Text()), english);
    }
    gDocument = &translated;
    EXPECT_STREQ(GetUiText(id, "").Text(), "traduit");
  }
  // The two status texts raised the same way.
  for (FakeDocument* document : {static_cast<FakeDocument*>(nullptr), &lacking}) {
    gDocument = document;
    EXPECT_STREQ(GetStatusText(kStatusNotFound).Text(), "Item not found");
    EXPECT_STREQ(GetStatusText(kStatusFileNotFound).Text(), "File not found");
  }
  FakeDocument translated;
  // The file-not-found status takes its text from this identifier, so a translation replaces the
  // English wording.
  translated.Set("errors.no_such_file", "Fichier introuvable");
  gDocument = &translated;
  EXPECT_STREQ(GetStatusText(kStatusFileNotFound).Text(), "Fichier introuvable");
  // The formatted messages keep their argument in English too.
  gDocument = &lacking;
  EXPECT_STREQ(FormatUiText("errors.mail_folder_xxx_not_found", "INBOX").Text(),
               "Mail folder not found: INBOX");
}

TEST_F(UiTextTest, OverlongSegmentsAreNotFound) {
  FakeDocument document;
  // 1023 characters is the longest segment that is looked up. One more is treated as missing
  // although the document contains it, and then the identifier or the default is returned as for
  // any unknown text.
  std::string longest(1023, 'a');
  std::string overlong(1024, 'b');
  document.Set("m." + longest, "longest");
  document.Set("m." + overlong, "overlong");
  gDocument = &document;
  EXPECT_STREQ(GetUiText(("m." + longest).c_str(), "").Text(), "longest");
  std::string id = "m." + overlong;
  EXPECT_EQ(std::string(GetUiText(id.c_str(), "").Text()), id);
  std::string huge = "m." + std::string(100000, 'c');
  EXPECT_STREQ(GetUiText(huge.c_str(), "dflt").Text(), "dflt");
}

TEST_F(UiTextTest, FormatReplacesOnlyTheFirstMark) {
  FakeDocument document;
  document.Set("misc.format", "File %s of %s");
  document.Set("misc.plain", "No mark");
  gDocument = &document;
  // The second mark stays as it is, and a text without a mark loses the argument.
  EXPECT_STREQ(FormatUiText("misc.format", "a.txt").Text(), "File a.txt of %s");
  EXPECT_STREQ(FormatUiText("misc.plain", "x").Text(), "No mark");
  // With neither a translation nor an English text, the identifier and the argument are joined, so
  // the argument still reaches the user.
  EXPECT_STREQ(FormatUiText("misc.missing", "x").Text(), "misc.missing: x");
  EXPECT_STREQ(FormatUiText("errors.unable_to_connect_to_host_xxx", "h:1").Text(),
               "Unable to connect to host h:1");
  gDocument = nullptr;
  // Without UI texts a message still names what it is about.
  EXPECT_STREQ(FormatUiText("misc.format", "x").Text(), "misc.format: x");
  EXPECT_STREQ(FormatUiText("errors.unable_to_connect_to_host_xxx", "127.0.0.1:1").Text(),
               "Unable to connect to host 127.0.0.1:1");
  EXPECT_STREQ(FormatUiText("errors.host_xxx_not_found", "nohost").Text(),
               "Host not found: nohost");
}

}  // namespace
