// QueryCatalogByKeys over HTTP, with the query engine (not built yet)
// replaced by a fake that records the query and answers fixed records.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "app/app_query_hooks.h"
#include "app/xm_doc_def_object.h"
#include "desktop_fixture.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "support/variant_values.h"

namespace desktoptest {
namespace {

// The hook is a plain function pointer without a context argument, so the recorded query and the
// prepared answer are static and outlive a test; SetUp has to renew both.
struct FakeQueryEngine {
  static inline std::mutex lock;
  static inline std::string query;
  static inline JsArray* records = nullptr;
  static int Exec(const BmStr& text, const XqQueryOptions&, BmVariant* out) {
    std::lock_guard<std::mutex> guard(lock);
    // Recorded before the answer is filled in, so the text is there for the test once Post has
    // returned.
    query = TextOf(text);
    records->AddRef();  // the caller's reference
    out->SetObject(records);
    return 0;
  }
};

// Builds a form with one record element, "item", by hand and makes two instances of it, which the
// fake engine returns for every query.
class DesktopCatalogQueryTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A function-local static is initialised once in the process, so the members are registered a
    // single time however many tests run.
    static const bool members = [] {
      RegisterXmElemMembers();
      RegisterXmDocDefObjectMembers();
      return true;
    }();
    (void)members;
    form_ = XmForm::New();
    // This address is what the first record of the reply names as its QARSO-FORM.
    ASSERT_EQ(form_->url.Parse("file:///forms/cat.xmd", BmUrl::Empty()), 0);
    item_ = XmFormElem::New(kFormElemRecord, form_);
    item_->name = AtomOf("item");
    ASSERT_EQ(form_->children.Append(item_), 0);
    FakeQueryEngine::records = JsArray::New();
    for (int i = 0; i < 2; ++i) {
      // Adopt releases the creating reference at the end of each round; what stays is the value
      // appended to the array.
      Ref<XmElem> elem = Ref<XmElem>::Adopt(Instantiate(item_, nullptr, 0));
      ASSERT_EQ(FakeQueryEngine::records->AppendCopy(ObjectValue(elem.get())), 0);
    }
    FakeQueryEngine::query.clear();
    saved_ = GetAppQueryHooks();
    // Stands in for the XQuery engine (src/xquery), which sets the real hook in the program.
    GetAppQueryHooks().exec_xquery = &FakeQueryEngine::Exec;
  }
  void TearDown() override {
    // The base class goes first because it stops the server: after that no request can reach the
    // hook or the records that are taken away below.
    DesktopTest::TearDown();
    GetAppQueryHooks() = saved_;
    FakeQueryEngine::records->Release();
    form_->Release();
  }

  XmForm* form_ = nullptr;
  XmFormElem* item_ = nullptr;
  AppQueryHooks saved_;
};

TEST_F(DesktopCatalogQueryTest, KeysBecomeTheQueryAndRecordsTheAnswer) {
  // One key literal per payload line: 'a' and 12 become the list ('a', 12 ) in the query checked
  // at the end.
  Reply reply = Post("Action: QueryCatalogByKeys\nCatalog: cat\nKeyName: code", "'a'\r\n12\r\n");
  EXPECT_TRUE(Has(reply.head, "text/xml")) << reply.head;
  // Records follow one per line. The first names its form and element, while the second refers
  // back to the previous record with QARSO-PREV-FORM-ELEM and repeats neither.
  EXPECT_EQ(reply.body,
            "Result: ok\r\n\r\n"
            "<item QARSO-FORM=\"file:///forms/cat.xmd\" QARSO-FORM-ELEM=\"item\"></item>\r\n"
            "<item QARSO-PREV-FORM-ELEM=\"1\"></item>\r\n")
      << reply.head;
  EXPECT_TRUE(Has(FakeQueryEngine::query, "$elem_qc/code, ('a', 12 )")) << FakeQueryEngine::query;
}

TEST_F(DesktopCatalogQueryTest, KeysMustBeLiterals) {
  // A sum is a valid expression but not a literal, so it is refused instead of being put into the
  // query.
  Reply sum = Post("Action: QueryCatalogByKeys\nCatalog: cat\nKeyName: code", "1+1\r\n");
  EXPECT_TRUE(Has(sum.head, "HTTP/1.1 500")) << sum.head;
  EXPECT_FALSE(Has(sum.body, "Result"));
  Reply open = Post("Action: QueryCatalogByKeys\nCatalog: cat\nKeyName: code", "'a\r\n");
  EXPECT_TRUE(Has(open.head, "XQuery syntax error")) << open.head;
  // SetUp cleared the text, so an empty one proves that neither refused request got as far as the
  // engine.
  EXPECT_TRUE(FakeQueryEngine::query.empty());
  // No key lines: an empty key list.
  Reply none = Post("Action: QueryCatalogByKeys\nCatalog: cat\nKeyName: code");
  EXPECT_TRUE(Has(none.body, "Result: ok")) << none.head;
  EXPECT_TRUE(Has(FakeQueryEngine::query, "code, ( ) )")) << FakeQueryEngine::query;
}

}  // namespace
}  // namespace desktoptest
