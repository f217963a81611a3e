// Elements made from a form read by the form reader: the attributes of a
// real form file reach the values, the restrictions and the actions.
#include <gtest/gtest.h>

#include "elements/xm_integer.h"
#include "elements/xm_real.h"
#include "elements_fixture.h"
#include "forms/xm_form.h"
#include "util/bm_url.h"

namespace {

// Loads an invoice form from XML text and checks that its attributes govern the elements made from
// it. SetUp reads the form, instantiates its top element inside a fake document and clears the
// event list. The tests then set values and look at the status, the stored value and the events
// that follow.
const char* kInvoiceForm = R"(<QARSO-FORM>
  <invoice>
    <number TYPE="integer" POSITIVE="1"/>
    <items>
      <item MULTIPLE="1">
        <id TYPE="integer" AUTO-ID="1"/>
        <price TYPE="real" PRECISION="2" NOT-NEG="1"/>
      </item>
    </items>
    <qty TYPE="integer" NOT-NULL="1" DEFAULT="1" UPDATE-ACTION="note('qty ' + qty);">
      <limit TYPE="restriction" EXPR="Value &lt; 100" TITLE="Too many"/>
    </qty>
    <status TYPE="string" MAX-LEN="4"/>
  </invoice>
</QARSO-FORM>)";

class LoadedFormTest : public ElementsTest {
 protected:
  void SetUp() override {
    ElementsTest::SetUp();
    form = Ref<XmForm>::Adopt(XmForm::New());
    ASSERT_EQ(form->LoadText(BmStr::FromText(kInvoiceForm), BmUrl()), 0)
        << GetLastRaisedMessageForTest();
    doc = Ref<FakeDoc>::Adopt(new FakeDoc(form.get()));
    ASSERT_EQ(doc->AppendChild(Instantiate(form->topElem, doc.get(), 0)), 0);
    invoice = doc->TopElem();
    // Drops what building the document may have noted, so that the tests see only the events of
    // their own changes.
    events.clear();
  }
  XmElem* Child(XmElem* e, const char* name) { return e->FindChildByName(Atom(name)); }

  Ref<XmForm> form;
  Ref<FakeDoc> doc;
  XmElem* invoice = nullptr;
};

// Broken rules such as POSITIVE or the restriction answer 8 and leave the value alone. Two rules
// adjust the input instead: null on the NOT-NULL field gives its default 1, and "pending" is cut
// to the four characters of MAX-LEN.
TEST_F(LoadedFormTest, AttributesReachTheValues) {
  ASSERT_EQ(invoice->Children.count, 4u);  // the MULTIPLE item starts empty
  EXPECT_EQ(invoice->Modified, 0);
  EXPECT_EQ(Child(invoice, "number")->SetValue(IntValue(0)), 8);
  XmElem* qty = Child(invoice, "qty");
  EXPECT_EQ(static_cast<XmInteger*>(qty)->Value, 1);
  EXPECT_EQ(qty->SetValue(IntValue(200)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Too many");
  ASSERT_EQ(qty->SetValue(NullValue()), 0);
  EXPECT_EQ(static_cast<XmInteger*>(qty)->Value, 1);
  XmElem* status = Child(invoice, "status");
  ASSERT_EQ(status->SetValue(StrValue("pending")), 0);
  BmStr text;
  status->GetValueText(&text);
  EXPECT_EQ(Text(text), "pend");
}

TEST_F(LoadedFormTest, ItemsNumberThemselvesAndRealsKeepTheirRules) {
  XmElem* items = Child(invoice, "items");
  XmFormElem* item_form = items->FormElem->ChildByName("item");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(items->AppendChild(Instantiate(item_form, items, 1)), 0);
  // AUTO-ID numbers the records in the order they were appended: 1, 2, 3.
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<XmInteger*>(items->Children.data[i]->Children.data[0])->Value, i + 1);
  }
  XmElem* price = items->Children.data[0]->Children.data[1];
  EXPECT_EQ(price->SetValue(RealValue(-1)), 8);
  // A decimal comma is accepted, and the text comes back with a point and without the trailing
  // zero.
  ASSERT_EQ(price->SetValue(StrValue("3,10")), 0);
  BmStr text;
  ASSERT_EQ(price->GetValueStr(&text), 0);
  EXPECT_EQ(Text(text), "3.1");
}

TEST_F(LoadedFormTest, UpdateActionRunsInTheParentsChain) {
  XmElem* qty = Child(invoice, "qty");
  ASSERT_EQ(qty->SetValue(IntValue(5)), 0);
  // The action names qty through its record, whose script face answers it.
  EXPECT_EQ(static_cast<XmInteger*>(qty)->Value, 5);
  // The order is part of the check: the document refreshes its expressions, then reports the
  // change, and the update action runs last and already sees 5.
  EXPECT_EQ(events,
            (std::vector<std::string>{"update skip=qty start=invoice", "change", "qty 5"}));
}

}  // namespace
