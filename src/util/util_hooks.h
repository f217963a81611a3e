// Connects the date texts and URL positions of this folder to the hooks
// through which the base runtime formats values and error positions.
#pragma once

// Sets the format_date, parse_date, format_source_position and
// append_to_file (log files through the layered file access) hooks. The
// program calls it at start-up; tests that need real date texts in values do
// too.
void InstallUtilHooks();
