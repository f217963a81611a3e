// The query engine's entries in the lower folders' hooks, set once by the
// program's start-up: the desktop protocol's and the block-file log
// replay's literal readers become the engine's parser, the application's
// ExecXQuery evaluates here when no store hook answers, and SQL catalogs
// run their lookups by id through ExecXQuery.
#pragma once

void InstallXQuery();
