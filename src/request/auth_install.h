// Authentication and the access checks of requests: fills the web
// server's hooks (web_hooks.h, web_auth_hooks.h) and the documents'
// deletion check with the application's event methods, the NTLM step of
// request reading and the external provider.
#pragma once

void InstallAuthChecks();
