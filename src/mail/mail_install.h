// Sets the hooks through which the lower folders reach the mail code:
// header words for the HTTP client and the web server, the client API's
// file-name parameter, MTOM part readers and the decoding of received
// messages, and the mail classes' step of the document module. Called
// once at start-up, before the first request.
#pragma once

void InstallMail();
