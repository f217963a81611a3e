// The program's one start-up road: every folder's tables and hooks, lowest
// folder first, before the process entry runs. `main` calls it and nothing
// else; the wiring test calls it too and then walks every hook table, so
// a table entry that only a test fills shows up there.
#pragma once

// Installs every folder's tables and hooks. Runs once, on the main thread,
// before any other thread exists.
void InstallProgram();

// The start-up step that builds the script environments and the document
// model (ServerHooks::start_script_runtime points here); the wiring test
// runs it as the program does, since the engine fills some tables then.
[[nodiscard]] int StartProgramRuntime();
