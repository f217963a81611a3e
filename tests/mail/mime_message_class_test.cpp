// The script class MimeMessage: header pairs in order, Sender and
// Recipients, Load against LoadHeader, and a header block that does not
// parse.
#include "mail/mime_message_class.h"

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "mail_test_peers.h"
#include "script/js_object.h"

namespace mailtest {
namespace {

// Arrays as "[...][...]", objects as "name=value;...", texts quoted.
std::string Members(const BmVariant& value) {
  // A value that is not an object ends the recursion, so nested arrays and objects come down to
  // quoted texts.
  if (!value.IsObject()) return Show(value);
  std::string out;
  if (value.object->IsArray()) {
    auto* array = static_cast<JsArray*>(value.object);
    for (uint64_t i = 0; i < array->Count(); ++i) {
      BmVariant element;
      out += "[" + Members(array->View(i, &element)) + "]";
    }
    return out;
  }
  auto* object = static_cast<JsObject*>(value.object);
  for (uint64_t i = 0; i < object->members.Count(); ++i) {
    const JsMember* member = object->members[i];
    out += TextOf(MemberNameTable().GetName(member->Name())) + "=" + Members(member->value) + ";";
  }
  return out;
}

// Reads one property and renders it with Members. A failed read gives a text of no characters,
// while an empty string value renders as two quotes, so the two differ even when no status is
// asked for.
std::string Property(BmObject* object, const char* name, int* status = nullptr) {
  BmVariant value;
  int got = object->GetProperty(AtomOf(name), &value);
  if (status != nullptr) *status = got;
  std::string text = got == 0 ? Members(value) : "";
  // The reference that came with the value is given back only after Members has walked the object;
  // the rendered text does not depend on it.
  if (got == 0 && value.IsObject()) value.object->Release();
  return text;
}

TEST(MimeMessageClassTest, HeadersSenderAndRecipients) {
  RegisterJsArrayClass();
  RegisterMimeMessageMembers();
  auto* message = new BmMimeMessage();
  const char* text =
      "from: \"Ann Lee\" <ann@x.test>\r\nTo: a@x.test, b@x.test\r\nX-Tag: one\r\n"
      "to: c@x.test\r\nTo: Dan <d@x.test>\r\nX-Tag: two\r\nSubject: =?utf-8?B?SGk=?=\r\n\r\n"
      "the body";
  // LoadHeader gets the same text as the Load further down, subject and body included, and still
  // leaves both properties empty.
  ASSERT_EQ(Call().Arg(text).On(message, "LoadHeader"), 0);
  EXPECT_EQ(Property(message, "Subject"), "''");
  EXPECT_EQ(Property(message, "BodyText"), "''");
  EXPECT_EQ(Property(message, "Sender"), "Name='Ann Lee';Address='ann@x.test';");
  EXPECT_EQ(Property(message, "Recipients"),
            "[Name='';Address='a@x.test, b@x.test';][Name='Dan';Address='d@x.test';]");
  // Header keeps each field in order with its own spelling, repeats included, and the subject
  // still in its encoded form.
  EXPECT_EQ(Property(message, "Header"),
            "from='\"Ann Lee\" <ann@x.test>';To='a@x.test, b@x.test';X-Tag='one';to='c@x.test';"
            "To='Dan <d@x.test>';X-Tag='two';Subject='=?utf-8?B?SGk=?=';");
  // Loading again replaces what the object held, and only now is the encoded subject decoded.
  ASSERT_EQ(Call().Arg(text).On(message, "Load"), 0);
  EXPECT_EQ(Property(message, "Subject"), "'Hi'");
  EXPECT_EQ(Property(message, "BodyText"), "'the body'");
  // Subject can be read but not set; the attempt returns 15.
  EXPECT_EQ(message->SetProperty(AtomOf("Subject"), StrValue("x")), 15);
  EXPECT_EQ(Call().On(message, "Load"), 16);

  // A header block that does not parse: 13, the body filled all the same.
  EXPECT_EQ(Call().Arg("From: a@x.test\r\nno colon here\r\n\r\nbody").On(message, "Load"), 13);
  EXPECT_NE(Property(message, "BodyText").find("no colon here"), std::string::npos);
  // LoadHeader accepts the broken address because it does not judge it; the failure shows as 13
  // only when Sender is read.
  ASSERT_EQ(Call().Arg("From: broken>\r\n\r\nx").On(message, "LoadHeader"), 0);
  int status = 0;
  Property(message, "Sender", &status);
  EXPECT_EQ(status, 13);
  message->Release();
}

}  // namespace
}  // namespace mailtest
