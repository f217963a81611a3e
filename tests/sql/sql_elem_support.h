// Record forms built in code, and a stand-in for the element XML that the
// storage reaches through its hook table (the element XML of the document
// layer is not built yet): simple elements as <name>text</name>, records
// as their children, in the process code page.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_elem_xml.h"
#include "util/xm_tag_reader.h"

// A record form "rec" whose children the test adds; the form owns them.
class RecordForm {
 public:
  RecordForm() : top_(XmFormElem::New(6, nullptr)) {
    top_->name = MemberNameTable().InternText("rec");
  }
  ~RecordForm() { top_->Release(); }
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  XmFormElem* top() const { return top_; }
  XmFormElem* Add(int32_t type, const char* name, XmFormElem* parent = nullptr,
                  bool multiple = false) {
    if (parent == nullptr) parent = top_;
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = MemberNameTable().InternText(name);
    if (multiple) f->multiplicity = 2;
    EXPECT_EQ(parent->AppendChild(f), 0);
    return f;
  }
  // A new record element of the form, with one instance of each single
  // child.
  Ref<XmElem> NewRecord() const { return Ref<XmElem>::Adopt(Instantiate(top_, nullptr, 0)); }

 private:
  XmFormElem* top_;
};

inline FormExprRef CompileExpr(const char* text) {
  FormExprRef expr;
  EXPECT_EQ(CompileFormExpr(BmStr::FromText(text), JsSourcePos(), &expr), 0) << text;
  return expr;
}

// The element XML stand-in, installed for the life of the object.
class FakeElemXml {
 public:
  FakeElemXml() { GetSqlElemXmlHooks() = {&Write, &ReadText, &Read}; }
  ~FakeElemXml() { GetSqlElemXmlHooks() = {}; }

 private:
  static int Write(XmElem* element, BmBlock* block) {
    std::string name = element->Name().Text();
    block->WriteCStr(("<" + name + ">").c_str());
    if (element->FormElem->type == 6) {
      for (XmElem* child : element->Children) {
        if (int status = Write(child, block)) return status;
      }
    } else {
      BmStr text;
      element->GetValueText(&text);
      block->WriteCStr(text.Text());
    }
    block->WriteCStr(("</" + name + ">").c_str());
    return block->status;
  }
  static int ReadText(XmElem* element, const BmStr& text) {
    auto* reader = new XmTagReader();
    int status = reader->LoadBytes(text.Text(), text.length, BmUrl());
    if (status == 0) status = reader->NextTag();
    if (status == 0 && strcmp(reader->TagName, element->Name().Text()) != 0) status = 13;
    if (status == 0) status = Read(element, reader);
    reader->Release();
    return status;
  }
  // Moves to the next tag; the end of the text leaves no tag current.
  static int Next(XmTagReader* reader) {
    int status = reader->NextToken();
    if (status == 0) status = reader->NextTag();
    if (status == 7) {
      reader->TagName = BmStr::kEmptyText;
      return 0;
    }
    return status;
  }
  static int Read(XmElem* element, XmTagReader* reader) {
    std::string end = std::string("/") + reader->TagName;
    if (!reader->HasContent) return Next(reader);
    if (element->FormElem->type != 6) {
      reader->ReportText = true;
      BmStr text;
      int status = reader->CollectTextUntilTag(end.c_str(), &text);
      reader->ReportText = false;
      if (status != 0) return status;
      if (int set = element->SetValueFromText(text)) return set;
      return Next(reader);
    }
    int status = Next(reader);
    while (status == 0 && reader->IsTag() && reader->TagName[0] != '/') {
      XmFormElem* form = element->FormElem->ChildByName(reader->TagName);
      if (form == nullptr) return 13;
      XmElem* child = form->IsMultiple() ? nullptr : element->FindChildByName(form->name);
      if (child == nullptr) {
        child = Instantiate(form, element, 0);
        if (element->AppendChild(child) != 0) return 5;
      }
      status = Read(child, reader);
    }
    if (status != 0) return status;
    if (end != reader->TagName) return 13;
    return Next(reader);
  }
};
