// A note form (a string, an integer, an array and a free-form record), a
// document over it and the form members registered: the fixture of the
// tests of shared form definitions and of element output.
#pragma once

#include <string>

#include "base/bm_block.h"
#include "xm_elem_script_support.h"

inline const char* kNoteForm =
    R"(<QARSO-FORM><note><title TYPE="string" x-hint="plain"/><age TYPE="integer"/>)"
    R"(<items><item MULTIPLE="1"><v TYPE="string"/></item></items>)"
    R"(<free DYN-CHILDREN="1"/></note></QARSO-FORM>)";

class NoteFormTest : public XmElemScriptTest {
 protected:
  static void SetUpTestSuite() {
    XmElemScriptTest::SetUpTestSuite();
    RegisterXmFormElemMembers();
    RegisterXmFormMembers();
  }
  void SetUp() override {
    XmElemScriptTest::SetUp();
    doc.Reset();  // a test document does not hold its form
    form = LoadForm(kNoteForm);
    doc = NewDoc(form.get());
    note = doc->TopElem();
  }
  std::string FormXml() {
    BmBlock block;
    form->WriteFormXml(&block, false);
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }

  XmElem* note = nullptr;
};
