// Part readers over a multipart stream delivered in small pieces.
#include "mail/mime_part_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_streams.h"
#include "support/variant_values.h"
#include "util/name_value_list.h"

namespace {

std::string ReadRest(TFile* stream) {
  BmStr text;
  EXPECT_EQ(stream->ReadAllToStr(&text, false), 0);
  return TextOf(text);
}

TEST(MimePartStreamTest, DelimiterOrContentLengthEndsThePart) {
  struct Case {
    const char* length;  // null: no Content-Length header
    std::string part;
    std::string rest;
  } cases[] = {
      {nullptr, "ab", "\r\n--b\r\n--b--\r\n"},  // the delimiter stays for the caller
      {"3", "ab\r", "\n--b\r\n--b--\r\n"},
      {"x3", "ab", "\r\n--b\r\n--b--\r\n"},  // a malformed length is ignored
      {"99", "ab\r\n--b\r\n--b--\r\n", ""},  // the stream ends first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    auto* source = new PieceSource({"ab\r\n-", "-b\r", "\n--b--\r\n"});
    NameValueList headers;
    if (c.length != nullptr) (void)headers.AppendPair("Content-Length", c.length);
    TFile* reader = nullptr;
    ASSERT_EQ(OpenMimePartStream(source, BmStr::FromText("b"), headers, &reader), 0);
    EXPECT_EQ(ReadRest(reader), c.part);
    reader->Release();
    EXPECT_EQ(ReadRest(source), c.rest);
    source->Release();
  }
}

}  // namespace
