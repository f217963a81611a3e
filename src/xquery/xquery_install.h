// The query engine's entries in the lower folders' hooks, set once by the
// program's start-up: the desktop protocol's and the block-file log
// replay's literal readers become the engine's parser.
#pragma once

void InstallXQuery();
