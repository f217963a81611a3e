// The client API under "/api/qarso/": its methods by exact, case-sensitive
// name. The method-call family (SOAP) and the document and large-field
// family register here at start-up; the dispatch table's client_api entry
// is HandleClientApi.
#pragma once

#include "app/caller_access.h"

class KvTrans;

using ClientApiHandler = int (*)(KvTrans* trans);

// Adds or replaces a method; a null handler removes it (tests). The access
// gate decides access before the handler runs (and so before the request
// body is read); an unknown name is refused only to a caller that passes
// the kZoneLogin gate.
void RegisterClientApiMethod(const char* name, AccessClass access, ClientApiHandler handler);

// 3 when the path is not under "/api/qarso/"; else the handler's status
// (0 the reply is ready, 2 answered, 8 and others failures).
int HandleClientApi(KvTrans* trans);

// Fills the dispatch table's client_api entry.
void InstallClientApiDispatch();
