// The mail script classes: their member tables (the document module's
// start-up step) and their constructor functions in the Global
// environment (bound once the environments exist).
#pragma once

void RegisterMailClassMembers();
// 0, or 5.
[[nodiscard]] int RegisterMailScriptFunctions();
