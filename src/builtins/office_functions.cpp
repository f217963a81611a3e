#include "builtins/office_functions.h"

#include "app/xm_doc_def_object.h"
#include "builtins/file_args.h"
#include "host/word_automation.h"
#include "script/excel_code_page.h"
#include "util/bm_url.h"

namespace {

// The count. Office automation is system access: the rows' class refuses
// restricted callers, tenants' scripts and applications under
// "RESTRICTED-SYS-ACCESS" before the handler runs.
int CheckSysCall(JsArgList* args, JsEnvironment* env, uint32_t count) {
  (void)env;
  return args->count < count ? 16 : 0;
}

}  // namespace

// The verb does not change the run: the filled workbook is shown either way.
TARVO_BUILTIN(ExcelCodePageExecuteFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmUrl url;
  if (int status = UrlArg(args, 1, position, &url)) return status;
  return RunExcelCodePage(url, env);
}

TARVO_BUILTIN(WordExecuteFunction) {
  (void)atom, (void)result;
  if (int status = CheckSysCall(args, env, 3)) return status;
  BmStr template_path;
  if (args->count > 3) {
    if (int status = UrlPathArg(args, 3, position, &template_path)) return status;
  }
  return RunWordExecute((*args)[0]->ToStr(), (*args)[2]->ToStr(), (*args)[1]->ToStr(),
                        template_path);
}

// Only the arguments are checked: no appointment is made on this platform.
TARVO_BUILTIN(AddOutlookEventFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckSysCall(args, env, 3)) return status;
  DateTime start;
  if (int status = (*args)[0]->ToDate(&start)) return status;
  (void)(*args)[1]->ToStr();
  (void)(*args)[2]->ToStr();
  return 0;
}
