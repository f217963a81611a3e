// Authentication and the access checks of requests: fills the web
// server's hooks (web_hooks.h, web_auth_hooks.h) and the documents'
// deletion check with the application's event methods, the NTLM step of
// request reading, the external provider and the login cache of the web
// sessions.
#pragma once

void InstallAuthChecks();
