// Form elements in tests: tags read by the real XmTagReader, elements built
// by hand, the switches of the form reader reset for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "forms/form_settings.h"
#include "support/test_basics.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_global_object.h"
#include "util/ui_language_hooks.h"
#include "util/xm_tag_reader.h"

using ElemRef = Ref<XmFormElem>;
using FormRef = Ref<XmForm>;

// Positions the reader on the first tag of xml.
inline void ReadTag(XmTagReader* reader, const std::string& xml) {
  BmUrl url;
  ASSERT_EQ(url.Parse("file:///forms/test.xmd", BmUrl::Empty()), 0);
  ASSERT_EQ(reader->LoadBytes(xml.data(), xml.size(), url), 0);
  ASSERT_EQ(reader->NextTag(), 0);
}

// A new child of parent (appended) with that name and type.
inline XmFormElem* AddChild(XmFormElem* parent, const char* name, int32_t type) {
  XmFormElem* child = XmFormElem::New(type, parent);
  child->name = Atom(name);
  EXPECT_EQ(parent->AppendChild(child), 0);
  return child;
}

class FormsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  void SetUp() override {
    ShowDebugMsg = false;
    ExportIgnoreExistReqDefault = false;
    DefaultStorageType = 2;
    ObjectModel = false;
    saved_hooks_ = GetUiLanguageHooks();
  }
  void TearDown() override {
    GetUiLanguageHooks() = saved_hooks_;
    ObjectModel = false;
  }

  // Reads the tag's common and type attributes onto a new element named
  // by tag under parent (not appended), the way the tag reader does.
  int ParseElem(const std::string& xml, XmFormElem* parent, int32_t type, ElemRef* out,
                XmForm* form = nullptr) {
    XmTagReader reader;
    ReadTag(&reader, xml);
    ElemRef elem = ElemRef::Adopt(XmFormElem::New(type, parent));
    BmStr tag_name;
    reader.GetLocalName(&tag_name);
    elem->name = MemberNameTable().Intern(tag_name);
    XmForm* own_form = form != nullptr ? form : elem->GetForm();
    int status = elem->ParseElemTag(&reader, own_form);
    if (status == 0 && type == kFormElemString) status = elem->ParseStringAttrs(&reader);
    if (status == 0 && (type == kFormElemInteger || type == kFormElemReal)) {
      status = elem->ParseNumberAttrs(&reader);
    }
    if (status == 0) status = elem->ParseSimpleTypeAttrs(&reader);
    *out = elem;
    return status;
  }

 private:
  UiLanguageHooks saved_hooks_;
};
