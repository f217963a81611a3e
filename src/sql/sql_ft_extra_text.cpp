// The full-text extra text of a document: lines that the form's full-text
// expressions make of an element tree, stored beside the row for the
// server's full-text index. The expressions are form code; their failures
// never stop a save.
#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "sql/sql_object_rows.h"

namespace {

constexpr uint64_t kMaxFtNameBytes = 32;
constexpr uint64_t kMaxFtValueBytes = 64;

// The expression's text in a fresh document scope chain of element.
int RunFtExpr(const FormExpr& code, XmElem* element, BmStr* out) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) status = code.RunToStr(&env, out);
  env.Free();
  return status;
}

void WriteLine(BmBlock* stream, const BmStr& text) {
  uint64_t written = 0;
  if (int status = stream->Write(text.Text(), text.length, &written)) stream->status = status;
  stream->WriteCrLf();
}

BmStr WithoutLineBreaks(const BmStr& text) { return text.Replace("\r", "").Replace("\n", ""); }

}  // namespace

int WriteFtExtraText(XmElem* element, BmBlock* stream) {
  const XmFormElem* form = element->FormElem;
  if (form->ftForeignDispName) {
    BmStr name;
    if (element->GetForeignDispName(&name) == 0 && !name.IsEmpty()) WriteLine(stream, name);
  }
  if (form->ftExpr) {
    BmStr text;
    int status = RunFtExpr(*form->ftExpr.get(), element, &text);
    if (status == 0) {
      WriteLine(stream, text);
    } else {
      BmErrorInfo* error = CurrentErrorFor(status);
      BmStr detail = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
      WriteLogLine("", StrConcatText("FT-EXPR ERROR: ", detail).Text(), 255);
    }
  }
  if (form->ftNameExpr && form->ftValueExpr) {
    BmStr name;
    BmStr value;
    if (RunFtExpr(*form->ftNameExpr.get(), element, &name) == 0 && name.length <= kMaxFtNameBytes &&
        RunFtExpr(*form->ftValueExpr.get(), element, &value) == 0 &&
        value.length <= kMaxFtValueBytes) {
      BmStr line = StrConcatText("%", name.ToLower());
      line = StrConcat(StrConcat(line, BmStr::FromText("=")), WithoutLineBreaks(value.ToLower()));
      WriteLine(stream, line);
    }
  }
  if (!form->temp) {
    for (XmElem* child : element->Children) (void)WriteFtExtraText(child, stream);
  }
  return 0;
}
