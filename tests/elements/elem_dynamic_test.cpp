// Dynamic elements, element objects from script values, object URLs and
// the record access rule.
#include "elements/elem_dynamic.h"

#include <gtest/gtest.h>

#include "elements/object_model_hooks.h"
#include "elements/xm_integer.h"
#include "elements_fixture.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "util/bm_url.h"

namespace {

// Tests elements built at run time with a form element of their own, the conversion of script
// values to elements, the URLs of records and images, and the access rule with its masking. The
// tests describe a record through form, create it with Make, and reach its fields through Children
// in the order they were added. Status codes are checked together with the raised message where
// several failures share a code. The URL test puts recording lambdas into the global hooks, so it
// sees which road was taken without real storage.
class DynamicTest : public ElementsTest {
 protected:
  // The hooks and the ObjectModel switch are global. They are put back before the base class
  // cleans up, so that no later test runs the lambdas set here.
  void TearDown() override {
    GetObjectModelHooks() = ObjectModelHooks();
    ObjectModel = false;
    ElementsTest::TearDown();
  }
  TestForm form{6};
};

TEST_F(DynamicTest, NewDynamicElem) {
  // NewDynamicElem returns a reference that the caller owns. Adopt takes it over without adding
  // one; a plain Ref copy would leak the element.
  Ref<XmElem> abc = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("abc"), 6));
  ASSERT_TRUE(abc);
  EXPECT_TRUE(abc->FormElem->dynamic);
  // Held by the element alone: the reference it was given and the one its
  // instance count takes.
  EXPECT_EQ(abc->FormElem->RefCount(), 2);
  EXPECT_TRUE(abc->FormElem->HasInstances());
  EXPECT_EQ(Text(abc->Name()), "abc");
  EXPECT_EQ(abc->Children.count, 0u);
  Ref<XmElem> n = Ref<XmElem>::Adopt(NewDynamicElem(abc.get(), Atom("n"), 2));
  EXPECT_EQ(n->SetValue(RealValue(-2.5)), 0);
  // Type 7 is what the access rule test uses for a method with code. It has no element of its own,
  // so the answer is null.
  EXPECT_EQ(NewDynamicElem(nullptr, Atom("m"), 7), nullptr);
}

TEST_F(DynamicTest, CloneDynamicCopiesNamesTypesAndValues) {
  XmFormElem* rec = form.Add(nullptr, 6, "rec");
  form.Add(rec, 1, "a");
  form.Add(rec, 0, "b");
  form.Add(rec, 3, "c");
  Ref<XmElem> source = Make(rec);
  ASSERT_EQ(source->Children.data[0]->SetValue(IntValue(4)), 0);
  ASSERT_EQ(source->Children.data[1]->SetValue(StrValue("text")), 0);
  // The field of type 3 is set from the text "true", so the copy is also checked for a value that
  // was converted on the way in.
  ASSERT_EQ(source->Children.data[2]->SetValue(StrValue("true")), 0);
  Ref<XmElem> copy = Ref<XmElem>::Adopt(source->CloneDynamic(nullptr));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->FormElem->dynamic);
  ASSERT_EQ(copy->Children.count, 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    XmElem* from = source->Children.data[i];
    XmElem* to = copy->Children.data[i];
    SCOPED_TRACE(Text(from->Name()));
    EXPECT_TRUE(to->FormElem->dynamic);
    EXPECT_EQ(to->NameAtom(), from->NameAtom());
    EXPECT_EQ(to->TypeCode(), from->TypeCode());
    EXPECT_EQ(to->Parent, copy.get());
    BmStr a;
    BmStr b;
    // Comparing the values as text lets one loop cover the three field types.
    from->GetValueText(&a);
    to->GetValueText(&b);
    EXPECT_EQ(Text(b), Text(a));
  }
  // Cloning must leave the source's form element as it was; only the copy gets dynamic ones.
  EXPECT_FALSE(source->FormElem->dynamic);
  EXPECT_TRUE(copy->FormElem->dynAttrs.Count() == 0);
  // A dynamic source's attributes travel with the copy.
  FormAttr* attr = nullptr;
  ASSERT_EQ(copy->FormElem->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("kind");
  // Cloned from the copy and not from the source: attributes exist only on a dynamic form element,
  // so this is the case where they can be carried over.
  Ref<XmElem> second = Ref<XmElem>::Adopt(copy->CloneDynamic(nullptr));
  ASSERT_EQ(second->FormElem->dynAttrs.Count(), 1u);
}

TEST_F(DynamicTest, VariantToXmElem) {
  Ref<XmElem> e = Make(form.Add(nullptr, 1, "n"));
  XmElem* out = nullptr;
  BmVariant value;
  value.SetObject(e.get());
  ASSERT_EQ(VariantToXmElem(value, &out), 0);
  // The same pointer comes back: the conversion unwraps the element and does not copy it.
  EXPECT_EQ(out, e.get());
  EXPECT_EQ(VariantToXmElem(IntValue(1), &out), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Value is not an object");
  // A form element is an object too, but not an XmElem. Both failures answer 8, so the message is
  // what tells them apart.
  BmVariant other;
  other.SetObject(e->FormElem);
  EXPECT_EQ(VariantToXmElem(other, &out), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "XmElem object expected");
}

TEST_F(DynamicTest, PrimaryObjectUrls) {
  XmFormElem* rec = form.Add(nullptr, 6, "thing");
  XmFormElem* id = form.Add(rec, 5, "id");
  Ref<XmElem> record = Make(rec);
  XmElem* id_elem = record->Children.data[0];
  // Static, so that the lambdas below can write to it without a capture.
  static std::string built;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetObjectModelHooks().default_db_name = [] { return BmStr::FromText("main"); };
  // The next three stand in for storage (src/storage), which sets the real
  // hooks in the program.
  GetObjectModelHooks().make_old_style_object_url = [](const BmStr& db, int64_t n, BmUrl* out) {
    built = Text(db) + "/" + std::to_string(n);
    return out->Parse("x-local://main/objects/0000/01.xml", BmUrl::Empty());
  };
  GetObjectModelHooks().record_object_type = [](const BmStr&, XmElem*, BmStr* type) {
    *type = BmStr::FromText("Thing");
    return 0;
  };
  // Records the parts it is given and leaves the URL untouched, so the checks below look at built
  // and not at url.
  GetObjectModelHooks().make_object_doc_url = [](const BmStr& db, const BmStr& type,
                                                 const BmVariant& v, BmUrl*) {
    built = Text(db) + "/" + Text(type) + "/" + Text(v.ToStr());
    return 0;
  };
  BmUrl url;
  ASSERT_EQ(id_elem->SetValue(IntValue(101)), 0);
  ASSERT_EQ(record->GetPrimaryObjectUrl(&url), 0);
  EXPECT_EQ(built, "main/101");
  // With ObjectModel off the URL is built from a number, so the text "abc" is refused; the same id
  // is accepted once the switch is on.
  ASSERT_EQ(id_elem->SetValue(StrValue("abc")), 0);
  EXPECT_EQ(record->GetPrimaryObjectUrl(&url), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid id value");
  ObjectModel = true;
  ASSERT_EQ(record->GetPrimaryObjectUrl(&url), 0);
  EXPECT_EQ(built, "main/Thing/abc");
  // Each of these would change the meaning of a URL it is put into: a slash adds a segment, ".."
  // climbs, "?" and "#" start a query or fragment, and an empty id leaves no name.
  for (const char* unsafe : {"a/b", "..", "x?y", "x#y", "a\\b", ""}) {
    SCOPED_TRACE(unsafe);
    ASSERT_EQ(id_elem->SetValue(StrValue(unsafe)), 0);
    EXPECT_EQ(record->GetPrimaryObjectUrl(&url), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid id value");
  }
  // The id is looked up by the name in the form element, so renaming it there makes the existing
  // record one without an id.
  id->name = Atom("key");
  EXPECT_EQ(record->GetPrimaryObjectUrl(&url), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No 'id' element defined");
}

TEST_F(DynamicTest, ImageUrls) {
  Ref<XmElem> plain = Make(form.Add(nullptr, 6, "rec"));
  BmUrl url;
  EXPECT_EQ(plain->GetImageUrl(&url), 3);  // no form root above
  Ref<XmForm> root = Ref<XmForm>::Adopt(XmForm::New());
  ASSERT_EQ(root->url.Parse("file:///forms/things.xmf", BmUrl::Empty()), 0);
  ASSERT_EQ(root->imageUrl.Parse("img/thing.png", root->url), 0);
  XmFormElem* rec = XmFormElem::New(6, root.get());
  rec->name = Atom("thing");
  ASSERT_EQ(root->AppendChild(rec), 0);
  Ref<XmElem> e = Make(rec);
  ASSERT_EQ(e->GetImageUrl(&url), 0);
  EXPECT_EQ(Text(url.ToText()), "file:///forms/img/thing.png");
  // An expression takes precedence over the fixed imageUrl, which is still set. Its result
  // "pic.gif" is again resolved against the form's URL.
  root->imageUrlExpr = TestForm::Compile("'pic' + '.gif'");
  ASSERT_EQ(e->GetImageUrl(&url), 0);
  EXPECT_EQ(Text(url.ToText()), "file:///forms/pic.gif");
}

TEST_F(DynamicTest, AccessRule) {
  XmFormElem* rec = form.Add(nullptr, 6, "rec");
  Ref<XmElem> record = Make(rec);
  Ref<XmElem> user = Make(form.Add(nullptr, 6, "user"));
  EXPECT_EQ(EvalElemAccessRule(record.get(), user.get(), true), 0);  // no rule
  XmFormElem* rule = form.Add(rec, 7, "OnCheckReadAccess");
  rule->expr = TestForm::Compile(
      "note('rule ' + accessType); if (accessType == 'write') throw 'read only';");
  // Without a user the rule is not run at all, which the empty event list proves, and access is
  // granted.
  EXPECT_EQ(EvalElemAccessRule(record.get(), nullptr, true), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(EvalElemAccessRule(record.get(), user.get(), false), 0);
  // The last argument selects "write" for accessType. The script notes the call and then throws,
  // and the throw becomes a failing status.
  EXPECT_NE(EvalElemAccessRule(record.get(), user.get(), true), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"rule read", "rule write"}));
  EXPECT_EQ(user->RefCount(), 1);  // the rule's variable let it go
  // An element with the rule's name but not of type 7 is an error with status 3, and is not
  // treated as a missing rule.
  rule->type = 1;
  EXPECT_EQ(EvalElemAccessRule(record.get(), user.get(), false), 3);
}

TEST_F(DynamicTest, MaskDeniedRecord) {
  XmFormElem* rec = form.Add(nullptr, 6, "rec");
  form.Add(rec, 1, "id");
  form.Add(rec, 0, "name");
  form.Add(rec, 0, "secret");
  form.Add(rec, 0, "title")->allAccess = true;
  Ref<XmElem> record = Make(rec);
  const char* values[] = {"7", "Smith", "hidden", "Dr"};
  for (uint64_t i = 0; i < 4; ++i)
    ASSERT_EQ(record->Children.data[i]->SetValue(StrValue(values[i])), 0);
  MaskDeniedRecord(record.get());
  // The id and the field marked allAccess keep their values, name becomes "xxxx" and other text is
  // emptied. The mask has four letters although "Smith" has five, so it does not give the length
  // away.
  const char* expected[] = {"7", "xxxx", "", "Dr"};
  for (uint64_t i = 0; i < 4; ++i) {
    BmStr text;
    record->Children.data[i]->GetValueText(&text);
    EXPECT_EQ(Text(text), expected[i]);
  }
}

}  // namespace
