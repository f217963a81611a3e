// BuildFullReport, ReportToRtf and ReportToHtml: print-form text made into
// a whole form, and a form written as RTF or Office HTML through the
// print-form table (print_form_hooks.h). They only transform text, so the
// restricted flag is not looked at.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(BuildFullReportFunction);
TARVO_BUILTIN(ReportToRtfFunction);
TARVO_BUILTIN(ReportToHtmlFunction);
