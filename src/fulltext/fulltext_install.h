// Full-text indexing's entries in the lower folders' hooks, set once by
// the program's start-up: the application opens a database's own index
// when the database is created and flushes it at stop, starts its indexing
// thread, saves and deletions queue their documents' words for it, and the
// XQuery engine searches it.
#pragma once

void InstallFullText();
// The hosted provider's part of it ("FT-V2"): provider creation and stop,
// the saves' and deletions' provider calls, the provider lookup of queries
// and the provider thread's start.
void InstallHostedFullText();
