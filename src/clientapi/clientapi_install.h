// The client protocols: SOAP, the desktop client, the client APIs.
#pragma once

// Fills the web folder's dispatch tables with the client protocols' entry
// points; the program calls it once at start-up, after
// InstallRequestObjects.
void InstallClientApi();
