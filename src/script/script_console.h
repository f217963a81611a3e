// Scripts from the console: the console shell's evaluation and its call of
// the "X-SHELL-COMMAND" function, set into the host's console hooks.
#pragma once

// The console evaluation (EvalConsoleExpr of the console shell goes here):
// parses text as a script (no source, line 0) and runs it, dropping its
// value, in a standard "Global" environment. The parse or run status.
[[nodiscard]] int EvalScriptInGlobal(const char* text);

// Calls the script function named name (a dotted path) with argument as its
// one string value; the argument is never read as script text.
[[nodiscard]] int CallScriptFunctionWithText(const char* name, const char* argument);

// Sets the host's console hooks; once, on the main thread, before the
// console shell starts. The scripts they run need the script environments
// (InitScriptEnvironments) and the console functions.
void InstallScriptConsoleHooks();

// Binds ShellEval (text or path) in the Global environment: runs the file
// at path, or else the text as a script, and writes what it prints
// (print(value), Response.Write(text)), its value or its error to the
// console, so that with "X-SHELL-COMMAND" set to ShellEval the console line
// "x-shell <script or file>" tries the language. After
// InitScriptEnvironments; again after the environments were made afresh.
// 0 or 5.
[[nodiscard]] int RegisterConsoleFunctions();
