// SOAP envelopes written and read.
#include "clientapi/soap_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "clientapi_fixture.h"
#include "forms/soap_service_namespace.h"
#include "support/command_peer.h"

namespace {

// Compares written envelopes with their exact text, then reads request envelopes through
// SoapRequestReader. EnvelopeText joins start, content and end in one block, as a caller writing a
// message would. On the reading side Begin goes as far as the operation; its child elements are
// then read in document order, followed by the operation's end tag and finally ReadEnd.
std::string EnvelopeText(bool soap11, const char* content) {
  BmBlock block;
  WriteSoapEnvelopeStart(&block, BmStr::FromText("Ping"), soap11);
  uint64_t count = 0;
  EXPECT_EQ(block.Write(content, strlen(content), &count), 0);
  WriteSoapEnvelopeEnd(&block, BmStr::FromText("Ping"));
  return std::string(reinterpret_cast<char*>(block.data), block.size);
}

TEST(SoapEnvelopeTest, WrittenTextIsExactAndWellFormed) {
  const std::string ns = kSoapServiceNamespace;
  const std::string soap12 = EnvelopeText(false, "<a>1</a>");
  EXPECT_EQ(soap12,
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
            "<Ping xmlns=\"" +
                ns + "\"><a>1</a></Ping></soap:Body></soap:Envelope>");
  const std::string soap11 = EnvelopeText(true, "");
  EXPECT_EQ(soap11,
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<Ping xmlns=\"" +
                ns + "\"></Ping></soap:Body></soap:Envelope>");
  TempDir dir;
  // An exact match alone would not show that the expected text is proper XML, so a separate parser
  // has to accept both versions.
  for (const std::string& text : {soap11, soap12}) {
    const std::string path = dir.WriteFile("e.xml", text);
    EXPECT_EQ(system(("xmllint --noout " + ShellQuote(path)).c_str()), 0) << text;
  }
  EXPECT_EQ(TextOf(GetSoapRequestContentType(true)), "text/xml");
  EXPECT_EQ(TextOf(GetSoapRequestContentType(false)), "application/soap+xml");
  // The same flag picks the media type in both functions; only this one adds the charset.
  EXPECT_EQ(TextOf(GetSoapContentType(true)), "text/xml; charset=utf-8");
  EXPECT_EQ(TextOf(GetSoapContentType(false)), "application/soap+xml; charset=utf-8");
}

int Begin(SoapRequestReader* reader, const std::string& text) {
  TReadBufFile stream(text.data(), text.size());
  return reader->Begin(&stream);
}

TEST(SoapEnvelopeTest, RequestReaderWalksTheOperation) {
  // The nested Auth element shows that a header is passed over on the way to Body, and the line
  // breaks and spaces show that blanks between elements are skipped.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"x\">\n <s:Header><Auth><u>me</u></Auth>"
      "</s:Header>\n <s:Body>\n  <op:Call xmlns:op=\"y\">\n   <Name>Ann &amp; Bo</Name>\n"
      "   <Hex>0x1F</Hex><Dec>31</Dec>\n  </op:Call>\n </s:Body>\n</s:Envelope>\n";
  SoapRequestReader reader;
  ASSERT_EQ(Begin(&reader, text), 0) << LastError();
  EXPECT_EQ(TextOf(reader.envelopeTag), "s:Envelope");
  EXPECT_EQ(TextOf(reader.bodyTag), "s:Body");
  EXPECT_EQ(TextOf(reader.operationTag), "op:Call");
  // The tags keep their prefix, while the operation name drops it: op:Call gives Call.
  EXPECT_EQ(TextOf(reader.operationName), "Call");
  BmStr name;
  ASSERT_EQ(reader.ReadTextElement("Name", &name), 0) << LastError();
  EXPECT_EQ(TextOf(name), "Ann & Bo");
  int64_t value = 0;
  ASSERT_EQ(reader.ReadIntElement("Hex", &value), 0);
  // 0x1F is 1 * 16 + 15 = 31, the same value as the decimal element after it.
  EXPECT_EQ(value, 31);
  ASSERT_EQ(reader.ReadIntElement("Dec", &value), 0);
  EXPECT_EQ(value, 31);
  // The end tag is asked for with its prefix, so operationTag is the matching form here and
  // operationName is not.
  ASSERT_EQ(reader.ExpectEndTag("op:Call"), 0) << LastError();
  EXPECT_EQ(reader.ReadEnd(), 0);
}

TEST(SoapEnvelopeTest, RequestReaderFailures) {
  struct Case {
    const char* text;
    int status;
    const char* message;
  } begin_cases[] = {
      {"<Body><Op/></Body>", 8, "Invalid SOAP data: Envelope element expected"},
      {"<env:Envelope><env:Op/></env:Envelope>", 8, "Invalid SOAP data: Body element expected"},
      {"<env:Envelope><env:Body>", 7, nullptr},
  };
  for (const Case& c : begin_cases) {
    SCOPED_TRACE(c.text);
    SoapRequestReader reader;
    EXPECT_EQ(Begin(&reader, c.text), c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(LastError(), c.message);
    }
  }
  const char* envelope =
      "<env:Envelope><env:Body><Op><A>-1</A><B>x</B></Op></env:Body></env:Envelope>";
  SoapRequestReader reader;
  ASSERT_EQ(Begin(&reader, envelope), 0);
  int64_t value = 0;
  // A negative number is refused with 13, yet the element is used up: the next reads find B, not
  // A.
  EXPECT_EQ(reader.ReadIntElement("A", &value), 13);
  BmStr text;
  // A wrong name consumes nothing. After both failed expectations the reader still stands before
  // B, which is then read normally.
  EXPECT_EQ(reader.ReadTextElement("C", &text), 8);
  EXPECT_EQ(LastError(), "Invalid SOAP message: <C> element expected");
  EXPECT_EQ(reader.ExpectEndTag("Op"), 8);
  EXPECT_EQ(LastError(), "Invalid SOAP message: </Op> element expected");
  ASSERT_EQ(reader.ReadTextElement("B", &text), 0);
  ASSERT_EQ(reader.ExpectEndTag("Op"), 0);
  EXPECT_EQ(reader.ReadEnd(), 0);

  SoapRequestReader crossed;
  // Begin succeeds although Body and Envelope close in crossed order, because it goes no further
  // than the operation.
  ASSERT_EQ(Begin(&crossed, "<e:Envelope><e:Body><Op/></e:Envelope></e:Body>"), 0);
  ASSERT_EQ(crossed.ExpectEndTag("Op"), 8);  // an empty operation has no end tag of its own
}

}  // namespace
