/*
 * Feeds RTF text through the token reader and compares what it reports with expected token lists.
 * ReadAll drives the reader to its final status and Describe turns its public fields into short
 * strings after each successful Next, because those fields hold just the current token. Further
 * tests look at length limits, byte and line counts, failures of the source or destination, and a
 * round trip in which written tokens are read again.
 */
#include "util/rtf_token_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "support/test_streams.h"

namespace {

// One token as the reader reports it, in a compact text form: "{" and "}"
// with the depth after them, "\word" with "=param" and "+blank", "\\x" for
// a control symbol, "'text'" for a run.
std::string Describe(const RtfTokenReader& r) {
  // The depth shown is the one after the brace took effect: the first "{" gives {1 and its "}"
  // gives }0.
  switch (r.kind) {
    case kRtfGroupStart:
      return "{" + std::to_string(r.depth);
    case kRtfGroupEnd:
      return "}" + std::to_string(r.depth);
    case kRtfControlWord: {
      std::string s = "\\" + std::string(r.text.Text());
      if (r.has_parameter) s += "=" + std::to_string(r.parameter);
      if (r.blank) s += "+blank";
      return s;
    }
    case kRtfControlSymbol:
      return std::string("\\\\") + r.symbol;
    default:
      return "'" + std::string(r.text.Text(), r.text.length) + "'";
  }
}

struct RtfReadResult {
  std::vector<std::string> tokens;
  int end_status = 0;
};

RtfReadResult ReadAll(const std::string& rtf) {
  TReadBufFile source(rtf.data(), rtf.size());
  RtfTokenReader reader(&source);
  RtfReadResult result;
  // Status 0 means a token is ready in the reader. Other values end the loop: 7 at the end of
  // input, 3 for a malformed word or parameter.
  int status = 0;
  while ((status = reader.Next()) == 0) result.tokens.push_back(Describe(reader));
  result.end_status = status;
  // Once the end was reported the reader keeps answering it.
  if (status == 7) {
    EXPECT_EQ(reader.Next(), 7);
  }
  return result;
}

using TokenList = std::vector<std::string>;

TEST(RtfTokenReaderTest, TokenSequences) {
  struct Case {
    const char* name;
    std::string rtf;
    TokenList tokens;
    int end_status;
  };
  // One blank after a control word belongs to the word, so "\li-360 x" leaves the run 'x'. The hex
  // digits after \' are not decoded but start the next run. An unmatched "}" takes the depth to
  // -1, and a "{" that is the last byte is not reported.
  const Case cases[] = {
      {"document",
       "{\\rtf1\\ansi Hello\\par}",
       {"{1", "\\rtf=1", "\\ansi+blank", "'Hello'", "\\par", "}0"},
       7},
      {"negative parameter", "{\\li-360 x}", {"{1", "\\li=-360+blank", "'x'", "}0"}, 7},
      {"symbols", "{\\*\\'e9abc}", {"{1", "\\\\*", "\\\\'", "'e9abc'", "}0"}, 7},
      {"escapes stay in the run", "{a\\\\\\{b\\}c}", {"{1", "'a\\{b}c'", "}0"}, 7},
      {"run starting with an escape", "{\\{x}", {"{1", "'{x'", "}0"}, 7},
      {"nested groups", "{{\\b}}", {"{1", "{2", "\\b", "}1", "}0"}, 7},
      {"zero bytes skipped", std::string("{\\b\0old}", 8), {"{1", "\\bold", "}0"}, 7},
      {"text cut by the end is lost", "{abc", {"{1"}, 7},
      {"backslash at the end", "{\\", {"{1"}, 7},
      {"brace at the end", "x}{", {"'x'", "}-1"}, 7},
      {"dash without digits", "{\\li- x}", {"{1"}, 3},
      {"letters after the digits", "{\\fs24x}", {"{1", "\\fs=24", "'x'", "}0"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtfReadResult result = ReadAll(c.rtf);
    EXPECT_EQ(result.tokens, c.tokens);
    EXPECT_EQ(result.end_status, c.end_status);
  }
}

TEST(RtfTokenReaderTest, OverlongWordAndParameterAnswer3) {
  // 1024 letters are the longest word accepted; one more gives 3. A parameter of 1025 digits is
  // refused with the same status.
  std::string word = "{\\" + std::string(1024, 'a') + " x}";
  TokenList expected = {"{1", "\\" + std::string(1024, 'a') + "+blank", "'x'", "}0"};
  EXPECT_EQ(ReadAll(word).tokens, expected);
  EXPECT_EQ(ReadAll("{\\" + std::string(1025, 'a') + "}").end_status, 3);
  EXPECT_EQ(ReadAll("{\\li" + std::string(1025, '1') + "}").end_status, 3);
}

TEST(RtfTokenReaderTest, CountsBytesAndLinesUpToTheTokenEnd) {
  // The run "ab\n" ends at the backslash; the reader has given back the
  // 'p' it looked at, so the counts cover "{ab\n\" only.
  std::string rtf = std::string("{a\0b\n\\par}", 10);
  // The explicit length 10 keeps the zero byte in the input. It adds to consumed but does not
  // appear in the run's text.
  TReadBufFile source(rtf.data(), rtf.size());
  RtfTokenReader reader(&source);
  ASSERT_EQ(reader.Next(), 0);
  EXPECT_EQ(reader.consumed, 2u);  // '{' and the look-ahead 'a'
  ASSERT_EQ(reader.Next(), 0);
  EXPECT_EQ(Describe(reader), "'ab\n'");
  EXPECT_EQ(reader.consumed, 6u);  // zero byte counted, 'p' given back
  EXPECT_EQ(reader.line, 2u);
  EXPECT_EQ(reader.look_ahead, '\\');
  ASSERT_EQ(reader.Next(), 0);
  EXPECT_EQ(Describe(reader), "\\par");
  ASSERT_EQ(reader.Next(), 0);
  EXPECT_EQ(reader.kind, kRtfGroupEnd);
  // ended is already set with the last token, before a further Next would answer 7.
  EXPECT_TRUE(reader.ended);
  EXPECT_EQ(reader.consumed, rtf.size());
}

TEST(RtfTokenReaderTest, ReadFailurePassesThrough) {
  PieceSource source({"{\\b x"}, 6);
  RtfTokenReader reader(&source);
  ASSERT_EQ(reader.Next(), 0);
  ASSERT_EQ(reader.Next(), 0);
  // The source fails while the run "x" is still open, so its status 6 comes back in place of the
  // run or the normal end 7.
  EXPECT_EQ(reader.Next(), 6);
}

TEST(RtfTokenReaderTest, WritingEveryTokenReadsBackTheSame) {
  // Tokens are compared, not bytes. The escaped braces and backslash must be escaped again when
  // written, or they would read back as groups and control words; of the two blanks after \i the
  // second is text.
  const std::string templates[] = {
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}}\\li-360\\fs24 "
      "Price: 5 \\{net\\} a\\\\b\\'e9\\par\r\n\\*\\bkmkstart x}",
      "{\\b bold}{\\i  two blanks}",
  };
  for (const std::string& rtf : templates) {
    SCOPED_TRACE(rtf);
    BmBlock written;
    {
      TReadBufFile source(rtf.data(), rtf.size());
      RtfTokenReader reader(&source);
      while (reader.Next() == 0) {
        // WriteToken reports failure through the destination's status, so that is checked after
        // each token.
        reader.WriteToken(&written);
        ASSERT_EQ(written.status, 0);
      }
    }
    std::string again(reinterpret_cast<char*>(written.data), written.size);
    EXPECT_EQ(ReadAll(again).tokens, ReadAll(rtf).tokens);
  }
}

TEST(RtfTokenReaderTest, WriteFailureIsRecordedInTheDestination) {
  std::string rtf = "{x}";
  TReadBufFile source(rtf.data(), rtf.size());
  RtfTokenReader reader(&source);
  ASSERT_EQ(reader.Next(), 0);
  RecordingSink sink;
  sink.fail_after = 0;
  reader.WriteToken(&sink);
  EXPECT_EQ(sink.status, 6);
}

}  // namespace
