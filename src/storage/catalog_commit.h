// The stop flush of catalogs: the catalog operation Commit of every catalog
// of every database of a registry, the last step of the application's
// FlushAll at stop (after the open documents were saved).
//
// Runs once the other threads have stopped; the program's stop sequence
// calls it for the current registry (the application's FlushAll will).
// Catalogs are committed in list order without the catalog-list lock held
// (the list never moves). A catalog that fails is logged to the console
// log as "Unable to commit catalog <name>: <error>" and the others are
// still committed.
#pragma once

class XmDbRegistry;

// 0, or the status of the first catalog that failed.
[[nodiscard]] int CommitAllCatalogs(XmDbRegistry& registry);
