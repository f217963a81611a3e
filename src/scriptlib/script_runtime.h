// The start of the script runtime: the environments, every script class
// and the script engine's switches from the settings.
#pragma once

// Applies "RECURSION-CHECK", "ALLOW-GLOBAL-NAMES-OVERRIDE",
// "REFRESH-SHARED-DOCS" and "CODE-PAGE-BRACKETS-STYLE" from the process
// settings (each on when present with an empty value, "1" or "true"), makes
// the Global and Safe environments (InitScriptEnvironments) and runs every
// class registrar of the script engine and the class library, the console
// functions included. Once at start-up on one thread, before any script
// runs; a second call makes the environments afresh and registers again,
// which changes nothing else (tests). 0, or the first failing step's status.
[[nodiscard]] int InitScriptRuntime();
