// Which large fields a request and a save may use, over every answer a
// provider gives about a field's owner: its own is used, another's never,
// one without a record only where the stored document names it (and is
// then claimed), a missing one to a saved copy that may precede its field,
// and a provider that records no owners keeps the stored document's rule.
#include <map>
#include <set>
#include <string>

#include "base/t_read_buf_file.h"
#include "documents/large_field_binding.h"
#include "documents/xm_storage_provider.h"
#include "documents_fixture.h"
#include "elements/xm_string.h"

namespace {

constexpr uint64_t kNamed = 0x11;    // the stored document names it
constexpr uint64_t kUnnamed = 0x22;  // it does not

class OwnerProvider : public XmStorageProvider {
 public:
  LargeFieldOwner owner = LargeFieldOwner::kNotKept;
  bool stored_field_exists = true;  // what a load of the field answers
  BmUrl form_url;
  std::set<uint64_t> claimed;

  int GetLargeFieldOwner(const BmUrl&, uint64_t, LargeFieldOwner* out) override {
    *out = claimed.empty() ? owner : LargeFieldOwner::kThisDoc;
    return 0;
  }
  int ClaimLargeField(const BmUrl&, uint64_t id) override {
    if (owner == LargeFieldOwner::kUnrecorded) claimed.insert(id);
    return 0;
  }
  int LoadDoc(XmDoc* doc, const DocLoadOptions& options) override {
    const std::string xml = "<memo><body EXT-OBJECT-ID=\"0x0000000000000011\" SIZE=\"3\"/></memo>";
    TReadBufFile file(xml.data(), xml.size());
    DocLoadOptions copy = options;
    copy.FormUrl = form_url;
    return doc->ReadXmlStream(&file, copy);
  }
  int LoadLargeField(const BmUrl&, uint64_t, const BmStr&, uint64_t, BmBlock*) override {
    return stored_field_exists ? 0 : 4;
  }
};

class LargeFieldBindingTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    WriteForm("memo.xmd",
              R"(<QARSO-FORM><memo><body TYPE="string" LARGE="1" EXT-DATA="1"/></memo>)"
              R"(</QARSO-FORM>)");
    provider_.form_url = Form("memo.xmd")->url;
  }
  // A document of the memo form at kDoc whose body names id.
  DocRef Naming(uint64_t id) {
    XmDoc* raw = nullptr;
    EXPECT_EQ(CreateNewDoc(Form("memo.xmd"), &raw, false, Url(kDoc)), 0) << LastError();
    auto* body = static_cast<XmString*>(raw->TopElem()->FindChildByName(Atom("body")));
    body->LargeFieldId = id;
    body->ValueSize = 3;
    return DocRef::Adopt(raw);
  }

  static constexpr char kDoc[] = "x-db-obj://data/memo/0x0000000000000001.xml";
  OwnerProvider provider_;
};

TEST_F(LargeFieldBindingTest, OwnerAnswersDecideUsesAndSaves) {
  using O = LargeFieldOwner;
  constexpr int kNo = 4;
  // For the named and the unnamed id: load, put, delete, a save of a client
  // copy (missing ids refused unless named) and any other save.
  struct Case {
    O owner;
    bool field_exists;
    int named[5];
    int unnamed[5];
  } cases[] = {
      {O::kThisDoc, true, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {O::kOtherDoc, true, {kNo, kNo, kNo, kNo, kNo}, {kNo, kNo, kNo, kNo, kNo}},
      {O::kUnrecorded, true, {0, 0, 0, 0, 0}, {kNo, kNo, kNo, kNo, kNo}},
      {O::kMissing, false, {0, 0, 0, 0, 0}, {kNo, kNo, kNo, kNo, 0}},
      {O::kNotKept, true, {0, 0, 0, 0, 0}, {kNo, kNo, kNo, 0, 0}},
      {O::kNotKept, false, {0, 0, 0, 0, 0}, {kNo, 0, kNo, 0, 0}},  // a free id
  };
  const BmUrl doc_url = Url(kDoc);
  for (const Case& c : cases) {
    for (const uint64_t id : {kNamed, kUnnamed}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.owner)) + " exists " +
                   std::to_string(c.field_exists) + " id " + std::to_string(id));
      const int* expected = id == kNamed ? c.named : c.unnamed;
      const LargeFieldUse uses[] = {LargeFieldUse::kLoad, LargeFieldUse::kPut,
                                    LargeFieldUse::kDelete};
      for (int u = 0; u < 3; ++u) {
        provider_.owner = c.owner;
        provider_.stored_field_exists = c.field_exists;
        provider_.claimed.clear();
        EXPECT_EQ(CheckLargeFieldBinding(doc_url, &provider_, id, uses[u]), expected[u]) << u;
        // A field without a record is claimed once the stored document names it.
        EXPECT_EQ(provider_.claimed.size(), c.owner == O::kUnrecorded && expected[u] == 0 ? 1u : 0u);
      }
      for (const bool missing_allowed : {false, true}) {
        provider_.claimed.clear();
        DocRef doc = Naming(id);
        uint64_t refused = 0;
        EXPECT_EQ(CheckDocOwnsLargeFields(doc.get(), &provider_, missing_allowed, &refused),
                  expected[missing_allowed ? 4 : 3])
            << missing_allowed;
        EXPECT_EQ(refused, expected[missing_allowed ? 4 : 3] == 0 ? 0 : id);
      }
    }
  }
  // A new field may always be asked for; id 0 is no field to load or delete.
  provider_.owner = O::kOtherDoc;
  EXPECT_EQ(CheckLargeFieldBinding(doc_url, &provider_, 0, LargeFieldUse::kPut), 0);
  EXPECT_EQ(CheckLargeFieldBinding(doc_url, &provider_, 0, LargeFieldUse::kLoad), 4);
  EXPECT_EQ(CheckLargeFieldBinding(doc_url, &provider_, 0, LargeFieldUse::kDelete), 4);
}

}  // namespace
