// BuildFullReport, ReportToRtf and ReportToHtml: print-form text made into
// a whole form, and a form written as RTF or Office HTML through the
// print-form table (print_form_hooks.h). BuildFullReport and ReportToHtml
// only transform text. ReportToRtf reads the form's pictures (IMG SRC), each
// only where the caller may read its URL as LoadUrlText decides
// (CheckUrlReadAllowed); a refused one makes the call answer 21.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(BuildFullReportFunction);
TARVO_BUILTIN(ReportToRtfFunction);
TARVO_BUILTIN(ReportToHtmlFunction);
