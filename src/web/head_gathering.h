// Gathering a plain connection's request head while it waits in its set,
// without a thread (see connection_workers.h): its bytes are taken as they
// come and held in the connection, whose next receives give them first.
#pragma once

#include "web/connection_workers.h"

// Takes what a plain connection's socket holds into the connection: true
// when a thread is to serve it now (its head is whole, or its reader
// answers it anyway: a request line without HTTP/1.x, a bare CR, a head
// past its longest; the peer's end or a failure came; or it is not a
// connection whose head is gathered). Once a head has begun, its deadline
// is REQUEST-HEADER-TIMEOUT from then.
[[nodiscard]] bool GatherHead(ConnectionWork* work);

// Whether a connection just accepted is to be served now (a plain one:
// GatherHead; an HTTPS one: its first bytes are there).
[[nodiscard]] bool ReadyToServe(ConnectionWork* work);

// Half a head past its deadline: a 408 and the end of what the client
// sends, without waiting (a peer that does not read gets nothing).
void TellHeadLate(int socket);
