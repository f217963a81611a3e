// The web server's main routine, its stop and the hand-off of accepted
// connections.
//
// InstallWebServer (called by the program before the process host runs)
// sets the host's ServerHooks to RunWebServer and StopWebServer and the
// documents' and the application script API's request views
// (SaveHooks::current_request, AppRequestHooks::current_request) to the
// transaction of the calling thread.
//
// RunWebServer runs on the daemon thread: the script runtime
// (ServerHooks::start_script_runtime), the web settings, the main port and
// its HTTPS context, the request time-out, slow-request tracing and the
// "LOG" and "LOG-REQUEST" entries; then "Server started." and the main
// port's accept loop until the process stops. Settings that do not parse
// end start-up with 13: a PORT above 65535 included, which would otherwise
// bind its low 16 bits.
#pragma once

#include <cstdint>

class BmObject;
class BmTcpConn;

void InstallWebServer();
// The application script API's view of the calling thread's request
// (part of InstallWebServer; the client API tests that serve through the
// web server install it alone).
void InstallWebRequestView();

[[nodiscard]] int RunWebServer();
// "Terminating..." in the server log, when the stop begins.
void AnnounceWebServerStop();
void StopWebServer();

// The accept loop's procedure: the connection goes to a transaction thread
// (an idle one, else a new one; web/connection_workers.h). 0 when a thread
// took it, or when the cap was reached and the connection was refused (503
// or closed); 5 or the thread start's status otherwise.
[[nodiscard]] int listenerProc(BmTcpConn* connection, uint32_t peer_address, uint16_t peer_port,
                               BmObject* listener);
