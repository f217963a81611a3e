// Queries over a block-file catalog of the test's own form and over free
// XML trees: the catalog and the trees are variables of the test's context,
// and a FLWOR's where and order keys can be marked as the catalog binding
// marks them, so they read records through record steps.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/ref.h"
#include "elements/elem_dynamic.h"
#include "forms/xm_form_elem.h"
#include "util/xm_tag_reader.h"
#include "xdb/xdb_rows_fixture.h"
#include "xq_eval_support.h"
#include "xquery/xq_parser.h"

class XqCatalogTest : public XdbRowsTest {
 protected:
  // The catalog form's text.
  virtual const char* FormText() const = 0;

  void SetUp() override {
    XdbRowsTest::SetUp();
    storage_->Release();
    storage_ = nullptr;
    std::filesystem::remove(path_);
    dir_.WriteFile("catalog.xmd", FormText());
    BmUrl form_url;
    ASSERT_OK(form_url.Parse(("file://" + (dir_.path() / "catalog.xmd").string()).c_str(),
                             BmUrl::Empty()));
    ASSERT_OK(FetchFormByUrl(form_url, nullptr, &form_));
    storage_ = NewStorage(form_);
    ASSERT_OK(storage_->CreateNewFile());
  }
  void TearDown() override {
    context_.TruncateVariables(0);
    XdbRowsTest::TearDown();
  }

  // Binds $name to object (the variable takes one reference of its own).
  void Bind(const char* name, BmObject* object) {
    XqVariable* variable = nullptr;
    ASSERT_OK(context_.DeclareVariable(AtomOf(name), &variable));
    object->AddRef();
    variable->value.SetObject(object);
  }
  // A new instance of the MULTIPLE field name appended to record.
  static XmElem* AddInstance(XmElem* record, const char* name) {
    XmFormElem* form_elem = record->FormElem->ChildByAtom(AtomOf(name));
    XmElem* item = Instantiate(form_elem, record, 1);
    EXPECT_OK(record->AppendChild(item));
    return item;
  }
  // A free-form tree read from XML whose top tag is top (one reference).
  static XmElem* ReadFree(const std::string& xml, const char* top) {
    auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
    reader->ReportText = true;
    XmElem* root = NewDynamicElem(nullptr, AtomOf(top), kFormElemString);
    if (reader->LoadBytes(xml.data(), xml.size(), BmUrl::Empty()) != 0 ||
        reader->NextTag() != 0 || root->ReadDynamicXml(reader.get(), true, false) != 0) {
      root->Release();
      return nullptr;
    }
    return root;
  }

  // The text run in the test's context; with records, the where and order
  // keys read records as the catalog binding marks them.
  std::string Run(const char* text, bool records = false) {
    ClearThreadError();
    XqNodePtr root;
    if (int status = ParseXQuery(BmStr::FromText(text), &root)) return xqeval::Failure(status);
    if (records) {
      if (root->where != nullptr) root->where->MarkRecordPaths();
      for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
    }
    BmObject* result = nullptr;
    if (int status = context_.Evaluate(BmStr::FromText(text), root.get(), &result)) {
      return xqeval::Failure(status);
    }
    std::string out = Values(result, false);
    result->Release();
    return out;
  }
  // Values joined by ','. An element is its name, with '=' and its value
  // when it has one; plain gives only the value, and numbers, texts and
  // bools as standard XQuery writes them.
  static std::string Values(BmObject* sequence, bool plain) {
    std::string out;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (sequence->GetNext(position, &value, &next) == 0) {
      out += (out.empty() ? "" : ",") + ValueText(value, plain);
      ReleaseValueObject(value);
      value.SetUndefined();
      position = next;
    }
    return out;
  }
  static std::string ValueText(const BmVariant& value, bool plain) {
    if (IsXqElement(value)) {
      auto* element = static_cast<XmElem*>(value.object);
      BmStr text;
      element->GetValueText(&text);
      if (plain) return text.Text();
      return std::string(element->Name().Text()) + (text.length != 0 ? "=" : "") + text.Text();
    }
    if (!plain) return xqeval::ValueText(value);
    if (value.kind == kKindReal) {
      char buf[40];
      snprintf(buf, sizeof buf, "%.15g", value.real);
      return buf;
    }
    return value.ToStr().Text();
  }
  void Cases(const std::vector<std::pair<const char*, const char*>>& cases, bool records = false) {
    for (const auto& [text, result] : cases) {
      SCOPED_TRACE(text);
      EXPECT_EQ(Run(text, records), result);
    }
  }

  XqEvalContext context_;
};
