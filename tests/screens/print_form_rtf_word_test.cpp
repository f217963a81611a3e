// The heading word of a "Heading N" style comes from the word processor,
// worked out once per process: a process of its own registers an
// in-process Word that knows the style "Заголовок 1".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "platform/ole_class_registry.h"
#include "screens/print_form.h"
#include "support/command_peer.h"
#include "support/fake_dispatch.h"

namespace {

// Decides which role the binary plays: unset, the first test skips itself; the second test sets it
// to 1 for the child it starts.
constexpr char kChildSwitch[] = "TARVO_RTF_FAKE_WORD";

// The added reference belongs to the receiver of the VARIANT, so releasing the result leaves
// CyrillicWord's own reference intact. A caller that passes no result gets no reference, and none
// leaks.
HRESULT Answer(VARIANT* result, FakeDispatch* object) {
  if (result != nullptr) {
    object->AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  }
  return S_OK;
}

HRESULT Done(const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) { return S_OK; }

// Word with one document whose styles hold "Заголовок 1" and nothing else,
// registered as "Word.Application" while it lives.
class CyrillicWord {
 public:
  int starts = 0;

  CyrillicWord() {
    app_->members["DisplayAlerts"] = &Done;
    app_->members["Quit"] = &Done;
    app_->members["Documents"] = [this](auto&, uint16_t, VARIANT* r, EXCEPINFO*) {
      return Answer(r, documents_);
    };
    documents_->members["Add"] = [this](auto&, uint16_t, VARIANT* r, EXCEPINFO*) {
      return Answer(r, document_);
    };
    document_->members["Styles"] = [this](auto&, uint16_t, VARIANT* r, EXCEPINFO*) {
      return Answer(r, styles_);
    };
    document_->members["Close"] = &Done;
    styles_->members["Item"] = [](const std::vector<VARIANT>& args, uint16_t, VARIANT*,
                                  EXCEPINFO*) {
      // The HRESULT alone carries the answer, as the result is left unfilled even on a match.
      // Asking for "Heading 1" or by number gives DISP_E_BADINDEX.
      const bool known = args.size() == 1 && args[0].vt == VT_BSTR &&
                         std::u16string(args[0].bstrVal) == u"Заголовок 1";
      return known ? S_OK : DISP_E_BADINDEX;
    };
    CLSID id = {0x3D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
    RegisterOleClass(
        u"Word.Application", id,
        [](void* context, uint32_t, const IID& iid, void** out) {
          auto* word = static_cast<CyrillicWord*>(context);
          // Counts each activation, so the test can tell a kept answer from a second start of
          // Word.
          ++word->starts;
          return word->app_->QueryInterface(iid, out);
        },
        this);
  }
  ~CyrillicWord() {
    // Unregistering comes first: the factory reaches app_ through the raw this pointer, which must
    // not be used once the objects are released.
    UnregisterOleClass(u"Word.Application");
    for (FakeDispatch* object : {app_, documents_, document_, styles_}) object->Release();
  }
  CyrillicWord(const CyrillicWord&) = delete;
  CyrillicWord& operator=(const CyrillicWord&) = delete;

 private:
  FakeDispatch* app_ = new FakeDispatch();
  FakeDispatch* documents_ = new FakeDispatch();
  FakeDispatch* document_ = new FakeDispatch();
  FakeDispatch* styles_ = new FakeDispatch();
};

// Cuts out the stylesheet group up to its line end. If the RTF has none, substr throws
// out_of_range and the test fails.
std::string StyleSheetOf(const std::string& form) {
  PrintFormDoc doc;
  EXPECT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
  BmBlock block;
  EXPECT_EQ(0, WritePrintFormRtf(&doc, &block));
  const std::string rtf(reinterpret_cast<const char*>(block.data), block.size);
  const size_t start = rtf.find("{\\stylesheet ");
  return rtf.substr(start, rtf.find("\r\n", start) - start);
}

// Runs only in the process the test below starts.
TEST(RtfHeadingWordProcess, WordNamesTheHeadingStylesOnce) {
  // In an ordinary run another test may already have fixed the heading word for the process, so
  // the test needs a fresh one.
  if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP() << "runs in a process of its own";
  SetProcessCodePage(65001);
  // Must be registered before the first heading is written, because that lookup's answer stays for
  // the process.
  CyrillicWord word;
  EXPECT_EQ("{\\stylesheet {\\cs1 \\b1 Plain;}}",
            StyleSheetOf("<QARSO-PRINT><STYLE NAME=\"Plain\" BOLD=\"1\"/></QARSO-PRINT>"));
  EXPECT_EQ(0, word.starts) << "a form without headings needs no Word";
  // The fake knows style 1 alone, yet 2 and 10 come out in Cyrillic: the word is taken from style
  // 1 and the form's own number kept. "Headings" has no number and stays as it is. Later rounds
  // must reuse the first answer.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        "{\\stylesheet {\\cs1 \\b1 Заголовок 2;}{\\cs2 \\i1 Заголовок 10;}"
        "{\\cs3 \\ul1 Headings;}}",
        StyleSheetOf("<QARSO-PRINT><STYLE NAME=\"Heading 2\" BOLD=\"1\"/>"
                     "<STYLE NAME=\"Heading 10\" ITALIC=\"1\"/>"
                     "<STYLE NAME=\"Headings\" UNDERLINE=\"1\"/></QARSO-PRINT>"));
  }
  EXPECT_EQ(1, word.starts);
}

TEST(RtfHeadingWordTest, FakeWordInAProcessOfItsOwn) {
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it; a failure gives -1 and stops at
  // the assertion.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string out =
      RunCommand(std::string(kChildSwitch) + "=1 " + ShellQuote(self) +
                 " --gtest_filter=RtfHeadingWordProcess.* 2>&1; echo \"exit $?\"");
  // The exit code is 0 for a skipped test too; the count of one passed test proves that the child
  // really ran it.
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test.")) << out;
  EXPECT_NE(std::string::npos, out.find("\nexit 0")) << out;
}

}  // namespace
