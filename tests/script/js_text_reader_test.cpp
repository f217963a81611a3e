/*
 * Drives a markup reader through the by-name method and property calls a script would make, and
 * checks what it reports about the current token. Init loads a text and stands on its first token;
 * ReadNext and the skip and read methods then move that same position, and properties such as
 * TagName, RawText and TagPos describe the token reached. The order of calls in a test therefore
 * matters, since an assertion depends on the moves before it. Failures come back as status
 * numbers, which the tests compare literally, sometimes together with the last message.
 */
#include "script/js_text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/wide_lower_case_map.h"
#include "script/js_global_object.h"
#include "script_value_util.h"
#include "util/html_text.h"

namespace {

// Googletest builds a new fixture object for each test, so a test starts with its own reader that
// has no text loaded, and moves made in one test cannot reach another.
class JsTextReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  // Gives back the reference that New() handed to reader_.
  ~JsTextReaderTest() override { reader_->Release(); }

  // Returns the raw status instead of checking it, so that tests can expect failures; the helpers
  // below check for 0 themselves.
  int Call(const char* method, std::initializer_list<BmVariant> args, BmVariant* result) {
    return CallMember(reader_, method, args, result);
  }
  // A method's string result; its status must be 0.
  std::string Text(const char* method, std::initializer_list<BmVariant> args = {}) {
    // EXPECT is used rather than ASSERT because ASSERT returns without a value and so cannot stand
    // in a function that returns one. After a failed call the test goes on with whatever text the
    // result holds.
    BmVariant result;
    EXPECT_EQ(Call(method, args, &result), 0) << method << ": " << LastMessage();
    return TextOf(result.text);
  }
  BmVariant Get(const char* name) {
    BmVariant value;
    EXPECT_EQ(reader_->GetProperty(AtomOf(name), &value), 0) << name;
    return value;
  }
  std::string GetText(const char* name) { return TextOf(Get(name).text); }
  // Takes the integer without looking at the kind. A test that cares about the kind, for example
  // that a value is undefined, calls Get and compares kind itself.
  int64_t GetInt(const char* name) { return Get(name).integer; }
  bool GetBool(const char* name) { return Get(name).boolean; }
  // Reaching the end is not an error: the status stays 0 and the result turns false.
  bool ReadNext() {
    BmVariant more;
    EXPECT_EQ(Call("ReadNext", {}, &more), 0);
    return more.boolean;
  }
  void Init(const char* text) {
    BmVariant ignored;
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_EQ(Call("Init", {StrValue(text)}, &ignored), 0);
  }
  std::vector<std::string> AttrNames() {
    HeldValue names;
    EXPECT_EQ(reader_->GetProperty(AtomOf("AttrNames"), &names.value), 0);
    std::vector<std::string> out;
    const auto* array = static_cast<JsArray*>(names.value.object);
    BmVariant name;
    // View may use the scratch variant for its answer, so the text is copied into a std::string
    // before the next element is viewed.
    for (uint64_t i = 0; i < array->Count(); ++i) out.push_back(TextOf(array->View(i, &name).text));
    return out;
  }

  JsTextReader* reader_ = JsTextReader::New();
};

// Attribute names are listed as written in the source, but lookups ignore case and return decoded
// values. TagStr is not the source text: it is built again with double quotes around values and &
// escaped, so HREF=x becomes HREF="x".
TEST_F(JsTextReaderTest, TagNamesAndAttributes) {
  Init("<A HREF=x Title='T &amp; C'>link</A>");
  EXPECT_EQ(GetText("TagName"), "a");
  EXPECT_EQ(AttrNames(), (std::vector<std::string>{"HREF", "Title"}));
  EXPECT_EQ(Text("GetAttr", {StrValue("href")}), "x");
  EXPECT_EQ(Text("GetAttr", {StrValue("title")}), "T & C");
  EXPECT_EQ(Text("GetAttr", {StrValue("missing")}), "");
  EXPECT_TRUE(GetBool("IsGroupTag"));
  EXPECT_EQ(GetText("TagStr"), "<A HREF=\"x\" Title=\"T &amp; C\">");
  // Takes effect on the token already read: the same tag reports "a" before this line and "A"
  // after it, without loading again.
  ASSERT_EQ(reader_->SetProperty(AtomOf("ForceLowerCase"), BoolValue(false)), 0);
  EXPECT_EQ(GetText("TagName"), "A");
  ASSERT_TRUE(ReadNext());
  // The reader now stands on the text "link". A text token has an empty tag name, no attributes
  // and an undefined TagStr, which differs from an empty one.
  EXPECT_EQ(GetText("TagName"), "");
  EXPECT_EQ(AttrNames(), std::vector<std::string>{});
  EXPECT_EQ(Get("TagStr").kind, kKindUndefined);
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "/A");
  EXPECT_FALSE(ReadNext());
  EXPECT_TRUE(GetBool("EOF"));

  BmVariant ignored;
  // Calls without their required argument give 16; writing the read-only EOF gives 15.
  EXPECT_EQ(Call("GetAttr", {}, &ignored), 16);
  EXPECT_EQ(Call("GetBoolAttr", {}, &ignored), 16);
  EXPECT_EQ(reader_->SetProperty(AtomOf("EOF"), BoolValue(false)), 15);
}

TEST_F(JsTextReaderTest, BoolAttributes) {
  Init("<input a=\"0\" b=\"\" c=false d e=00 F=0>");
  struct Case {
    const char* name;
    bool value;
  };
  // A value is false when the attribute is absent (g) or its text is exactly 0 (a, and F found as
  // f). Anything else that is present counts as true, including the empty text, the word false, a
  // bare name and 00.
  const Case cases[] = {{"a", false}, {"b", true},  {"c", true}, {"d", true},
                        {"e", true},  {"f", false}, {"g", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmVariant result;
    ASSERT_EQ(Call("GetBoolAttr", {StrValue(c.name)}, &result), 0);
    EXPECT_EQ(result.kind, kKindBool);
    EXPECT_EQ(result.boolean, c.value);
  }
}

TEST_F(JsTextReaderTest, LoadingAndTheFirstToken) {
  // Loaded at creation: no token until the first ReadNext.
  ASSERT_EQ(reader_->Load(BmStr::FromText("<b>x</b>")), 0);
  EXPECT_EQ(GetText("TagName"), "");
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "b");
  // Unlike Load, Init also reads the first token, so the tag name is there without a ReadNext.
  Init("<b>x</b>");
  EXPECT_EQ(GetText("TagName"), "b");

  BmVariant ignored;
  // An empty text has no first token for Init to stand on, hence 7 rather than success.
  EXPECT_EQ(Call("Init", {StrValue("")}, &ignored), 7);
  EXPECT_EQ(Call("Init", {}, &ignored), 16);
}

// With no text loaded, properties answer with empty texts and ReadNext answers false, but methods
// that must find something fail with 7.
TEST_F(JsTextReaderTest, AnEmptyReaderStandsAtTheEnd) {
  EXPECT_EQ(GetText("TagName"), "");
  EXPECT_EQ(GetText("RawText"), "");
  EXPECT_FALSE(ReadNext());
  BmVariant result;
  for (const char* method : {"ReadHtmlGroup", "ReadTagGroupPlainText"}) {
    EXPECT_EQ(Call(method, {}, &result), 7) << method;
  }
  EXPECT_EQ(Call("SkipToTag", {StrValue("a")}, &result), 7);
  EXPECT_EQ(Call("ReadTextUntilTag", {StrValue("a")}, &result), 7);
}

TEST_F(JsTextReaderTest, GroupTagsAndWriteBack) {
  Init("<p>a</p><br/><!--note--><!DOCTYPE html><?pi x?>");
  ASSERT_TRUE(ReadNext());
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "/p");
  EXPECT_TRUE(GetBool("IsGroupTag"));
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "br");
  EXPECT_FALSE(GetBool("IsGroupTag"));
  EXPECT_EQ(GetText("TagStr"), "<br/>");
  // The flag decides how the tag is written back: as a group tag br loses its closing slash, <br/>
  // becoming <br>.
  ASSERT_EQ(reader_->SetProperty(AtomOf("IsGroupTag"), BoolValue(true)), 0);
  EXPECT_EQ(GetText("TagStr"), "<br>");

  // RawText of a comment leaves out its delimiters, while a declaration or processing instruction
  // is kept whole. pos is the offset of the '<': the 11 bytes of <!--note--> start at 13, so the
  // next token starts at 24, and 15 bytes later the last one starts at 39.
  struct Case {
    const char* raw;
    const char* comment;
    const char* misc;
    const char* written;
    int64_t pos;
  };
  const Case cases[] = {
      {"note", "note", "", "<!--note-->", 13},
      {"<!DOCTYPE html>", "", "<!DOCTYPE html>", "<!DOCTYPE html>", 24},
      {"<?pi x?>", "", "<?pi x?>", "<?pi x?>", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    ASSERT_TRUE(ReadNext());
    EXPECT_EQ(GetText("RawText"), c.raw);
    EXPECT_EQ(GetText("Comment"), c.comment);
    EXPECT_EQ(GetText("MiscText"), c.misc);
    EXPECT_EQ(GetText("PlainText"), "");
    EXPECT_EQ(Text("GetTagStr"), c.written);
    EXPECT_EQ(GetInt("TagPos"), c.pos);
  }
}

TEST_F(JsTextReaderTest, TextRunsAndScriptBodies) {
  Init("x\n\n<td> a &amp;\tb <li>c</li> </td><script>if (a<b) s=\"</div>\";</SCRIPT>end");
  // For a tag TagPos is its '<', but for a text run it is the offset after the run. Both give 3
  // here: the run x and two line feeds ends where <td> starts.
  EXPECT_EQ(GetInt("TagPos"), 3);  // just after the run
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "td");
  // Line indexes count from zero; two line feeds come before the tag.
  EXPECT_EQ(GetInt("CurLineIndex"), 2);
  EXPECT_EQ(GetInt("TagPos"), 3);
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("RawText"), " a &amp;\tb ");
  // PlainText decodes the entity, turns the tab into a blank and trims the ends, while RawText
  // keeps the source bytes.
  EXPECT_EQ(GetText("PlainText"), "a & b");
  EXPECT_EQ(Get("TagStr").kind, kKindUndefined);
  BmVariant ignored;
  // The reader stops on the script tag itself, so the next ReadNext delivers the body as one
  // token. Neither a<b nor the quoted </div> ends it; the matching end tag does, whatever its
  // case.
  ASSERT_EQ(Call("SkipToTag", {StrValue("script")}, &ignored), 0);
  ASSERT_TRUE(ReadNext());
  const char* body = "if (a<b) s=\"</div>\";";
  EXPECT_EQ(GetText("MiscText"), body);
  EXPECT_EQ(GetText("RawText"), body);
  EXPECT_EQ(GetText("PlainText"), "");
  EXPECT_EQ(GetInt("TagPos"), 62);  // the '<' of the end tag
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("TagName"), "/script");
  ASSERT_TRUE(ReadNext());
  EXPECT_EQ(GetText("PlainText"), "end");
  EXPECT_EQ(GetInt("TagPos"), 74);  // the end of the text
}

TEST_F(JsTextReaderTest, SkipToTagWithConditions) {
  const char* page =
      "<table><td class=x>1</td><TD Class=\"PRICE-low\">2</TD>"
      "<td class='price'>3</td></table>";
  Init(page);
  BmVariant result;
  // The first td has class x and is passed over. The pattern price* matches PRICE-low, so case is
  // ignored and the star stands for any ending. Without a third argument the result stays
  // undefined.
  ASSERT_EQ(Call("SkipToTag", {StrValue("td"), StrValue("class=price*")}, &result), 0);
  EXPECT_EQ(result.kind, kKindUndefined);
  EXPECT_EQ(Text("GetAttr", {StrValue("class")}), "PRICE-low");
  // The current tag matches again; the Inc form steps past it.
  ASSERT_EQ(Call("SkipToTagInc", {StrValue("<TD>"), StrValue("class=\"price*\""), BoolValue(true)},
                 &result),
            0);
  EXPECT_TRUE(result.boolean);
  EXPECT_EQ(GetText("RawText"), "2");
  // The conditions must hold together: the remaining td has class price but no id, so id=* rejects
  // it and the search runs to the end.
  ASSERT_EQ(Call("SkipToTag", {StrValue("td"), StrValue("class=price; id=*")}, &result), 7);
  EXPECT_TRUE(GetBool("EOF"));

  Init(page);
  // Null and an empty text both mean no condition. With the third argument true, a failed search
  // is reported as a false result with status 0 instead of status 7, though the reader still ends
  // up at the end of the text.
  ASSERT_EQ(Call("SkipToTag", {StrValue("/td"), NullValue(), BoolValue(true)}, &result), 0);
  EXPECT_TRUE(result.boolean);
  EXPECT_EQ(GetInt("TagPos"), 20);
  ASSERT_EQ(Call("SkipToTag", {StrValue("tr"), StrValue(""), BoolValue(true)}, &result), 0);
  EXPECT_EQ(result.kind, kKindBool);
  EXPECT_FALSE(result.boolean);
  EXPECT_TRUE(GetBool("EOF"));
  EXPECT_EQ(GetText("TagName"), "");

  // Bad arguments leave the reader where it was.
  Init(page);
  struct Case {
    std::vector<BmVariant> args;
    int status;
  };
  const Case cases[] = {
      {{StrValue("<td")}, 3},
      {{StrValue("")}, 3},
      {{StrValue("<>")}, 3},
      {{StrValue("td"), StrValue("class='x")}, 13},
      {{StrValue("td"), StrValue(""), StrValue("yes")}, 8},
      {{}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Call takes an initializer_list, which cannot be filled from a vector at run time, so the
    // argument array is built by hand. It holds copies and has to be freed after the call.
    VariantArray args;
    for (const BmVariant& arg : c.args) ASSERT_EQ(AppendVariantCopy(&args, arg), 0);
    EXPECT_EQ(reader_->CallMethod(AtomOf("SkipToTag"), &args, nullptr, JsSourcePos(), &result),
              c.status);
    FreeVariantArray(&args);
    EXPECT_EQ(GetText("TagName"), "table");
  }
  // Repeated outside the loop because the row after this one has already replaced the last
  // message.
  ASSERT_EQ(Call("SkipToTag", {StrValue("td"), StrValue(""), StrValue("yes")}, &result), 8);
  EXPECT_EQ(LastMessage(), "Invalid argument #3");
}

TEST_F(JsTextReaderTest, SkipToPlainText) {
  Init("<p>Name: Ann</p><p>  Price:  12 EUR  </p><p>Total:</p>");
  // Returns what follows the given start of the text, trimmed: "  Price:  12 EUR  " yields 12 EUR.
  // The reader stays on that text token. Nothing after the label, as with Total:, is a success
  // with an empty result.
  EXPECT_EQ(Text("SkipToPlainText", {StrValue("Price:")}), "12 EUR");
  EXPECT_EQ(GetText("RawText"), "  Price:  12 EUR  ");
  EXPECT_EQ(Text("SkipToPlainText", {StrValue("Total:")}), "");
  BmVariant result;
  EXPECT_EQ(Call("SkipToPlainText", {StrValue("price")}, &result), 7);
  // A failed search here does not leave the reader at the end, unlike a failed SkipToTag.
  EXPECT_FALSE(GetBool("EOF"));
  EXPECT_EQ(Call("SkipToPlainText", {StrValue("")}, &result), 3);
  EXPECT_EQ(Call("SkipToPlainText", {}, &result), 16);
}

TEST_F(JsTextReaderTest, ReadUntilTag) {
  Init("<td><b>Caf&#233;</b> &amp; <i x=1>more</i><!--no--></td><td>next</td>");
  ASSERT_TRUE(ReadNext());
  // Text pieces are joined across inline tags, entities are decoded (233 is the two UTF-8 bytes c3
  // a9) and the comment is dropped. The reader stops on the end tag without consuming it, which is
  // why the same request right after returns an empty text.
  EXPECT_EQ(Text("ReadTextUntilTag", {StrValue("</td>")}), "Caf\xc3\xa9 & more");
  EXPECT_EQ(GetText("TagName"), "/td");
  EXPECT_EQ(Text("ReadTextUntilTag", {StrValue("/TD")}), "");  // stops at once

  Init("<td><b>Caf&#233;</b> &amp; <i x=1>more</i><!--no--></td><td>next</td>");
  // The HTML form starts with the current token, so <td> is included. Texts and comments keep
  // their source form, while tags are written anew, x=1 becoming x="1".
  EXPECT_EQ(Text("ReadHtmlUntilTag", {StrValue("/td")}),
            "<td><b>Caf&#233;</b> &amp; <i x=\"1\">more</i><!--no-->");
  BmVariant result;
  EXPECT_EQ(Call("ReadHtmlUntilTag", {StrValue("tr")}, &result), 7);
  EXPECT_EQ(Call("ReadTextUntilTag", {StrValue("<tr")}, &result), 3);
  EXPECT_EQ(Call("ReadTextUntilTag", {}, &result), 16);
}

TEST_F(JsTextReaderTest, ReadGroups) {
  Init("<div id=a><div>in<br/></div>out</div><p>after");
  // The inner div raises the depth, so its end tag does not close the group; the second </div>
  // does. The self-closed br does not count. Afterwards the reader stands on the token that
  // follows the group.
  EXPECT_EQ(Text("ReadHtmlGroup"), "<div id=\"a\"><div>in<br/></div>out</div>");
  EXPECT_EQ(GetText("TagName"), "p");

  // A group that ends the text is still complete.
  Init("<ul><li>one</li><li>two</li></ul>");
  // The group goes through the plain-text conversion without bullets.
  const BmStr list = BmStr::FromText("<ul><li>one</li><li>two</li></ul>");
  EXPECT_EQ(Text("ReadTagGroupPlainText"),
            TextOf(ConvertHtmlToPlainText(list, HtmlTextOptions()).TrimLeft().TrimRight()));
  EXPECT_FALSE(ReadNext());

  Init("<div><div>open");
  BmVariant result;
  EXPECT_EQ(Call("ReadHtmlGroup", {}, &result), 7);
}

TEST_F(JsTextReaderTest, EditingTags) {
  Init("<a HREF=x id=1 class=c>t</a>");
  BmVariant ignored;
  ASSERT_EQ(Call("SetAttr", {StrValue("title"), StrValue("say \"hi\" <b>")}, &ignored), 0);
  // Finds HREF without regard to case and replaces its value, keeping the old spelling and place;
  // the new title goes to the end. Values are stored decoded and escaped when TagStr is built, so
  // GetAttr returns the quotes and brackets as they were set.
  ASSERT_EQ(Call("SetAttr", {StrValue("href"), StrValue("y&z")}, &ignored), 0);
  ASSERT_EQ(Call("DeleteOptAttr", {StrValue("ID")}, &ignored), 0);
  ASSERT_EQ(Call("DeleteOptAttr", {StrValue("none")}, &ignored), 0);
  ASSERT_EQ(reader_->SetProperty(AtomOf("TagName"), StrValue("span")), 0);
  EXPECT_EQ(GetText("TagStr"),
            "<span HREF=\"y&amp;z\" class=\"c\" title=\"say &quot;hi&quot; &lt;b&gt;\">");
  EXPECT_EQ(Text("GetAttr", {StrValue("title")}), "say \"hi\" <b>");
  EXPECT_EQ(Call("SetAttr", {StrValue("x")}, &ignored), 16);

  // A tag holds at most 64 attributes.
  std::string many = "<p";
  for (int i = 0; i < 64; ++i) many += " a" + std::to_string(i) + "=1";
  Init((many + ">").c_str());
  // Changing an existing attribute needs no further slot, so it works on a full tag; a 65th name
  // fails.
  ASSERT_EQ(Call("SetAttr", {StrValue("a5"), StrValue("2")}, &ignored), 0);
  EXPECT_EQ(Call("SetAttr", {StrValue("extra"), StrValue("2")}, &ignored), 8);
  EXPECT_EQ(LastMessage(), "Maximal number of attributes exceeded");
}

TEST_F(JsTextReaderTest, GetRangePos) {
  Init("<a href=x>text</a>");
  ASSERT_TRUE(ReadNext());
  std::string range = Text("GetRangePos", {IntValue(0), IntValue(GetInt("TagPos"))});
  // Reading a tag cuts the buffer in place: the blank, the '=' and the '>' have become zero bytes.
  // The explicit length 14 is needed because a C string would stop at the first of them.
  EXPECT_EQ(range, std::string("<a\0href\0x\0text", 14));
  // The range leaves out its end. These four bytes were not read yet and are still unchanged. The
  // text has 18 bytes, so 18 is the largest end allowed and 19 fails.
  EXPECT_EQ(Text("GetRangePos", {IntValue(14), IntValue(18)}), "</a>");
  EXPECT_EQ(Text("GetRangePos", {IntValue(3), IntValue(3)}), "");
  BmVariant result;
  EXPECT_EQ(Call("GetRangePos", {IntValue(5), IntValue(4)}, &result), 3);
  EXPECT_EQ(Call("GetRangePos", {IntValue(-1), IntValue(4)}, &result), 3);
  EXPECT_EQ(Call("GetRangePos", {IntValue(0), IntValue(19)}, &result), 3);
  EXPECT_EQ(Call("GetRangePos", {IntValue(0)}, &result), 16);
}

TEST_F(JsTextReaderTest, ExportsToStreams) {
  BmBlock* out = new BmBlock();
  BmVariant ignored;
  ASSERT_EQ(Call("RegisterCompoundAttc", {StrValue("00001.png"), StrValue("hello")}, &ignored), 0);
  Init("<img src=\"00001.png\">");  // loading keeps the attachments
  ASSERT_EQ(Call("ExportTag", {ObjectValue(out)}, &ignored), 0);
  ASSERT_EQ(Call("ExportCompoundAttc", {ObjectValue(out)}, &ignored), 0);
  // Both exports went to the same block, one after the other, so a single comparison also checks
  // their order. The Base64 text of hello ends with a line break inside the attribute.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), out->size),
            "<img src=\"00001.png\">"
            "<compound-attc path=\"00001.png\" data=\"aGVsbG8=\r\n\"/>\r\n");
  out->Release();

  EXPECT_EQ(Call("ExportTag", {StrValue("not a stream")}, &ignored), 3);
  EXPECT_EQ(Call("ExportCompoundAttc", {IntValue(1)}, &ignored), 3);
  EXPECT_EQ(Call("ExportTag", {}, &ignored), 16);
  EXPECT_EQ(Call("RegisterCompoundAttc", {StrValue("x")}, &ignored), 16);
}

TEST_F(JsTextReaderTest, ReadDate) {
  Init("<td>2024-03-12</td><td>2025-01-01</td>");
  BmVariant date;
  // The search begins at the current td and takes the first date, not the one in the next cell. A
  // text without a date gives 4.
  ASSERT_EQ(Call("ReadDate", {}, &date), 0) << LastMessage();
  EXPECT_EQ(date.kind, kKindDate);
  EXPECT_EQ(date.date.year, 2024);
  EXPECT_EQ(date.date.month, 3);
  EXPECT_EQ(date.date.day, 12);
  Init("<p>no date in this rather long paragraph of plain words</p>");
  EXPECT_EQ(Call("ReadDate", {}, &date), 4);
}

}  // namespace
