// The value XML, and JsObject's export and import through it.
#include "script/js_value_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "script/js_array.h"
#include "script/js_object.h"
#include "script/script_value_util.h"

namespace {

class JsValueXmlTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCoreClassesOnce(); }

  static std::string Export(JsObject* object) {
    HeldValue xml;
    EXPECT_EQ(CallMember(object, "ExportToXml", {}, &xml.value), 0) << LastMessage();
    return TextOf(xml.value.text);
  }

  // xmllint's verdict on the text: true when it is well-formed XML.
  static bool WellFormed(const std::string& xml) {
    char path[] = "/tmp/value_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    EXPECT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    int rc = system(command.c_str());
    unlink(path);
    return rc == 0;
  }
};

TEST_F(JsValueXmlTest, ExportThenImportRoundTripsEveryKind) {
  Owned<JsObject> source(JsObject::New());
  BmVariant date;
  date.SetDate(DateTime::Make(2024, 3, 15, 10, 20, 30, 3));
  BmVariant local_day;
  local_day.SetDate(DateTime::Make(2023, 12, 31));
  Owned<JsArray> list(JsArray::New());
  ASSERT_EQ(list->AppendCopy(IntValue(1)), 0);
  ASSERT_EQ(list->AppendCopy(NullValue()), 0);
  Owned<JsObject> inner(JsObject::New());
  inner->strictMode = false;
  inner->AddProperty(AtomOf("deep"), StrValue("<&\"'>"));
  ASSERT_EQ(list->AppendCopy(ObjectValue(inner.get())), 0);

  source->AddProperty(AtomOf("b"), IntValue(-9223372036854775807 - 1));
  source->AddProperty(AtomOf("a"), RealValue(0.1));
  source->AddProperty(AtomOf("text"), StrValue("line\r\nnext\ttab"));
  source->AddProperty(AtomOf("bytes"), StrValue("\x01\x02zz\x7f"));
  source->AddProperty(AtomOf("flag"), BoolValue(true));
  source->AddProperty(AtomOf("when"), date);
  source->AddProperty(AtomOf("day"), local_day);
  source->AddProperty(AtomOf("nothing"), BmVariant());
  source->AddProperty(AtomOf("none"), NullValue());
  source->AddProperty(AtomOf("list"), ObjectValue(list.get()));
  source->AddProperty(AtomOf("a b"), StrValue("not a name"));
  source->AddProperty(AtomOf("b"), IntValue(2));  // duplicates survive

  std::string xml = Export(source.get());
  EXPECT_TRUE(WellFormed(xml)) << xml;
  EXPECT_LT(xml.find("<b "), xml.find("<a "));                        // member order
  EXPECT_EQ(xml.find("STRICT-MODE"), xml.find("STRICT-MODE=\"0\""));  // only the inner one

  Owned<JsObject> copy(JsObject::New());
  BmVariant ignored;
  ASSERT_EQ(CallMember(copy.get(), "ImportFromXml", {StrValue(xml.c_str())}, &ignored), 0)
      << LastMessage();
  ASSERT_EQ(copy->members.Count(), source->members.Count());
  for (uint64_t i = 0; i < source->members.Count(); ++i) {
    const JsMember& want = *source->members[i];
    const JsMember& got = *copy->members[i];
    SCOPED_TRACE(TextOf(MemberNameTable().GetName(want.name)));
    EXPECT_EQ(got.name, want.name);
    ASSERT_EQ(got.value.kind, want.value.kind);
    if (want.value.kind == kKindObject) continue;
    if (want.value.kind == kKindDate) {
      EXPECT_TRUE(DateTime::EqualsExactly(got.value.date, want.value.date));
      EXPECT_EQ(got.value.date.Zone(), want.value.date.Zone());
      continue;
    }
    EXPECT_TRUE(got.value.Equals(want.value));
    if (want.value.kind == kKindReal) { EXPECT_EQ(got.value.real, want.value.real); }
  }
  // The nested array and object.
  BmVariant got_list;
  ASSERT_EQ(copy->GetProperty(AtomOf("list"), &got_list), 0);
  auto* array = static_cast<JsArray*>(got_list.object);
  ASSERT_TRUE(array->IsClass("JsArray"));
  ASSERT_EQ(array->elements.count, 3u);
  EXPECT_EQ(array->elements[1]->kind, kKindNull);
  auto* nested = static_cast<JsObject*>(array->elements[2]->object);
  EXPECT_FALSE(nested->strictMode);
  EXPECT_EQ(TextOf(nested->members[0]->value.text), "<&\"'>");
  array->Release();

  // Importing again doubles every member.
  ASSERT_EQ(CallMember(copy.get(), "ImportFromXml", {StrValue(xml.c_str())}, &ignored), 0);
  EXPECT_EQ(copy->members.Count(), 2 * source->members.Count());
}

TEST_F(JsValueXmlTest, FlagsOfTheObjectElement) {
  Owned<JsObject> object(JsObject::New());
  std::string strict = Export(object.get());
  EXPECT_EQ(strict.find("STRICT-MODE"), std::string::npos);
  EXPECT_NE(strict.find("<x VALUE-TYPE=\"Object\""), std::string::npos) << strict;
  object->strictMode = false;
  object->safe = true;
  std::string loose = Export(object.get());
  EXPECT_NE(loose.find("SAFE=\"1\" STRICT-MODE=\"0\""), std::string::npos) << loose;

  Owned<JsObject> target(JsObject::New());
  BmStr name;
  BmVariant value;
  ASSERT_EQ(ReadValueXml(loose.data(), loose.size(), &name, &value), 0);
  auto* read = static_cast<JsObject*>(value.object);
  EXPECT_TRUE(read->safe);
  EXPECT_FALSE(read->strictMode);
  EXPECT_EQ(TextOf(name), "x");
  read->Release();
}

TEST_F(JsValueXmlTest, ImportFailures) {
  struct Case {
    const char* xml;
    int status;
    const char* message;
  } cases[] = {
      {"no tag at all", 7, nullptr},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", 7, nullptr},
      {"<x VALUE-TYPE=\"string\">abc</x>", 8, "Value is not an object"},
      {"<x VALUE-TYPE=\"Array\"><e VALUE-TYPE=\"integer\">1</e></x>", 8, "JsArray object expected"},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">1</b></x>", 8, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">one</a></x>", 8, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"strange\"/></x>", 8, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">1</a>", 8, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a>&bogus;</a></x>", 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Owned<JsObject> target(JsObject::New());
    target->AddProperty(AtomOf("kept"), IntValue(1));
    BmVariant ignored;
    EXPECT_EQ(CallMember(target.get(), "ImportFromXml", {StrValue(c.xml)}, &ignored), c.status);
    if (c.message != nullptr) { EXPECT_EQ(LastMessage(), c.message); }
    if (c.status == 8 && c.message == nullptr) {
      EXPECT_EQ(LastMessage().rfind("Invalid value XML at offset ", 0), 0u) << LastMessage();
    }
    EXPECT_EQ(target->members.Count(), 1u);  // unchanged
  }
}

TEST_F(JsValueXmlTest, ReadsEntitiesCdataAndForeignForms) {
  const char xml[] =
      "<?xml version='1.0'?>\n<!DOCTYPE x>\n"
      "<x VALUE-TYPE='Object'>\n  <!-- members -->\n"
      "  <t>&#65;&#x42;&lt;<![CDATA[<raw>]]></t>\n"
      "  <m NAME='two words' VALUE-TYPE='integer'>7</m>\n"
      "  <e VALUE-TYPE='Array'/>\n"
      "</x>";
  BmStr name;
  BmVariant value;
  ASSERT_EQ(ReadValueXml(xml, sizeof xml - 1, &name, &value), 0) << LastMessage();
  Owned<JsObject> object(static_cast<JsObject*>(value.object));
  ASSERT_EQ(object->members.Count(), 3u);
  EXPECT_EQ(TextOf(object->members[0]->value.text), "AB<<raw>");
  EXPECT_EQ(object->FindMemberByName("two words")->value.integer, 7);
  EXPECT_TRUE(object->members[2]->value.object->IsArray());
}

TEST_F(JsValueXmlTest, ACycleEndsInAnErrorNotACrash) {
  Owned<JsObject> object(JsObject::New());
  ASSERT_EQ(object->SetProperty(AtomOf("self"), ObjectValue(object.get())), 0);
  HeldValue xml;
  EXPECT_EQ(CallMember(object.get(), "ExportToXml", {}, &xml.value), 8);
  EXPECT_EQ(LastMessage(), "Maximal recursion level exceeded");
  ASSERT_TRUE(object->DeleteMember(AtomOf("self")));  // break the cycle
}

}  // namespace
