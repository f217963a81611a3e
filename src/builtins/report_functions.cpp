#include "builtins/report_functions.h"

#include <string>

#include "base/bm_block.h"
#include "builtins/print_form_hooks.h"
#include "builtins/script_values.h"

namespace {

using PrintFormWriter = int (*)(const char* text, uint64_t n, BmBlock* out);

// The writer's bytes as the result; its status (the parse's error raised
// there) with no result when the form does not parse.
int AnswerWrittenForm(JsArgList* args, PrintFormWriter writer, BmVariant* result) {
  if (args->count < 1) return 16;
  if (writer == nullptr) return 3;
  const BmStr form = (*args)[0]->ToStr();
  BmBlock block;
  if (int status = writer(form.Text(), form.length, &block)) return status;
  BmStr text;
  block.DetachStr(&text);
  SetStrResult(result, std::move(text));
  return 0;
}

}  // namespace

TARVO_BUILTIN(BuildFullReportFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr body = (*args)[0]->ToStr();
  std::string text =
      "<QARSO-PRINT LANDSCAPE=\"1\">\r\n"
      "<FORMAT FONT-NAME=\"Arial\" FONT-SIZE=\"8\" SPACE-BEFORE=\"2\" SPACE-AFTER=\"2\">\r\n";
  text.append(body.Text(), body.length);
  text.append("</FORMAT>\r\n</QARSO-PRINT>\r\n");
  BmStr report;
  if (report.AssignBytes(text.data(), text.size()) != 0) return 5;
  SetStrResult(result, std::move(report));
  return 0;
}

TARVO_BUILTIN(ReportToRtfFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerWrittenForm(args, GetPrintFormHooks().write_print_form_rtf, result);
}

TARVO_BUILTIN(ReportToHtmlFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerWrittenForm(args, GetPrintFormHooks().write_print_form_html, result);
}
