// The full-text extra text of an element tree, with the form's expressions
// run by the script engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/wide_lower_case_map.h"
#include "script/js_global_object.h"
#include "sql/sql_object_rows.h"
#include "sql_elem_support.h"
#include "sql_test_support.h"
#include "support/log_capture.h"

namespace {

// Hangs compiled expressions on form elements, writes the full-text extra text of a record of that
// form and compares the bytes. A single expression yields its text and a CRLF, a name and value
// pair yields a line of the form %name=value. Pair texts come out in lower case, so the set-up
// loads the lower-case mapping besides the script environments.
class FtExtraTextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  std::string Text(XmElem* element) {
    BmBlock out;
    EXPECT_EQ(WriteFtExtraText(element, &out), 0);
    return std::string(reinterpret_cast<char*>(out.data), out.size);
  }
  XmFormElem* WithPair(XmFormElem* f, const char* name, const char* value) {
    f->ftNameExpr = CompileExpr(name);
    f->ftValueExpr = CompileExpr(value);
    return f;
  }
  RecordForm form_;
};

TEST_F(FtExtraTextTest, LinesOfTheTreeInOrder) {
  form_.Add(0, "title")->ftExpr = CompileExpr("'Hello ' + 'World'");
  // An empty result still writes its CRLF, which is the blank line after "Hello World" in the
  // expected text.
  form_.Add(0, "empty")->ftExpr = CompileExpr("''");
  // The doubled backslashes leave the escapes to the script engine, so the value holds real line
  // breaks. They are dropped and the letters lowered, "Dark\r\nRED\n" becoming "darkred", which
  // keeps the pair on one line.
  WithPair(form_.Add(1, "colour"), "'Colour'", "'Dark\\r\\nRED\\n'");
  // These probe the length limits: a name of 32 characters is written and one of 33 drops its
  // whole pair, as does a value of 65.
  std::string name32 = "'" + std::string(32, 'N') + "'";
  std::string name33 = "'" + std::string(33, 'N') + "'";
  std::string value65 = "'" + std::string(65, 'v') + "'";
  WithPair(form_.Add(1, "name32"), name32.c_str(), "'v'");
  WithPair(form_.Add(1, "name33"), name33.c_str(), "'v'");
  WithPair(form_.Add(1, "value65"), "'n'", value65.c_str());
  XmFormElem* temp = form_.Add(6, "scratch");
  // A temp element still writes its own expression, but its children are not visited: "temp child"
  // is absent from the expected text.
  temp->temp = true;
  temp->ftExpr = CompileExpr("'temp own'");
  form_.Add(0, "inner", temp)->ftExpr = CompileExpr("'temp child'");
  // The group has no expression itself and is still descended into, so "deep" appears.
  XmFormElem* group = form_.Add(6, "group");
  form_.Add(0, "deep", group)->ftExpr = CompileExpr("'deep'");
  Ref<XmElem> record = form_.NewRecord();
  ScopedLogCapture log;
  EXPECT_EQ(Text(record.get()), "Hello World\r\n\r\n%colour=darkred\r\n%" + std::string(32, 'n') +
                                    "=v\r\ntemp own\r\ndeep\r\n");
  EXPECT_TRUE(log.TextsOf("").empty());
}

TEST_F(FtExtraTextTest, AThrowingExpressionIsLoggedAndTheRestWritten) {
  form_.Add(0, "bad")->ftExpr = CompileExpr("noSuchFunction()");
  // A failing pair is skipped silently: the single log line expected below belongs to "bad".
  WithPair(form_.Add(0, "quiet"), "noSuchName()", "'x'");
  form_.Add(0, "good")->ftExpr = CompileExpr("'still here'");
  Ref<XmElem> record = form_.NewRecord();
  ScopedLogCapture log;
  EXPECT_EQ(Text(record.get()), "still here\r\n");
  std::vector<std::string> lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("FT-EXPR ERROR: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("noSuchFunction"), std::string::npos) << lines[0];
}

}  // namespace
