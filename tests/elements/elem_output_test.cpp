// Element and form output that reads back: names that no writer could
// write are refused where they are made, JSON quotes every member name,
// and changes keep to the element's rules (read-only, no self-assignment).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/bm_block.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_form_attrs.h"
#include "elements/elem_json.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_xsd.h"
#include "note_form_support.h"
#include "script/js_parser.h"

namespace {

class ElemOutputTest : public NoteFormTest {
 protected:
  std::string Jq(const std::string& json) {
    std::string path = dir.WriteFile("check.json", json);
    return RunCommand("jq -c . " + ShellQuote(path) + " 2>&1");
  }
};

TEST_F(ElemOutputTest, NamesAreCheckedWhereTheyAreMade) {
  const Case cases[] = {
      {"free.AddDynamicChild('a b', 'string')", "ERR 3: Invalid element name"},
      {"free.AddDynamicChild('', 'string')", "ERR 3: Invalid element name"},
      {"var c = free.AddDynamicChild('c', 'string'); "
       "c.SetAttr('x=\"1\"/></free><title>INJECTED</title><free><m y', 'w')",
       "ERR 3: Invalid element name"},
      {"free.c.AddAttr('a b', 'w')", "ERR 3: Invalid element name"},
      {"free.c.ObtainChild('x<y')", "ERR 3: Invalid element name"},
      {"free.c.Attr('1x')", "ERR 3: Invalid element name"},
      {"free.c.SetOptAttrValue('a\"', 'v')", "ERR 3: Invalid element name"},
      {"FormElem.AddChild('bad name')", "ERR 3: Invalid element name"},
      {"FormElem.InsertChild('<x>', 'string', 0)", "ERR 3: Invalid element name"},
      {"FormElem.title.SetAttr('x=\"1\"/><injected/><y z', 'v')", "ERR 3: Invalid element name"},
      {"FormElem.title.AddAttr('a b', 'v')", "ERR 3: Invalid element name"},
      // Names the rule accepts: digits, dashes and dots after the start.
      {"free.AddDynamicChild('_a-1.b', 'string').Value = 'x'; free.Child(1).Name", "_a-1.b"},
      {"free.c.SetAttr('x-y', '\"<&>'); free.c.GetAttr('x-y')", "\"<&>"},
  };
  RunCases(note, cases);
  const std::string xml = WriteXml(note, doc.get());
  EXPECT_EQ(Xmllint(xml), "") << xml;
  EXPECT_EQ(xml.find("INJECTED"), std::string::npos);
  const std::string form_xml = FormXml();
  EXPECT_EQ(form_xml.find("injected"), std::string::npos);
  EXPECT_EQ(Xmllint(form_xml), "") << form_xml;
  // Read back into a new document: the same output.
  Ref<FakeDoc> back = NewDoc(form.get());
  ASSERT_EQ(ReadXml(back->TopElem(), xml), 0);
  EXPECT_EQ(WriteXml(back->TopElem(), back.get()), xml);
}

// A name from older data that the writer cannot write fails the output
// instead of changing its markup.
TEST_F(ElemOutputTest, WritersRefuseNamesTheyCannotWrite) {
  XmElem* free = Child(note, "free");
  ASSERT_EQ(free->AppendChild(NewDynamicElem(free, Atom("a b"), kFormElemString)), 0);
  BmBlock block;
  XmlPrefixCollector prefixes;
  note->WriteXml(&block, doc.get(), XmlWriteOptions(), &prefixes);
  EXPECT_EQ(block.status, 3);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid element name");
}

TEST_F(ElemOutputTest, JsonQuotesMemberNames) {
  XmElem* free = Child(note, "free");
  XmElem* odd = NewDynamicElem(free, Atom("a\"b\\c"), kFormElemString);
  ASSERT_EQ(free->AppendChild(odd), 0);
  ASSERT_EQ(Eval(note, "title = 'x'; 1"), "1");
  BmVariant value;
  value.SetText("v");
  ASSERT_EQ(odd->SetValue(value), 0);
  BmBlock json;
  ElemJsonOptions options;
  note->WriteJson(&json, options, false, 0);
  const std::string text(reinterpret_cast<const char*>(json.data), json.size);
  EXPECT_EQ(Jq(text), text);  // jq accepts it and writes it back unchanged
  EXPECT_NE(text.find(R"("free":{"a\"b\\c":"v"})"), std::string::npos) << text;
}

// What the JSON writer writes reads back: free-form members and the
// integers whose magnitude is beyond 32 bits, INT64_MIN included.
TEST_F(ElemOutputTest, JsonReadsBackWhatItWrites) {
  ASSERT_EQ(Eval(note,
                 "title = 'x'; age = -9223372036854775807 - 1; "
                 "var r = free.AddDynamicChild('r', 'record'); "
                 "r.AddDynamicChild('k', 'string').Value = 'v<&>\"'; "
                 "r.AddDynamicChild('n', 'integer').Value = -5; "
                 "r.AddDynamicChild('f', 'real').Value = -2.5; "
                 "r.AddDynamicChild('b', 'bool').Value = true; "
                 "free.AddDynamicChild('big', 'integer').Value = 5000000000; 1"),
            "1");
  BmBlock json;
  note->WriteJson(&json, ElemJsonOptions(), false, 0);
  const std::string text(reinterpret_cast<const char*>(json.data), json.size);
  EXPECT_EQ(Jq(text), text);
  EXPECT_NE(text.find(R"("age":"-9223372036854775808")"), std::string::npos) << text;
  Ref<FakeDoc> back = NewDoc(form.get());
  JsParser parser;
  ASSERT_EQ(parser.SetText(text.c_str(), text.size()), 0);
  ASSERT_EQ(parser.NextToken(), 0);
  ASSERT_EQ(back->TopElem()->ReadJsonValue(&parser), 0) << GetLastRaisedMessageForTest() << text;
  BmBlock again;
  back->TopElem()->WriteJson(&again, ElemJsonOptions(), false, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data), again.size), text);
}

TEST_F(ElemOutputTest, ChangesKeepTheElementsRules) {
  const Case cases[] = {
      {"age = 1; LockAsReadOnly(); age = 2", "ERR 8: Element is read-only"},
      {"age.XmlValue = '99'", "ERR 8: Element is read-only"},
      {"age", "1"},
  };
  RunCases(note, cases);
  doc.Reset();
  form = LoadForm(kNoteForm);
  doc = NewDoc(form.get());
  note = doc->TopElem();
  const Case assign[] = {
      {"var x = free.AddDynamicChild('x', 'record'); x.AddDynamicChild('y', 'string').Value = 'v';"
       " x.AssignElem(free)",
       "ERR 3: "},
      {"free.x.AssignElem(free.x)", "ERR 3: "},
      {"free.AddDynamicChild('z', 'record').AssignElem(free.x); free.z.y", "v"},
  };
  RunCases(note, assign);
}

// Characters XML cannot carry are replaced (and logged) in every output:
// text, CDATA sections and attributes stay well-formed and read back.
TEST_F(ElemOutputTest, HostileValuesReadBack) {
  const char* values[] = {
      "quote \" apostrophe ' lt < amp & gt >",    "]]> and ]]]]>",         "ctl \x01 and \x1F end",
      "bad utf-8 \xC3\x28 \xFF \xED\xA0\x80 end", "tab\tline\nreturn\r\n",
  };
  int n = 0;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    BmVariant text;
    text.SetString(BmStr::FromText(value));
    const std::string name = "v" + std::to_string(n++);
    ASSERT_EQ(Eval(note, "var p = free.AddDynamicChild('" + name +
                             "', 'string'); "
                             "var q = free.AddDynamicChild('" +
                             name + "c', 'string'); q.UseCData = true; 1"),
              "1");
    ASSERT_EQ(Child(Child(note, "free"), name.c_str())->SetValue(text), 0);
    ASSERT_EQ(Child(Child(note, "free"), (name + "c").c_str())->SetValue(text), 0);
    XmElem* holder = Child(Child(note, "free"), name.c_str());
    ASSERT_EQ(AppendFormAttr(holder->FormElem, Atom("a"), BmStr::FromText(value)), 0);
  }
  const std::string xml = WriteXml(note, doc.get());
  EXPECT_EQ(Xmllint(xml), "") << xml;
  Ref<FakeDoc> back = NewDoc(form.get());
  ASSERT_EQ(ReadXml(back->TopElem(), xml), 0);
  EXPECT_EQ(WriteXml(back->TopElem(), back.get()), xml);
  EXPECT_NE(xml.find("ctl \xEF\xBF\xBD and \xEF\xBF\xBD end"), std::string::npos) << xml;
  // JSON of the same values: jq reads it.
  BmBlock json;
  note->WriteJson(&json, ElemJsonOptions(), false, 0);
  const std::string text(reinterpret_cast<const char*>(json.data), json.size);
  EXPECT_NE(Jq(text).rfind("{", 0), std::string::npos) << text;
}

// The schema of a form accepts the documents the element writer writes:
// empty fields left out, a negative integer in decimal, code members and
// TEMP fields never written, free-form content of any shape.
TEST_F(ElemOutputTest, DocumentsPassTheirFormsSchema) {
  doc.Reset();
  form = LoadForm(R"(<QARSO-FORM><rec><title TYPE="string"/><age TYPE="integer"/>)"
                  R"(<big TYPE="integer"/><low TYPE="integer"/>)"
                  R"(<tmp TYPE="string" TEMP="1"/><METHOD NAME="m" EXPR="1"/>)"
                  R"(<calc PROPERTY="1" EXPR="1"/><free DYN-CHILDREN="1"/>)"
                  R"(<cond TYPE="string"><r TYPE="restriction" EXPR="true" TITLE="x"/></cond>)"
                  R"(</rec></QARSO-FORM>)");
  doc = NewDoc(form.get());
  XmElem* rec = doc->TopElem();
  ASSERT_EQ(Eval(rec,
                 "age = -5; big = 4294967296; tmp = 't'; cond = 'c'; "
                 "var d = free.AddDynamicChild('d', 'record'); d.SetAttr('k', 'v'); "
                 "d.AddDynamicChild('n', 'integer').Value = -3; 1"),
            "1");
  ASSERT_EQ(Child(rec, "low")->SetValue(IntValue(INT64_MIN)), 0);
  BmBlock xsd;
  XmlWriteOptions options;
  options.Indent = true;
  WriteXsdSchema(&xsd, form->topElem, options);
  const std::string schema =
      dir.WriteFile("rec.xsd", std::string(reinterpret_cast<const char*>(xsd.data), xsd.size));
  // The default output (Xml), and what a save writes: integers in
  // decimal and the form's reference on the top element.
  XmlWriteOptions saved;
  saved.ForceDecimal = 1;
  ASSERT_EQ(saved.FormUrl.Parse("x-app://forms/rec.xmd", BmUrl::Empty()), 0);
  for (const XmlWriteOptions& written : {XmlWriteOptions(), saved}) {
    const std::string xml = WriteXml(rec, doc.get(), written);
    SCOPED_TRACE(xml);
    EXPECT_EQ(xml.find("<title"), std::string::npos);  // the empty field
    // Negative numbers in signed decimal: the number any schema reader sees.
    for (const char* number : {"<age>-5</age>", "<low>-9223372036854775808</low>", "\">-3</n>"}) {
      EXPECT_NE(xml.find(number), std::string::npos) << number;
    }
    EXPECT_EQ(Xmllint(xml, "--schema " + ShellQuote(schema)),
              dir.path().string() + "/check.xml validates")
        << schema;
    Ref<FakeDoc> back = NewDoc(form.get());
    ASSERT_EQ(ReadXml(back->TopElem(), xml), 0);
    EXPECT_EQ(ValueText(Child(back->TopElem(), "age")), "-5");
    EXPECT_EQ(ValueText(Child(back->TopElem(), "big")), "4294967296");
    EXPECT_EQ(ValueText(Child(back->TopElem(), "low")), "-9223372036854775808");
  }
}

// Data adds names to the process-wide table only up to the limit: a
// payload of fresh names beyond it fails with the limit named, and the
// table stops growing.
TEST_F(ElemOutputTest, DataAddsNamesUpToTheLimit) {
  const uint64_t saved = DataNamesLimit;
  DataNamesLimit = MemberNameTable().DataNameCount() + 50;
  const uint64_t before = MemberNameTable().Count();
  for (int round = 0; round < 4; ++round) {
    std::string xml = "<note><free>";
    for (int i = 0; i < 100; ++i) {
      xml += "<fresh_" + std::to_string(round) + "_" + std::to_string(i) + " a_" +
             std::to_string(round) + "_" + std::to_string(i) + "=\"v\"/>";
    }
    xml += "</free></note>";
    Ref<FakeDoc> d = NewDoc(form.get());
    EXPECT_EQ(ReadXml(d->TopElem(), xml), 13);
    EXPECT_NE(std::string(GetLastRaisedMessageForTest()).find("limit"), std::string::npos);
  }
  EXPECT_LE(MemberNameTable().Count(), before + 51);
  // Known names still read.
  Ref<FakeDoc> d = NewDoc(form.get());
  EXPECT_EQ(ReadXml(d->TopElem(), "<note><free><fresh_0_0/></free></note>"), 0);
  DataNamesLimit = saved;
}

// One read makes at most XML-NODES-LIMIT elements, free-form or of the
// form: a flat list past it fails with the limit named and the mark that
// makes the request answer 413; a read within it passes.
TEST_F(ElemOutputTest, AReadMakesElementsUpToTheLimit) {
  const uint64_t saved = XmlNodesLimit;
  XmlNodesLimit = 10;
  (void)TakeElemNodeBudgetSpent();
  for (const int count : {10, 11, 5000}) {
    SCOPED_TRACE(count);
    std::string xml = "<note><free>";
    for (int i = 0; i < count; ++i) xml += "<a/>";
    xml += "</free></note>";
    Ref<FakeDoc> d = NewDoc(form.get());
    const int status = ReadXml(d->TopElem(), xml);
    if (count <= 10) {
      EXPECT_EQ(status, 0);
      EXPECT_FALSE(TakeElemNodeBudgetSpent());
      continue;
    }
    EXPECT_EQ(status, 13);
    EXPECT_TRUE(IsElemNodeBudgetError(status));
    EXPECT_STREQ(GetLastRaisedMessageForTest(),
                 "The document has more than 10 elements (XML-NODES-LIMIT)");
    EXPECT_TRUE(TakeElemNodeBudgetSpent());
    EXPECT_FALSE(TakeElemNodeBudgetSpent()) << "the mark is taken once";
  }
  // Each read has its own budget.
  Ref<FakeDoc> d = NewDoc(form.get());
  EXPECT_EQ(ReadXml(d->TopElem(), "<note><free><a/><a/></free></note>"), 0);
  XmlNodesLimit = saved;
}

// One depth limit for every road: adding, reading, writing and the tree
// operations.
TEST_F(ElemOutputTest, OneDepthLimit) {
  constexpr const char* kDepth = "ERR 13: Element nesting is deeper than 256 levels";
  // free is one level below the top: the 255th child down is the last.
  EXPECT_EQ(Eval(note,
                 "var e = free; var n = 0; "
                 "try { for (var i = 0; i < 100000; i++) { e = e.AddDynamicChild('x', 'record'); "
                 "n++; } } catch (x) {}; n"),
            "255");
  EXPECT_EQ(Eval(note,
                 "var e = free; while (e.ChildNum > 0) e = e.Child(0); "
                 "e.AddDynamicChild('x', 'record')"),
            kDepth);
  const std::string written = WriteXml(note, doc.get());
  Ref<FakeDoc> back = NewDoc(form.get());
  ASSERT_EQ(ReadXml(back->TopElem(), written), 0);
  EXPECT_EQ(WriteXml(back->TopElem(), back.get()), written);
  // A hand-made text of 600 levels stops at the limit with the error.
  std::string deep = "<note><free>";
  for (int i = 0; i < 600; ++i) deep += "<x>";
  for (int i = 0; i < 600; ++i) deep += "</x>";
  deep += "</free></note>";
  Ref<FakeDoc> read = NewDoc(form.get());
  EXPECT_EQ(ReadXml(read->TopElem(), deep), 13);
  EXPECT_TRUE(IsElemDepthError(13));
  // A tree built past the limit by hand: the writer and the tree
  // operations answer the error instead of recursing on.
  Ref<XmElem> top = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("top"), kFormElemRecord));
  XmElem* e = top.get();
  for (int i = 0; i < 300; ++i) {
    XmElem* child = NewDynamicElem(e, Atom("x"), kFormElemRecord);
    ASSERT_EQ(e->AppendChild(child), 0);
    e = child;
  }
  BmBlock block;
  XmlPrefixCollector prefixes;
  top->WriteXml(&block, nullptr, XmlWriteOptions(), &prefixes);
  EXPECT_EQ(block.status, 13);
  Ref<XmElem> copy = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("top"), kFormElemRecord));
  EXPECT_EQ(AssignElemTree(copy.get(), top.get(), AssignElemOptions()), 13);
  EXPECT_EQ(ClearElem(top.get()), 13);
  EXPECT_FALSE(top->EqualTo(top.get(), AssignElemOptions()));
}

}  // namespace
