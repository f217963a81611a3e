// Start-up of the script class library: the registrars of its classes.
#pragma once

// Registers the dictionary and enumerator classes (the function Dictionary
// in the Global environment). After InitScriptEnvironments, on one thread
// before any script runs; again after the environments were made afresh.
// 0 or 5.
[[nodiscard]] int RegisterScriptLibraryClasses();
