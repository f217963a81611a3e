// Office on the server's machine for scripts: ExcelCodePageExecute fills an
// Excel code page (script/excel_code_page.h), WordExecute prints or shows
// content in Word (host/word_automation.h), AddOutlookEvent checks an
// appointment's data. All refuse a restricted caller; WordExecute and
// AddOutlookEvent also refuse a tenant's script and any while
// "RESTRICTED-SYS-ACCESS" is on (the rows' system-access class).
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(ExcelCodePageExecuteFunction);
TARVO_BUILTIN(WordExecuteFunction);
TARVO_BUILTIN(AddOutlookEventFunction);
