/*
 * Wraps print-form text into a whole form and converts forms to RTF or HTML. The conversions go
 * through writers looked up in a hook table at each call, and AnswerWrittenForm does their shared
 * work: it checks the call, runs the writer into a block and moves the bytes into the result.
 */
#include "builtins/report_functions.h"

#include <string>

#include "base/bm_block.h"
#include "builtins/print_form_hooks.h"
#include "builtins/script_values.h"
#include "builtins/url_data_functions.h"

namespace {

// The writer's bytes as the result; its status (the parse's error raised
// there) with no result when the form does not parse.
template <typename Write>
int AnswerWrittenForm(JsArgList* args, bool writer_set, Write write, BmVariant* result) {
  // A missing argument answers 16 even when the writer is missing as well; a hook that is not set
  // answers 3.
  if (args->count < 1) return 16;
  if (!writer_set) return 3;
  const BmStr form = (*args)[0]->ToStr();
  BmBlock block;
  if (int status = write(form, &block)) return status;
  BmStr text;
  block.DetachStr(&text);
  SetStrResult(result, std::move(text));
  return 0;
}

}  // namespace

TARVO_BUILTIN(BuildFullReportFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  // The body is inserted as it stands, so it must already be print-form markup.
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

// The form's pictures are read with the caller's rights.
TARVO_BUILTIN(ReportToRtfFunction) {
  (void)atom, (void)position;
  const auto writer = GetPrintFormHooks().write_print_form_rtf;
  // Carries the environment and the URL check to the writer. The lambda below holds it by
  // reference, which works because AnswerWrittenForm calls the lambda before it returns.
  PrintFormCaller caller;
  caller.env = env;
  caller.check_url = &CheckUrlReadAllowed;
  return AnswerWrittenForm(
      args, writer != nullptr,
      [&](const BmStr& form, BmBlock* out) {
        return writer(form.Text(), form.length, caller, out);
      },
      result);
}

TARVO_BUILTIN(ReportToHtmlFunction) {
  (void)atom, (void)env, (void)position;
  const auto writer = GetPrintFormHooks().write_print_form_html;
  return AnswerWrittenForm(
      args, writer != nullptr,
      [&](const BmStr& form, BmBlock* out) { return writer(form.Text(), form.length, out); },
      result);
}
