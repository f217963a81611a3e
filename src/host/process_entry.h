// The process entry: from the command line to the exit code.
//
// TarvoMain composes the command line from argv (CommandLineFromArgv),
// parses it, chooses the run mode ("/s" service, else "/u" windowless, else
// console), runs InitDaemonHost and hands the main thread to the daemon host.
// SIGTERM and SIGINT are caught from the start, so a stop asked for during
// start-up is seen once the host runs. The program's start-up road
// (src/server) has installed every hook, the host's included, before.
//
// Exit codes: 0 after a normal stop or when the configuration has nothing
// more to do; 1 when the command line, the configuration, the application id
// or the daemon host fails.
#pragma once

// 0 to go on; 2 when the configuration asks the process to end without
// error; any other status for a failure already reported (the text to the
// default log, host messages switched to the console, LogStatus).
[[nodiscard]] int InitDaemonHost();

int TarvoMain(int argc, const char* const* argv);
