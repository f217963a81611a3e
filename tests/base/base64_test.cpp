/*
 * Checks base64 encoding and decoding against the coreutils tool and against fixed tables.
 * Patterned inputs go through one shell run for reference text. The same inputs are then encoded
 * as wrapped lines from a stream and as one line from memory, and the wrapped text is decoded
 * back. The other tests pin where decoding stops, what it leaves unread in the source, and which
 * status a short last group or a failing source gives.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "support/test_streams.h"
#include "text_bytes.h"

namespace {

// Byte i is i * 37 + n modulo 256, so Pattern(3) is 3, 40, 77. As 37 is odd, 256 bytes in a row
// take every value once.
std::string Pattern(size_t n) {
  std::string data(n, 0);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 37 + n);
  return data;
}

// coreutils base64 of each input, wrapped at 60 characters, from one shell
// run over files in a temporary folder.
std::vector<std::string> CoreutilsBase64(const std::vector<std::string>& inputs) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/b64_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string path = std::string(dir) + "/" + std::to_string(i);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(inputs[i].data(), 1, inputs[i].size(), f);
    fclose(f);
  }
  // The tool ends its last line with a newline, so each "#" stands on a line of its own. The
  // character is outside the base64 alphabet and cannot be mistaken for output.
  std::string command = "cd " + std::string(dir) + " && for i in $(seq 0 " +
                        std::to_string(inputs.size() - 1) + "); do base64 -w 60 $i; echo '#'; done";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);

  std::vector<std::string> results;
  // Stepping by end + 2 skips the "#\n" mark. "Zg==\n#\n#\n" splits into "Zg==\n" and an empty
  // string, which is the result for an empty input.
  for (size_t at = 0, end; at < out.size(); at = end + 2) {
    end = out.find("#\n", at);
    results.push_back(out.substr(at, end - at));
  }
  return results;
}

std::string Without(std::string s, char c) {
  std::erase(s, c);
  return s;
}

TEST(Base64Test, AgreesWithCoreutils) {
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= 200; ++n) inputs.push_back(Pattern(n));
  const auto expected = CoreutilsBase64(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string& data = inputs[n];
    TReadBufFile source(data.data(), data.size());
    BmBlock lines;
    ASSERT_EQ(source.EncodeBase64To(&lines, true), 0);
    const std::string text = Bytes(lines);
    EXPECT_EQ(Without(text, '\r'), expected[n]);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      ASSERT_EQ(text[at - 1], '\r');  // every line ends in CR LF
    }

    BmStr one_line = EncodeBase64(data.data(), data.size());
    EXPECT_EQ(std::string(one_line.Text(), one_line.length), Without(expected[n], '\n'));

    // Decoding the wrapped text gives the data back; it stops at the padding.
    BmBlock decoded;
    uint64_t consumed = 0;
    BmStr wrapped;
    ASSERT_EQ(wrapped.AssignBytes(text.data(), text.size()), 0);
    ASSERT_EQ(wrapped.DecodeBase64(&decoded, &consumed), 0);
    EXPECT_EQ(Bytes(decoded), data);
    // Without padding, find gives npos and the minimum is the whole text, final CR LF included.
    // One input byte encodes as "AQ==", of which 2 characters are consumed.
    EXPECT_EQ(consumed, std::min(text.find('='), text.size()));
  }
}

TEST(Base64Test, EncodesShortInputs) {
  struct Case {
    const char* data;
    const char* text;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    BmStr text = EncodeBase64(c.data, strlen(c.data));
    EXPECT_STREQ(text.Text(), c.text);
  }
  // 46 bytes: one full line, then a short one.
  std::string data(46, 'x');
  TReadBufFile source(data.data(), data.size());
  BmBlock block;
  ASSERT_EQ(source.EncodeBase64To(&block, true), 0);
  std::string text = Bytes(block);
  // The first 45 bytes make 60 characters and the last "x" makes "eA==". Each line adds CR LF,
  // which gives 68.
  ASSERT_EQ(text.size(), 60u + 2 + 4 + 2);
  EXPECT_EQ(text.substr(60), "\r\neA==\r\n");
}

TEST(Base64Test, DecodingStopsAtTheFirstByteOutsideTheAlphabet) {
  struct Case {
    const char* text;
    int status;
    const char* bytes;
    uint64_t consumed;
    const char* left;
  };
  // White space is skipped but counted: the second row has 4 letters and 4 blanks, so 8 are
  // consumed. Padding is not consumed and stays in the source. A failure reports 0 consumed,
  // although the source has been read to its end.
  const Case cases[] = {
      {"Zm9v", 0, "foo", 4, ""},
      {"Zm\r\n9 v\t", 0, "foo", 8, ""},
      {"Zm9vYg==rest", 0, "foob", 6, "==rest"},
      {"Zm9v!Zm9v", 0, "foo", 4, "!Zm9v"},
      {"Zm9vY", 13, "", 0, ""},      // a single character in the last group
      {"Zm9vYm", 0, "foob", 6, ""},  // six characters give four bytes
      {"", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PieceSource source({c.text});
    BmBlock block;
    uint64_t consumed = 0;
    ASSERT_EQ(source.DecodeBase64To(&block, &consumed), c.status);
    EXPECT_EQ(Bytes(block), c.bytes);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(source.Rest(), c.left);
  }
}

TEST(Base64Test, LongTextKeepsEarlierGroupsWhenTheEndIsInvalid) {
  // 90 is a multiple of 3, so the encoding has no padding that would stop the decoder before the
  // added "A".
  std::string text = EncodeBase64(std::string(90, 'q').data(), 90).Text();  // 120 characters
  text += "A";
  BmStr s;
  ASSERT_EQ(s.AssignBytes(text.data(), text.size()), 0);
  BmBlock block;
  EXPECT_EQ(s.DecodeBase64(&block), 13);
  // A failed decode can leave output behind: all 90 bytes are here, while the short "Zm9vY" in the
  // table above leaves the block empty.
  EXPECT_EQ(Bytes(block), std::string(90, 'q'));
}

TEST(Base64Test, TextAfterALongEncodingStaysInTheSource) {
  const std::string data = Pattern(6000);
  BmStr encoded = EncodeBase64(data.data(), data.size());  // 8000 characters
  std::string text(encoded.Text(), encoded.length);
  // The line break after the encoding is consumed, 8002 characters in all, and the dot ends the
  // decoding. Whatever was read beyond it has to be available from the source again, ahead of the
  // next piece.
  PieceSource source({text.substr(0, 5000), text.substr(5000) + "\r\n.tail", "more"});
  BmBlock block;
  uint64_t consumed = 0;
  ASSERT_EQ(source.DecodeBase64To(&block, &consumed), 0);
  EXPECT_EQ(Bytes(block), data);
  EXPECT_EQ(consumed, text.size() + 2);
  EXPECT_EQ(source.Rest(), ".tailmore");
}

TEST(Base64Test, ReadFailureOfTheSourceIsReported) {
  // The source hands out "abc" before it fails with 19. That status must come through, or a
  // cut-off encoding would pass for a complete one.
  PieceSource failing({"abc"}, 19);
  BmBlock block;
  EXPECT_EQ(failing.EncodeBase64To(&block, false), 19);
}

}  // namespace
