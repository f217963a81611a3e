// HTTP requests from scripts through the server's own client, and the
// client's process-wide state that scripts may set: default credentials,
// stored cookies and the connection time-out. Global only.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(HttpRequestFunction);
TARVO_BUILTIN(SetHttpDefaultAuthFunction);
TARVO_BUILTIN(SetHttpCookieFunction);
TARVO_BUILTIN(ClearHttpCookiesFunction);
TARVO_BUILTIN(SetTcpDefaultConnTimeoutFunction);
