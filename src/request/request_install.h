// The Request and Response script objects of pages and handlers.
#pragma once

// Registers the script objects and fills the web folder's factories and
// tables with them; the program calls it once at start-up, after
// InstallWebServer.
void InstallRequestObjects();
