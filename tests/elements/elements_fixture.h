// Form elements built by hand, a fake document and a script probe for the
// element tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "elements/elem_factory.h"
#include "elements/element_settings.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_elem.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "support/test_basics.h"
#include "support/variant_values.h"

inline std::string Text(const BmStr& s) { return TextOf(s); }

// A form tree built in code: the root owns every element it adds.
class TestForm {
 public:
  explicit TestForm(int32_t root_type = 9) : root_(XmFormElem::New(root_type, nullptr)) {}
  ~TestForm() { root_->Release(); }
  TestForm(const TestForm&) = delete;
  TestForm& operator=(const TestForm&) = delete;

  XmFormElem* root() const { return root_; }

  // A new child of parent (the root when null) with the type and name.
  XmFormElem* Add(XmFormElem* parent, int32_t type, const char* name) {
    if (parent == nullptr) parent = root_;
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = Atom(name);
    EXPECT_EQ(parent->AppendChild(f), 0);
    return f;
  }
  XmFormElem* AddMultiple(XmFormElem* parent, int32_t type, const char* name) {
    XmFormElem* f = Add(parent, type, name);
    f->multiplicity = 2;
    return f;
  }
  static FormExprRef Compile(const char* text, JsSourcePos position = JsSourcePos()) {
    FormExprRef expr;
    EXPECT_EQ(CompileFormExpr(BmStr::FromText(text), position, &expr), 0) << text;
    return expr;
  }
  // A restriction child of f: condition and the message when it fails.
  void AddRestriction(XmFormElem* f, const char* condition, const char* title) {
    XmFormElem* r = Add(f, 8, "");
    r->expr = Compile(condition);
    r->title = BmStr::FromText(title);
  }

 private:
  XmFormElem* root_;
};

// A document over a form root: it counts the refreshes and change callbacks
// into one event list shared with the script probe.
class FakeDoc : public XmDocFace {
 public:
  static inline std::vector<std::string>* events = nullptr;
  bool auto_update = true;

  explicit FakeDoc(XmFormElem* form_root) : XmDocFace(form_root) {
    OnChange = [](XmDocFace*) { Note("change"); };
  }
  bool FormAutoUpdate() override { return auto_update; }
  int UpdateElemExprValues(XmElem* skip, XmElem* start) override {
    Note("update skip=" + (skip == nullptr ? std::string("none") : Text(skip->Name())) +
         " start=" + Text(start->Name()));
    return 0;
  }
  // Large fields stored through the document, by id.
  struct StoredField {
    std::string path;
    uint64_t replaced = 0;
    std::string bytes;
    std::string content_type;
  };
  std::map<uint64_t, StoredField> stored;
  std::vector<uint64_t> deleted;
  uint64_t next_id = 100;
  int fail_store = 0;

  int StoreLargeField(XmStorageProviderFace*, const BmStr& path, uint64_t current_id, TFile* stream,
                      const BmStr& content_type, uint64_t* new_id) override {
    if (fail_store != 0) return RaiseError("store refused");
    BmStr bytes;
    if (int status = stream->ReadAllToStr(&bytes, false)) return status;
    *new_id = next_id++;
    stored[*new_id] = {Text(path), current_id, Text(bytes), Text(content_type)};
    return 0;
  }
  int DeleteLargeField(XmStorageProviderFace*, uint64_t id) override {
    deleted.push_back(id);
    return 0;
  }
  static void Note(const std::string& event) {
    if (events != nullptr) events->push_back(event);
  }
};

// The global scope object of the tests: note(text) adds an event, and
// setTarget(value) assigns the element that a test names as the target.
class ScriptProbe : public BmObject {
 public:
  static inline XmElem* target = nullptr;
  // Answered for the name "theArray" (the foreign array of the tests).
  static inline BmObject* array = nullptr;

  int GetOwnProperty(uint64_t atom, BmVariant* out) override { return GetProperty(atom, out); }
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom == Atom("theArray") && array != nullptr) {
      array->AddRef();
      out->SetObject(array);
      return 0;
    }
    return 15;
  }

  BmStr GetClassName() const override { return BmStr::FromText("ScriptProbe"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& pos,
                 BmVariant* result) override {
    if (atom == Atom("note") && args->count == 1) {
      FakeDoc::Note(Text(args->data[0]->ToStr()));
      return 0;
    }
    if (atom == Atom("setTarget") && args->count == 1 && target != nullptr) {
      return target->SetValue(*args->data[0]);
    }
    return BmObject::CallMethod(atom, args, env, pos, result);
  }
};

// Script environments, the probe and an event list for every test.
class ElementsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    FakeDoc::events = &events;
    auto* probe = new ScriptProbe();
    ASSERT_EQ(AppendGlobalScopeObject(probe), 0);
    probe->Release();
  }
  void TearDown() override {
    ClearGlobalScopeObjects();
    FakeDoc::events = nullptr;
    ScriptProbe::target = nullptr;
    ScriptProbe::array = nullptr;
    IgnoreReadOnlyErrors = false;
  }

  std::vector<std::string> events;
};

// A new element of the form element, owned by the test.
inline Ref<XmElem> Make(XmFormElem* f, XmElem* parent = nullptr, uint8_t modified = 1) {
  return Ref<XmElem>::Adopt(Instantiate(f, parent, modified));
}
