// The core assembly's services behind the lower folders' hooks: the named
// logs' writer, the console, the memory collection and the zip assembly.
//
// The hooks are set for the whole process at start-up and decide at each
// call whether the core assembly is loaded; without it each does what its
// unset form does (the log line goes back to its file, the console text to
// the program's console, no collection, the program's own zip road).
#pragma once

// Sets RuntimeHooks' dotnet_write_log, dotnet_console_message and
// dotnet_collect_memory and DotNetHostHooks' zip.
void InstallDotNetServices();
