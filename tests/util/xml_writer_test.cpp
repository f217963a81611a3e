/*
 * Compares the XML writer's results with exact expected bytes, mostly through tables whose rows
 * run under a trace naming the input. Block writers append to a BmBlock that BlockText turns back
 * into a string, while the other helpers return their text directly. Results also depend on
 * process-wide settings such as ObjectModelMode, ForceDecimal, XmlLegacyTimeZone and the
 * configured time zone, so each test that changes one puts it back or clears it before the next
 * test runs.
 */
#include "util/xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/text_state.h"
#include "support/command_peer.h"
#include "text_values.h"
#include "util/xm_tag_reader.h"

namespace {

// The text goes in by pointer and length, so a zero byte inside it still reaches the escaper.
std::string EscapeToBlock(const std::string& text, bool line_ends) {
  BmBlock block;
  BmStr s;
  EXPECT_EQ(s.AssignBytes(text.data(), text.size()), 0);
  XmlEscapeTextToBlock(s, &block, line_ends);
  return BlockText(block);
}

// Restores the flag's earlier value rather than plain false, even when a failed ASSERT leaves the
// test early. The initialiser list reads the old value before the body overwrites it.
class ScopedSwitch {
 public:
  ScopedSwitch(bool* flag, bool value) : flag_(flag), saved_(*flag) { *flag = value; }
  ~ScopedSwitch() { *flag_ = saved_; }

 private:
  bool* flag_;
  bool saved_;
};

TEST(XmlWriterTest, ThreeEscapersTable) {
  ScopedTextState utf8(65001, false, false);
  struct Case {
    const char* input;
    bool line_ends;
    bool object_model;
    const char* to_block;
    const char* text;
    const char* attr;
  };
  // The escapers differ on purpose: only the block one writes a tab as "&#9;" and drops \x01, and
  // only the attribute one escapes the double quote but keeps ">". It also has no line_ends
  // parameter, so "\r\n" becomes "&#10;" in each row, while the text escapers keep both characters
  // in object model mode. The \x01 literals are split because a hex escape would swallow the
  // following "b".
  const Case cases[] = {
      {"a\tb", true, false, "a&#9;b", "a&#09;b", "a&#09;b"},
      {"a\r\nb", true, false, "a&#10;b", "a&#10;b", "a&#10;b"},
      {"a\r\nb", true, true, "a&#13;&#10;b", "a&#13;&#10;b", "a&#10;b"},
      {"a\r\nb", false, false, "a\r\nb", "a\r\nb", "a&#10;b"},
      {"a\rb", true, false, "a&#13;b", "a&#13;b", "a&#13;b"},
      {"a\x01"
       "b\x7F",
       true, false, "ab\x7F",
       "a\x01"
       "b\x7F",
       "a\x01"
       "b\x7F"},
      {"<a & 'b' \"c\">", true, false, "&lt;a &amp; 'b' \"c\"&gt;", "&lt;a &amp; 'b' \"c\"&gt;",
       "&lt;a &amp; 'b' &quot;c&quot;>"},
      {"\xC3\xA9", true, false, "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input '" << c.input << "' line ends " << c.line_ends
                                    << " object model " << c.object_model);
    ScopedSwitch mode(&ObjectModelMode, c.object_model);
    EXPECT_EQ(EscapeToBlock(c.input, c.line_ends), c.to_block);
    EXPECT_EQ(StrBytes(XmlEscapeText(c.input, c.line_ends)), c.text);
    EXPECT_EQ(StrBytes(XmlEscapeAttrValue(c.input)), c.attr);
  }
}

TEST(XmlWriterTest, AttrEscapeKeepsGreaterThanAndApostrophe) {
  EXPECT_EQ(StrBytes(XmlEscapeAttrValue("a>'\"")), "a>'&quot;");
}

TEST(XmlWriterTest, HighBytesBecomeNumbersOnlyInLatinSetWithoutUtf8) {
  {
    // 0xE9 is 233, hence "&#233;", and only the block escaper makes that change. The braces
    // destroy this state before the Cyrillic one is built.
    ScopedTextState latin(1252, true, false);
    EXPECT_EQ(EscapeToBlock("caf\xE9", true), "caf&#233;");
    EXPECT_EQ(StrBytes(XmlEscapeText("caf\xE9", true)), "caf\xE9");
    EXPECT_EQ(StrBytes(XmlEscapeAttrValue("caf\xE9")), "caf\xE9");
  }
  ScopedTextState cyrillic(1251, false, false);
  EXPECT_EQ(EscapeToBlock("\xE9", true), "\xE9");
}

TEST(XmlWriterTest, ZeroTerminatedEscapersStopAtZeroByte) {
  // The explicit length 3 is needed, since a string built from the literal alone would end at the
  // zero byte. The block escaper drops that byte and goes on.
  EXPECT_EQ(EscapeToBlock(std::string("a\0b", 3), true), "ab");
  EXPECT_EQ(StrBytes(XmlEscapeText("a\0b", true)), "a");
}

TEST(XmlWriterTest, DeclarationElementAndIndent) {
  // Restored by hand below, so nothing before that line may leave the test early.
  const BmStr saved = ProcessCharsetName;
  BmBlock block;
  ProcessCharsetName = BmStr::FromText("windows-1251");
  WriteXmlDeclaration(&block);
  ProcessCharsetName = BmStr();
  WriteXmlDeclaration(&block);
  ProcessCharsetName = saved;
  // Default options write no tabs at all, so the 20 expected below come from the second call
  // alone.
  WriteXmlIndent(&block, 3, XmlWriteOptions{});
  XmlWriteOptions indented;
  indented.Indent = true;
  WriteXmlIndent(&block, 20, indented);
  WriteXmlTextElement(&block, "v", BmStr::FromText("a<b\n"));
  EXPECT_EQ(BlockText(block),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<?xml version=\"1.0\"?>\r\n" +
                std::string(20, '\t') + "<v>a&lt;b&#10;</v>\r\n");
  EXPECT_EQ(block.status, 0);
}

// A CDATA section must give back exactly what was written, whatever the
// text holds; xmllint checks the sections are well formed.
TEST(XmlWriterTest, CDataRoundTripsThroughReaderAndXmllint) {
  // A CDATA section cannot contain "]]>", so such text has to be broken up by the writer and
  // joined again by the reader. "x]]" puts brackets right against the closing mark.
  const char* texts[] = {"", "plain", "]]>", "a]]>b]]>c", "]]]]>>", "x]]"};
  TempDir dir;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    BmBlock block;
    const std::string head = "<r>";
    uint64_t count = 0;
    ASSERT_EQ(block.Write(head.data(), head.size(), &count), 0);
    WriteXmlCData(text, &block);
    ASSERT_EQ(block.Write("</r>", 4, &count), 0);
    const std::string xml = BlockText(block);

    XmTagReader reader;
    reader.ReportText = true;
    ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
    BmStr collected;
    ASSERT_EQ(reader.NextToken(), 0);  // <r>
    ASSERT_EQ(reader.CollectTextUntilTag("/r", &collected), 0);
    EXPECT_EQ(StrBytes(collected), text);

    const std::string file = dir.WriteFile("c.xml", xml);
    // With --noout a well-formed file prints nothing, so the output is just the exit code; any
    // warning also fails the comparison.
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1; echo $?"), "0") << xml;
    EXPECT_EQ(RunCommand("xmllint --xpath 'string(/r)' " + ShellQuote(file)), text);
  }
}

TEST(XmlWriterTest, IntegerFormatsAndTexts) {
  // Format 1 is decimal and 0 is hex padded to 16 digits. Format 2 is decimal up to 0xFFFFFFFF and
  // hex from 0x100000000 on.
  EXPECT_EQ(StrBytes(FormatXmlInteger(255, 1)), "255");
  EXPECT_EQ(StrBytes(FormatXmlInteger(255, 2)), "255");
  EXPECT_EQ(StrBytes(FormatXmlInteger(255, 0)), "0x00000000000000FF");
  EXPECT_EQ(StrBytes(FormatXmlInteger(0xFFFFFFFFu, 2)), "4294967295");
  EXPECT_EQ(StrBytes(FormatXmlInteger(0x100000000u, 2)), "0x0000000100000000");
  EXPECT_EQ(StrBytes(FormatXmlInteger(0x100000000u, 1)), "4294967296");

  struct Case {
    const char* text;
    bool force_decimal;
    int status;
    uint64_t value;
  };
  // Only a lower-case "0x" prefix is accepted. Each hex digit shifts the value by 4 bits, so the
  // leading 1 of 17 digits falls out of the 64 and leaves 1. In these rows force_decimal alters
  // values with the top bit set and leaves 0x7FFFFFFFFFFFFFFF as it is.
  const Case cases[] = {
      {"0x1F", false, 0, 31},
      {"31", false, 0, 31},
      {"0X1F", false, 13, 0},
      {"0x", false, 13, 0},
      {"0x1G", false, 13, 0},
      {"-1", false, 13, 0},
      {"0x10000000000000001", false, 0, 1},  // 17 digits wrap
      {"0xAAAAAAAA00000005", true, 0, 0x100000005u},
      {"0x8000000000000001", true, 0, 1},
      {"0x8000000000000001", false, 0, 0x8000000000000001u},
      {"0x7FFFFFFFFFFFFFFF", true, 0, 0x7FFFFFFFFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " force-decimal " << c.force_decimal);
    ScopedSwitch force(&ForceDecimal, c.force_decimal);
    uint64_t value = 0;
    EXPECT_EQ(ParseXmlIntegerText(BmStr::FromText(c.text), &value), c.status);
    if (c.status == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_TRUE(IsXmlSwitchOn(""));
  EXPECT_TRUE(IsXmlSwitchOn("true"));
  EXPECT_FALSE(IsXmlSwitchOn("0"));
  EXPECT_FALSE(IsXmlSwitchOn(nullptr));
}

TEST(XmlWriterTest, ValidNames) {
  EXPECT_TRUE(IsValidXmlName("_a:b-c.d"));
  EXPECT_TRUE(IsValidXmlName("\xC0\xA8x1"));
  EXPECT_FALSE(IsValidXmlName(""));
  EXPECT_FALSE(IsValidXmlName("1a"));
  EXPECT_FALSE(IsValidXmlName("a b"));
  EXPECT_FALSE(IsValidXmlName("\x80"));
}

TEST(XmlWriterTest, DateTimesByTimeAndZoneMode) {
  SetConfiguredTimeZone(3);
  const DateTime local_day = DateTime::Make(2024, 1, 5);
  const DateTime west = DateTime::Make(2024, 1, 5, 7, 8, 9, -5);
  DateTime no_seconds = DateTime::Make(2024, 1, 5, 7, 8, 0, 0);
  no_seconds.second = DateTime::kNoTime;
  struct Case {
    DateTime value;
    int time_mode;
    int zone_mode;
    bool legacy;
    const char* text;
  };
  // Time mode 0 writes midnight for a bare date, 2 writes a time only if the value has one, and 1
  // writes the date alone. Zone mode 0 falls back to the configured +03:00, 2 writes only the
  // value's own offset, and 1 leaves it out. The legacy switch then adds "+00:00" without shifting
  // the clock: 07:08:09 stays, though its offset is -05:00.
  const Case cases[] = {
      {local_day, 0, 0, false, "2024-01-05T00:00:00+03:00"},
      {local_day, 2, 0, false, "2024-01-05"},
      {local_day, 0, 2, false, "2024-01-05T00:00:00"},
      {west, 0, 0, false, "2024-01-05T07:08:09-05:00"},
      {west, 2, 2, false, "2024-01-05T07:08:09-05:00"},
      {west, 0, 1, false, "2024-01-05T07:08:09"},
      {west, 1, 0, false, "2024-01-05"},
      {west, 0, 1, true, "2024-01-05T07:08:09+00:00"},
      {no_seconds, 2, 0, false, "2024-01-05T07:08:00+00:00"},
      {DateTime::Make(999, 3, 4), 1, 0, false, "999-03-04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedSwitch legacy(&XmlLegacyTimeZone, c.legacy);
    EXPECT_EQ(StrBytes(FormatXmlDateTime(c.value, c.time_mode, c.zone_mode)), c.text);
  }
  ClearConfiguredTimeZone();
}

}  // namespace
