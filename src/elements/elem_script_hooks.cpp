#include "elements/elem_script_hooks.h"

#include "base/bm_block.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/xml_writer.h"

ElemScriptHooks& GetElemScriptHooks() {
  static ElemScriptHooks hooks;
  return hooks;
}

int RunMethodCodeInDocScope(XmElem* element, XmFormElem* method, VariantArray* args,
                            JsEnvironment* /*env*/, BmVariant* result) {
  if (!method->expr) {
    result->SetUndefined();
    return 0;
  }
  JsEnvironment scope;
  int status = MakeDocScopeChain(&scope, element);
  for (uint64_t i = 0; status == 0 && i < method->methodParams.Count(); ++i) {
    BmVariant value;
    if (args != nullptr && i < args->count) value = *args->data[i];
    status = scope.AddVariable(method->methodParams[i]->name, value, 0);
  }
  if (status == 0) status = method->expr->Run(&scope, result);
  scope.Free();
  return status;
}

BmStr ValueToXQueryLiteral(const BmVariant& value, int32_t target_type) {
  if (auto hook = GetElemScriptHooks().value_to_xquery_literal) return hook(value, target_type);
  switch (value.kind) {
    case kKindUndefined:
    case kKindNull:
      return BmStr::FromText("null()");
    case kKindBool:
      return BmStr::FromText(value.boolean ? "true()" : "false()");
    case kKindInteger:
    case kKindReal:
      return value.ToStr();
    case kKindDate:
      return StrConcat(StrConcatText("xs:dateTime(\"", FormatXmlDateTime(value.date, 2, 2)),
                       BmStr::FromText("\")"));
    default:
      break;
  }
  const BmStr text = value.ToStr();
  BmBlock block;
  uint64_t written = 0;
  (void)block.Write("'", 1, &written);  // the block keeps its status
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    (void)block.Write(&c, 1, &written);
    if (c == '\'') (void)block.Write(&c, 1, &written);
  }
  (void)block.Write("'", 1, &written);
  BmStr out;
  block.DetachStr(&out);
  return out;
}
