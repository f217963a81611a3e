// Start-up wiring of the storage layer into the folders below it: the
// documents' storage-services table (provider of a URL, remote URLs,
// object-URL parsing, databases and their shared documents), the form
// reader's design-database check, the element layer's provider lookup and
// object-URL builders. The program calls it once, before other threads
// run; tests call it too (it only sets hook entries).
#pragma once

void InstallStorageHooks();
