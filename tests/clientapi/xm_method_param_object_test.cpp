// METHOD parameters bound to SOAP messages: binding, reading, writing and
// MTOM packages (python3's email package as the MIME oracle).
#include "clientapi/xm_method_param_object.h"

#include <gtest/gtest.h>

#include <string>

#include "base/t_read_buf_file.h"
#include "clientapi/mime_part_reader.h"
#include "clientapi/soap_envelope.h"
#include "clientapi_fixture.h"
#include "elements/xm_elem.h"
#include "forms/soap_service_namespace.h"
#include "forms/xm_form_elem.h"
#include "support/command_peer.h"

namespace {

// Runs XmMethodParamObject against one small form that declares two methods, Calc and Ping. The
// fixture loads the form, and ReadMessage takes a message through BeginReading, BindToMethod and
// the three steps that read a parameter, so the reading tests need to supply little more than a
// content type and a body. The writing tests bind an object, give it a memory block as output, and
// in several cases pass the written bytes back to ReadMessage, so writer and reader check each
// other. Expected counts, defaults and messages follow from the names, types and OPTIONAL marks in
// this form, so a change here changes the tests.
constexpr char kForm[] =
    "<QARSO-FORM><doc>"
    "<METHOD NAME=\"Calc\" EXPR=\"1\">"
    "<PARAM NAME=\"i\" TYPE=\"integer\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"b\" TYPE=\"bool\" NULL-FALSE=\"1\" DEFAULT=\"1\"/>"
    "<PARAM NAME=\"s\" TYPE=\"string\" DEFAULT=\"dflt\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"r\" TYPE=\"real\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"d\" TYPE=\"date\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"u\" TYPE=\"bool\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"bin\" TYPE=\"binary\" OPTIONAL=\"1\"/>"
    "<PARAM NAME=\"rec\" OPTIONAL=\"1\"><f TYPE=\"integer\"/><g MULTIPLE=\"1\" "
    "TYPE=\"string\"/></PARAM>"
    "<RESULT NAME=\"out\" TYPE=\"string\"/>"
    "<RESULT NAME=\"res\"><f TYPE=\"integer\"/></RESULT>"
    "</METHOD>"
    "<METHOD NAME=\"Ping\" EXPR=\"1\"><PARAM NAME=\"x\" TYPE=\"string\"/></METHOD>"
    "</doc></QARSO-FORM>";

// Puts operation in as both the opening and the closing tag, so it must be a bare element name.
// The content goes in unescaped, which lets a case pass broken markup on purpose. The Header with
// a child makes the reader get past it to the Body. The SOAP 1.2 namespace stays even when a test
// sends the message as text/xml.
std::string Envelope(const std::string& operation, const std::string& content) {
  return "<?xml version=\"1.0\"?>\r\n<soap:Envelope xmlns:soap=\"" + std::string(kSoap12Namespace) +
         "\"><soap:Header><h>1</h></soap:Header><soap:Body><" + operation + ">" + content + "</" +
         operation + "></soap:Body></soap:Envelope>";
}

class XmMethodParamObjectTest : public ClientApiTest {
 protected:
  // The base SetUp runs first because WriteForm relies on what it prepares. The IsMethod check
  // makes sure the path "doc.Calc" led to the METHOD itself, since the tests bind to it.
  void SetUp() override {
    ClientApiTest::SetUp();
    XmForm* form = WriteForm("m.xmd", kForm);
    ASSERT_NE(form, nullptr);
    calc_ = FindFormElemByPath(form, "doc.Calc");
    ping_ = FindFormElemByPath(form, "doc.Ping");
    ASSERT_NE(calc_, nullptr);
    ASSERT_TRUE(calc_->IsMethod());
  }

  static Ref<XmMethodParamObject> NewObject() {
    return Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  }

  // Reads a message in the order every reader follows; the status of the
  // first failing step (0 when the message was read whole).
  int ReadMessage(const std::string& content_type, const std::string& body,
                  Ref<XmMethodParamObject>* out) {
    // The input file below is built from a pointer and a size, and the object lives on in the
    // caller's hands after this returns. The text is therefore kept in the fixture and not in an
    // argument that may be a temporary.
    body_ = body;
    *out = NewObject();
    XmMethodParamObject* object = out->get();
    // An empty content type leaves the header out altogether instead of adding an empty one, which
    // is how a test sends a message with no Content-Type.
    if (!content_type.empty()) object->headers.AppendPair("Content-Type", content_type);
    object->input = Ref<TFile>::Adopt(new TReadBufFile(body_.data(), body_.size()));
    // Has to come before binding: it fills operationName, by which the next line picks the form
    // method.
    if (int status = object->BeginReading()) return status;
    XmFormElem* method = strcmp(object->operationName.Text(), "Ping") == 0 ? ping_ : calc_;
    // The second argument picks the side of the method to bind: 0 for its PARAM elements, as here,
    // and 1 for its RESULT elements.
    if (int status = object->BindToMethod(method, 0)) return status;
    // One turn reads one parameter: find it, read its value, step past its end. The loop ends well
    // in two ways, with status 4 when no parameter is left, or with a successful ReadNextParam
    // that has set complete and so leaves no value to read. Other nonzero statuses go to the
    // caller unchanged.
    for (;;) {
      int status = object->ReadNextParam();
      if (status == 4) return 0;
      if (status != 0) return status;
      if (object->complete) return 0;
      if (int read = object->ReadParamValue()) return read;
      if (int finish = object->ReadNextParamFinish()) return finish;
    }
  }

  // Gives a copy of the member's value, or a default variant when there is no such member. A test
  // that must tell an unset member from a missing one has to check the member count or
  // FindMemberByName as well.
  static BmVariant Member(XmMethodParamObject* object, const char* name) {
    JsMember* member = object->FindMemberByName(name);
    return member != nullptr ? member->value : BmVariant();
  }

  // Works just for objects whose output is a BmBlock, because the cast is not checked. The length
  // comes from the block's size, so zero bytes in a package are kept.
  static std::string Written(XmMethodParamObject* object) {
    auto* block = static_cast<BmBlock*>(object->output.get());
    return std::string(reinterpret_cast<char*>(block->data), block->size);
  }

  XmFormElem* calc_ = nullptr;
  XmFormElem* ping_ = nullptr;
  std::string body_;
};

// Binding by itself, with no message read, must create the members. The first half binds the
// parameters of Calc, the second its results, where the element name gains "Response".
TEST_F(XmMethodParamObjectTest, BindingGivesDefaultsAndNewRecords) {
  Ref<XmMethodParamObject> params = NewObject();
  ASSERT_EQ(params->BindToMethod(calc_, 0), 0);
  // One member for each PARAM of Calc: i, b, s, r, d, u, bin and rec. The two RESULT elements are
  // not among them.
  ASSERT_EQ(params->members.Count(), 8u);
  EXPECT_EQ(TextOf(Member(params.get(), "s").text), "dflt");
  EXPECT_EQ(Member(params.get(), "b").kind, kKindBool);  // NULL-FALSE over the DEFAULT
  EXPECT_FALSE(Member(params.get(), "b").boolean);
  EXPECT_EQ(Member(params.get(), "i").kind, kKindUndefined);
  EXPECT_EQ(TextOf(params->GetMessageElementName()), "Calc");

  Ref<XmMethodParamObject> results = NewObject();
  ASSERT_EQ(results->BindToMethod(calc_, 1), 0);
  EXPECT_EQ(TextOf(results->GetMessageElementName()), "CalcResponse");
  // A result declared with child fields gets a new element at binding, ready to be filled, while
  // the simple result "out" stays undefined until it is set.
  const BmVariant res = Member(results.get(), "res");
  ASSERT_EQ(res.kind, kKindObject);
  EXPECT_TRUE(res.object->IsClass("XmElem"));
  EXPECT_EQ(Member(results.get(), "out").kind, kKindUndefined);
}

// Each row becomes the content of a Calc element and is read to its end. The integer rows sit on
// both sides of the 64-bit limits: 9223372036854775807 is accepted and one more is refused.
// 18446744073709551617 is 2^64 + 1, which would come out as 1 if the reader let it wrap. Empty
// elements depend on the declaration: b gives false through NULL-FALSE, u stays undefined, and s
// keeps its default.
TEST_F(XmMethodParamObjectTest, ReadingTable) {
  // How expected is used depends on status: for 8 and 13 it is the raised message, for 0 the text
  // of the member. A null leaves the status as the sole check, as in the row that ends with the
  // wrong tag.
  struct Case {
    const char* content;
    const char* member;
    int status;
    const char* expected;  // the member's text, or the raised message
  } cases[] = {
      {"<i>-12</i>", "i", 0, "-12"},
      {"<i> 7 </i>", "i", 0, "7"},
      {"<i>7a</i>", "i", 8, "Invalid integer value"},
      // The signed 64-bit range, never wrapped past its ends.
      {"<i>9223372036854775807</i>", "i", 0, "9223372036854775807"},
      {"<i>-9223372036854775808</i>", "i", 0, "-9223372036854775808"},
      {"<i>9223372036854775808</i>", "i", 8, "Invalid integer value"},
      {"<i>-9223372036854775809</i>", "i", 8, "Invalid integer value"},
      {"<i>18446744073709551617</i>", "i", 8, "Invalid integer value"},
      {"<i>99999999999999999999999</i>", "i", 8, "Invalid integer value"},
      {"<i>-</i>", "i", 8, "Invalid integer value"},
      {"<b>true</b>", "b", 0, "true"},
      {"<b>TRUE</b>", "b", 8, "Invalid boolean value"},
      {"<b></b>", "b", 0, "false"},
      {"<u></u>", "u", 0, "undefined"},
      {"<r>1.5</r>", "r", 0, "1.5"},
      {"<d>2024-13-45</d>", "d", 8, "Invalid date value"},
      {"<d>2024-03-15T10:20:30</d>", "d", 0, nullptr},
      {"<s>a &amp; b<![CDATA[ <c>]]></s>", "s", 0, "a & b <c>"},
      {"<other><s>x</s><deep/></other><s>y</s>", "s", 0, "y"},
      {"<s/>", "s", 0, "dflt"},
      {"<p:s xmlns:p=\"urn:p\">z</p:s>", "s", 0, "z"},
      {"<s>x</t>", "s", 3, nullptr},
      // Elements inside a text parameter give their text and must close.
      {"<s>a<b>c</b><e/>d</s>", "s", 0, "acd"},
      {"<s><a><a><a>x</s>", "s", 13, "Element <a> is not closed"},
      {"<s><a><b></a></b></s>", "s", 13, "Element <b> is not closed"},
      {"<bin>AAEC/w==</bin>", "bin", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Ref<XmMethodParamObject> object;
    // A wrong status ends the whole test at that row, so later rows are not run; the trace above
    // names the row that failed.
    ASSERT_EQ(
        ReadMessage("application/soap+xml; charset=utf-8", Envelope("Calc", c.content), &object),
        c.status)
        << LastError();
    if (c.status == 8 || c.status == 13) {
      if (c.expected != nullptr) {
        EXPECT_EQ(LastError(), c.expected);
      }
    } else if (c.status == 0 && c.expected != nullptr) {
      // Converting through ToStr lets one text column serve integers, booleans, reals and
      // undefined values alike.
      EXPECT_EQ(TextOf(Member(object.get(), c.member).ToStr()), c.expected);
    }
  }
  Ref<XmMethodParamObject> object;
  // A hundred thousand open elements end at the nesting bound, as documents do.
  std::string deep = "<s>";
  // Status 13 is also what an unclosed element gives, so the message checked below is what shows
  // that the depth bound stopped the read and not the missing end tags.
  for (int n = 0; n < 100000; ++n) deep += "<a>";
  EXPECT_EQ(ReadMessage("text/xml", Envelope("Calc", deep + "</s>"), &object), 13);
  EXPECT_EQ(LastError(), "Element nesting is deeper than 256 levels");
  // Sent as text/xml, the message counts as SOAP 1.1 although the envelope still carries the 1.2
  // namespace, so the content type decides the version here.
  ASSERT_EQ(ReadMessage("text/xml", Envelope("Calc", "<r>1.5</r><bin>AAEC/w==</bin>"), &object), 0);
  EXPECT_TRUE(object->soap11);
  // A real parameter keeps the text it arrived with and is not turned into a number.
  EXPECT_EQ(Member(object.get(), "r").kind, kKindString);
  // The Base64 text AAEC/w== stands for the four bytes 00 01 02 FF. The length is given because
  // the first byte is zero, and a string made from the bare literal would be empty.
  EXPECT_EQ(TextOf(Member(object.get(), "bin").text), std::string("\0\1\2\xFF", 4));
}

TEST_F(XmMethodParamObjectTest, EnvelopesAndOrder) {
  Ref<XmMethodParamObject> object;
  ASSERT_EQ(ReadMessage("application/soap+xml", Envelope("Calc", ""), &object), 0);
  // Accepted without an XML declaration, a Header or a declaration of the soap prefix, and with
  // the operation as an empty element.
  ASSERT_EQ(ReadMessage("application/soap+xml",
                        "<soap:Envelope><soap:Body><Calc/></soap:Body></soap:Envelope>", &object),
            0);
  EXPECT_TRUE(object->complete);
  // Asking again after the end is no error: the answer is again 4, and the defaults given at
  // binding are still in place.
  EXPECT_EQ(object->ReadNextParam(), 4);
  EXPECT_EQ(TextOf(Member(object.get(), "s").text), "dflt");

  // The envelope is the valid one read above, so the refusal comes from the content type alone.
  // The next call gets the same status with no Content-Type at all.
  EXPECT_EQ(ReadMessage("application/json", Envelope("Calc", ""), &object), 8);
  EXPECT_EQ(LastError(), "Invalid SOAP request");
  EXPECT_EQ(ReadMessage("", Envelope("Calc", ""), &object), 8);
  EXPECT_EQ(ReadMessage("text/xml; charset=x-none", Envelope("Calc", ""), &object), 8);
  EXPECT_EQ(LastError(), "Unknown charset: x-none");
  // Two faults of structure: a Body with no Envelope around it, then a Body that is still open
  // when the Envelope closes.
  EXPECT_EQ(ReadMessage("text/xml", "<soap:Body><Calc/></soap:Body>", &object), 13);
  EXPECT_EQ(ReadMessage("text/xml", "<e:Envelope><e:Body><Calc></Calc></e:Envelope>", &object), 13);

  // A koi8-r message converts into the process code page.
  ASSERT_EQ(
      ReadMessage("text/xml; charset=koi8-r", Envelope("Calc", "<s>\xCD\xC9\xD2</s>"), &object), 0);
  // Three one-byte koi8-r letters become three two-byte UTF-8 sequences, so the expected text
  // relies on UTF-8 being the process code page during this test.
  EXPECT_EQ(TextOf(Member(object.get(), "s").text), "\xD0\xBC\xD0\xB8\xD1\x80");

  // Calls out of order.
  Ref<XmMethodParamObject> fresh = NewObject();
  // With no BeginReading before them, all three reading steps answer 3.
  EXPECT_EQ(fresh->ReadNextParam(), 3);
  EXPECT_EQ(fresh->ReadParamValue(), 3);
  EXPECT_EQ(fresh->ReadNextParamFinish(), 3);
  // Here the steps are called by hand, because ReadMessage would run the message to its end and
  // leave no chance to stop between parameters.
  body_ = Envelope("Calc", "<s>1</s><i>2</i>");
  fresh->headers.AppendPair("Content-Type", "text/xml");
  fresh->input = Ref<TFile>::Adopt(new TReadBufFile(body_.data(), body_.size()));
  ASSERT_EQ(fresh->BeginReading(), 0);
  ASSERT_EQ(fresh->BindToMethod(calc_, 0), 0);
  ASSERT_EQ(fresh->ReadNextParam(), 0);
  EXPECT_EQ(fresh->ReadNextParam(), 3);  // the current one is not finished
  // Finishes the parameter s, which is still current, storing its value on the way, and stops at i
  // with its value unread. That is why s is "1" on the next line while i can still be taken
  // directly.
  EXPECT_EQ(fresh->ReadParamsUntil(BmStr::FromText("i")), 0);
  EXPECT_EQ(TextOf(Member(fresh.get(), "s").text), "1");
  EXPECT_EQ(fresh->GetXmlParam(BmStr::FromText("i")), 0);
  BmStr i_text;
  // After GetXmlParam the shared reader stands inside the element, so the caller takes the content
  // itself, up to the closing tag.
  EXPECT_EQ(fresh->reader.ReadTextUntilTag("/i", &i_text), 0);
  EXPECT_EQ(TextOf(i_text), "2");
  TFile* part = nullptr;
  // Binary access depends on the message being a multipart package; in a plain envelope it is
  // refused even for the current parameter.
  EXPECT_EQ(fresh->GetBinaryParam(BmStr::FromText("i"), &part), 8);
  EXPECT_EQ(LastError(), "Format is not Multipart");
}

// Children of a record parameter are matched to the fields declared under it: f once, g as often
// as it occurs because it is MULTIPLE, and the undeclared zz is dropped without an error.
TEST_F(XmMethodParamObjectTest, RecordParametersReadTheirChildren) {
  Ref<XmMethodParamObject> object;
  ASSERT_EQ(
      ReadMessage("text/xml",
                  Envelope("Calc", "<rec><f>5</f><g>a</g><g>b</g><zz>skipped</zz></rec><i>1</i>"),
                  &object),
      0)
      << LastError();
  const BmVariant rec = Member(object.get(), "rec");
  ASSERT_EQ(rec.kind, kKindObject);
  // The cast relies on record members being XmElem objects, as the binding test asserts for a
  // record result.
  auto* elem = static_cast<XmElem*>(rec.object);
  BmStr f;
  elem->FindChildByName(AtomOf("f"))->GetValueText(&f);
  EXPECT_EQ(TextOf(f), "5");
  int items = 0;
  // Counted by hand over the children, as a search by name yields a single element and could not
  // show that both g values were kept.
  for (uint64_t i = 0; i < elem->Children.count; ++i) {
    if (elem->Children.data[i]->FormElem->name == AtomOf("g")) ++items;
  }
  EXPECT_EQ(items, 2);
  EXPECT_EQ(elem->FindChildByName(AtomOf("zz")), nullptr);
  // The parameter after the record is still read, so skipping zz did not run past the end of rec.
  EXPECT_EQ(Member(object.get(), "i").integer, 1);
}

// Builds a root part with the envelope, then a second part with the raw bytes. The reference in
// include and the content_id of the second part are separate arguments, so a test can make them
// disagree. The CRLF before a delimiter belongs to the delimiter and not to bytes. The preamble
// ahead of the first delimiter must be skipped by the reader.
std::string MtomPackage(const std::string& boundary, const std::string& content_id,
                        const std::string& include, const std::string& bytes) {
  return "preamble\r\n--" + boundary +
         "\r\nContent-Type: application/xop+xml; type=\"text/xml\"\r\nContent-ID: "
         "<root@x>\r\n\r\n" +
         Envelope("Calc", "<s>before</s><bin>" + include + "</bin><i>3</i>") + "\r\n--" + boundary +
         "\r\nContent-ID: <" + content_id + ">\r\nContent-Type: application/octet-stream\r\n\r\n" +
         bytes + "\r\n--" + boundary + "--\r\n";
}

// The reference "cid:part1" matches a part whose header is Content-ID: <part1>, so the prefix and
// the angle brackets do not count in the comparison.
constexpr char kInclude[] =
    "<xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:part1\"/>";

TEST_F(XmMethodParamObjectTest, MtomPackagesRead) {
  // Twelve bytes chosen to trouble the search for the end of the part: a zero byte, and CRLF
  // followed by two dashes that do not go on to the boundary BB. Cutting the part there would lose
  // the tail.
  const std::string bytes("\0\1\r\n--notit\xFF", 12);
  const std::string type = "multipart/related; boundary=\"BB\"; type=\"application/xop+xml\"";
  Ref<XmMethodParamObject> object;
  ASSERT_EQ(ReadMessage(type, MtomPackage("BB", "part1", kInclude, bytes), &object), 0)
      << LastError();
  EXPECT_EQ(TextOf(Member(object.get(), "s").text), "before");
  // In the stream i comes after the reference but before the referenced bytes, so both values must
  // come out right although bin cannot be had until the root part has been passed.
  EXPECT_EQ(Member(object.get(), "i").integer, 3);
  EXPECT_EQ(TextOf(Member(object.get(), "bin").text), bytes);
  EXPECT_TRUE(object->complete);

  // No part carries the referenced id in this package. The call after it has a sound package but
  // an empty boundary in the header; both give 3.
  EXPECT_EQ(ReadMessage(type, MtomPackage("BB", "other", kInclude, bytes), &object), 3);
  EXPECT_EQ(ReadMessage("multipart/related; boundary=\"\"",
                        MtomPackage("BB", "part1", kInclude, bytes), &object),
            3);
  // The include argument closes bin and opens s with a second reference inside, so two parameters
  // point to external data. The second one is refused.
  EXPECT_EQ(
      ReadMessage(type,
                  MtomPackage("BB", "part1", std::string(kInclude) + "</bin><s>" + kInclude, bytes),
                  &object),
      8);
  EXPECT_EQ(LastError(), "Multiple multipart parameters not supported");

  // The part is left to the method: binary, not XML.
  body_ = MtomPackage("BB", "part1", kInclude, bytes);
  Ref<XmMethodParamObject> direct = NewObject();
  direct->headers.AppendPair("Content-Type", type);
  direct->input = Ref<TFile>::Adopt(new TReadBufFile(body_.data(), body_.size()));
  ASSERT_EQ(direct->BeginReading(), 0);
  ASSERT_EQ(direct->BindToMethod(calc_, 0), 0);
  // Refusing the XML route does not use the parameter up: GetBinaryParam still succeeds on the
  // same object below.
  EXPECT_EQ(direct->GetXmlParam(BmStr::FromText("bin")), 8);
  EXPECT_EQ(LastError(), "Parameter is not XML");
  TFile* part = nullptr;
  ASSERT_EQ(direct->GetBinaryParam(BmStr::FromText("bin"), &part), 0);
  // The part comes back as a raw pointer that the caller owns, so it is adopted at once and
  // released even if a later check ends the test.
  Ref<TFile> held = Ref<TFile>::Adopt(part);
  BmStr read;
  ASSERT_EQ(part->ReadAllToStr(&read, false), 0);
  EXPECT_EQ(TextOf(read), bytes);
}

TEST_F(XmMethodParamObjectTest, PlainMessagesWrittenByteForByte) {
  Ref<XmMethodParamObject> params = NewObject();
  ASSERT_EQ(params->BindToMethod(ping_, 0), 0);
  params->output = Ref<TFile>::Adopt(new BmBlock());
  // Calls the base class setter by name, so the value is just stored. The object's own SetProperty
  // can write the element at once, as WritingOrder shows.
  ASSERT_EQ(params->JsObject::SetProperty(AtomOf("x"), StrValue("a<b\nc")), 0);
  // Writes the whole message in one call, from the XML declaration to the closing Envelope tag.
  ASSERT_EQ(params->WriteParams(), 0) << LastError();
  const std::string ns = kSoapServiceNamespace;
  // The line break in the value is written as &#10;, which the reader below turns back into a line
  // break. Ping declares no RESULT, yet an empty PingResult element follows the parameter.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\r\n"
      "\t<soap:Body>\r\n"
      "\t\t<Ping xmlns=\"" +
      ns +
      "\">\r\n"
      "\t\t\t<x>a&lt;b&#10;c</x>\r\n"
      "\t\t\t<PingResult/>\r\n"
      "\t\t</Ping>\r\n"
      "\t</soap:Body>\r\n"
      "</soap:Envelope>\r\n";
  EXPECT_EQ(Written(params.get()), expected);
  EXPECT_EQ(TextOf(params->contentType), "application/soap+xml");
  TempDir dir;
  // An outside check that the expected text itself is well-formed XML; xmllint must be installed
  // where the tests run.
  EXPECT_EQ(system(("xmllint --noout " + ShellQuote(dir.WriteFile("m.xml", expected))).c_str()), 0);
  // Read back by the reader.
  Ref<XmMethodParamObject> back;
  ASSERT_EQ(ReadMessage("application/soap+xml", expected, &back), 0) << LastError();
  EXPECT_EQ(TextOf(Member(back.get(), "x").text), "a<b\nc");

  // A required value left unset stops the message with the envelope open.
  Ref<XmMethodParamObject> missing = NewObject();
  ASSERT_EQ(missing->BindToMethod(ping_, 0), 0);
  missing->output = Ref<TFile>::Adopt(new BmBlock());
  // The parameter x is neither OPTIONAL nor given a DEFAULT. The gap is found after output has
  // begun, so the caller is left with a partial message.
  EXPECT_EQ(missing->WriteParams(), 8);
  EXPECT_EQ(LastError(), "Required parameter value has not been set: x");
  EXPECT_EQ(Written(missing.get()).find("</soap:Envelope>"), std::string::npos);

  // SOAP 1.1 has no charset; SOAP 1.2 names the application's unless UTF-8.
  Ref<XmMethodParamObject> soap11 = NewObject();
  ASSERT_EQ(soap11->BindToMethod(ping_, 0), 0);
  // Set before BeginWriting, which is the call that works out contentType.
  soap11->soap11 = 1;
  soap11->output = Ref<TFile>::Adopt(new BmBlock());
  ASSERT_EQ(soap11->BeginWriting(), 0);
  EXPECT_EQ(TextOf(soap11->contentType), "text/xml");
  const uint64_t saved = ProcessCodePage;
  // The code page is shared by the whole process. It must be in force while BeginWriting builds
  // the content type, and it is put back right after so that later tests see the old one.
  SetProcessCodePage(1251);
  Ref<XmMethodParamObject> cyrillic = NewObject();
  ASSERT_EQ(cyrillic->BindToMethod(ping_, 0), 0);
  cyrillic->output = Ref<TFile>::Adopt(new BmBlock());
  ASSERT_EQ(cyrillic->BeginWriting(), 0);
  SetProcessCodePage(saved);
  EXPECT_EQ(TextOf(cyrillic->contentType), "application/soap+xml; charset=windows-1251");
}

// Follows one object from before the start, through writing, to after the end. A call made at the
// wrong stage must fail without spoiling the calls that follow.
TEST_F(XmMethodParamObjectTest, WritingOrder) {
  Ref<XmMethodParamObject> params = NewObject();
  ASSERT_EQ(params->BindToMethod(calc_, 0), 0);
  params->output = Ref<TFile>::Adopt(new BmBlock());
  EXPECT_EQ(params->BeginParamElement(BmStr::FromText("s")), 3);
  EXPECT_EQ(params->FinishWriting(), 3);
  // In this mode the caller writes parameter by parameter, so WriteParams, which writes them all
  // itself, is refused.
  params->directWriting = 1;
  EXPECT_EQ(params->WriteParams(), 3);
  ASSERT_EQ(params->BeginWriting(), 0);
  EXPECT_EQ(params->BeginWriting(), 8);
  EXPECT_EQ(LastError(), "Writing already sterted");
  // While writing is open, an unknown name cannot begin an element, and with none begun there is
  // nothing to end.
  EXPECT_EQ(params->BeginParamElement(BmStr::FromText("nope")), 3);
  EXPECT_EQ(params->EndParamElement(), 3);
  // Setting a member writes its element at once.
  ASSERT_EQ(params->SetProperty(AtomOf("s"), StrValue("now")), 0);
  EXPECT_NE(Written(params.get()).find("\t\t\t<s>now</s>\r\n"), std::string::npos);
  EXPECT_EQ(params->SetProperty(AtomOf("nope"), StrValue("x")), 3);
  // The refused name leaves no member behind, so a failed set does not widen the parameter list.
  EXPECT_EQ(params->FindMemberByName("nope"), nullptr);
  ASSERT_EQ(params->WriteExternalParamRef(BmStr::FromText("bin")), 0);
  EXPECT_EQ(params->WriteExternalParamRef(BmStr::FromText("bin")), 8);
  EXPECT_EQ(LastError(), "Multiple external parameters not supported");
  // The external part has to belong to the parameter whose reference was written, which is bin
  // here, so "other" is refused.
  EXPECT_EQ(params->WriteExternalParts(BmStr::FromText("other"), BmStr(), false, 0), 8);
  EXPECT_EQ(LastError(), "External parameters mismatch");
  ASSERT_EQ(params->FinishWriting(), 0);
  // A finished object cannot start again, and its message differs from the one for a start while
  // writing is still open.
  EXPECT_EQ(params->BeginWriting(), 8);
  EXPECT_EQ(LastError(), "Writing already finished");
}

TEST_F(XmMethodParamObjectTest, MtomPackagesWrittenAndReadBack) {
  std::string bytes;
  // All 32 control bytes, zero included, plus the four bytes below make 36 in total.
  for (int c = 0; c < 32; ++c) bytes += static_cast<char>(c);
  bytes += "\r\n--";  // bytes that look like a delimiter start
  Ref<XmMethodParamObject> params = NewObject();
  ASSERT_EQ(params->BindToMethod(calc_, 0), 0);
  params->multipart = 1;
  params->output = Ref<TFile>::Adopt(new BmBlock());
  ASSERT_EQ(params->JsObject::SetProperty(AtomOf("s"), StrValue("text")), 0);
  ASSERT_EQ(params->JsObject::SetProperty(AtomOf("i"), IntValue(42)), 0);
  BmStr raw;
  // The bytes begin with zero, so pointer and size are passed; as a C string the value would be
  // empty.
  ASSERT_EQ(raw.AssignBytes(bytes.data(), bytes.size()), 0);
  BmVariant binary;
  binary.SetString(raw);
  ASSERT_EQ(params->JsObject::SetProperty(AtomOf("bin"), binary), 0);
  ASSERT_EQ(params->WriteParams(), 0) << LastError();
  const std::string package = Written(params.get());
  const std::string boundary = TextOf(params->boundary);
  EXPECT_EQ(boundary.size(), 32u);
  // Three matches are expected: before the root part, before the external part, and at the start
  // of the closing delimiter. A fourth would mean that the boundary also occurs inside the
  // content.
  size_t delimiters = 0;
  for (size_t at = package.find("--" + boundary); at != std::string::npos;
       at = package.find("--" + boundary, at + 1)) {
    ++delimiters;
  }
  EXPECT_EQ(delimiters, 3u);

  // python3's email package parses it: the root part and the external part
  // that the "cid:" reference names.
  TempDir dir;
  // The written package holds just the body, so the content type, which carries the boundary, is
  // put in front as a header for the parser.
  const std::string file = dir.WriteFile(
      "p.mime", "Content-Type: " + TextOf(params->contentType) + "\r\n\r\n" + package);
  const std::string script = dir.WriteFile("p.py", R"PY(
import email, email.policy, re, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.compat32)
parts = msg.get_payload()
root, ext = parts[0], parts[1]
body = root.get_payload(decode=True).decode()
ref = re.search(r'href="cid:([^"]+)"', body).group(1)
print(len(parts), root['Content-Type'], ext['Content-ID'] == '<' + ref + '>', len(ext.get_payload(decode=True)))
)PY");
  // The line printed gives the number of parts, the root part's type, whether the Content-ID
  // equals the reference in brackets, and the decoded length, 36.
  EXPECT_EQ(RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(file)),
            "2 application/xop+xml; type=\"application/soap+xml\" True " +
                std::to_string(bytes.size()));

  Ref<XmMethodParamObject> back;
  ASSERT_EQ(ReadMessage(TextOf(params->contentType), package, &back), 0) << LastError();
  EXPECT_EQ(TextOf(Member(back.get(), "s").text), "text");
  EXPECT_EQ(Member(back.get(), "i").integer, 42);
  EXPECT_EQ(TextOf(Member(back.get(), "bin").text), bytes);

  // Inside a plain envelope a binary value travels as Base64 and keeps
  // every byte below 32.
  Ref<XmMethodParamObject> plain = NewObject();
  ASSERT_EQ(plain->BindToMethod(calc_, 0), 0);
  plain->output = Ref<TFile>::Adopt(new BmBlock());
  ASSERT_EQ(plain->JsObject::SetProperty(AtomOf("bin"), binary), 0);
  ASSERT_EQ(plain->WriteParams(), 0);
  ASSERT_EQ(ReadMessage("application/soap+xml", Written(plain.get()), &back), 0) << LastError();
  EXPECT_EQ(TextOf(Member(back.get(), "bin").text), bytes);
}

}  // namespace
