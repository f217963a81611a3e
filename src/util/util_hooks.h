// Connects the date texts and URL positions of this folder to the hooks
// through which the base runtime formats values and error positions.
#pragma once

// Sets the format_date, parse_date and format_source_position hooks. The
// program calls it at start-up; tests that need real date texts in values do
// too.
void InstallUtilHooks();
