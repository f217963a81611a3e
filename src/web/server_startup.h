// The steps of the server's start-up that read settings or load the
// application's start-up files, split from RunWebServer so that each can be
// checked on its own, the hosted objects they keep, and the progress hooks
// of long operations.
//
// Everything here runs on the daemon thread before any request or listener
// thread exists; what it stores is read without a lock afterwards.
#pragma once

#include "base/bm_str.h"
#include "base/ref.h"
#include "documents/xm_doc.h"

class XmForm;

// Steps 21-28 on GlobalSettings into GetServerSettings(): ports and their
// HTTPS flags, the server context, WEB-PORT-IP, TCP-SRV-TIMEOUT, tracing,
// session limits, the session store hook and the code cache. 0, 13 for a
// malformed strict value (PORT or the alternative port above 65535
// included), or the failing step's status.
[[nodiscard]] int ReadServerSettings();
// "LOG" registers a log by its value, "LOG-REQUEST" adds a request pattern;
// both names exact, every pair in settings order.
void ReadLogSettings();
// URL-LOCKS, ALLOW-SERVER-EVAL, ALLOW-HTTP-DEVELOPER-OUTPUT,
// DYN-OBJECT-COMPRESSION and ALLOW-SQL-REMOTE-QUERIES.
void ReadServiceSwitches();
// The hosted side's file systems: with DOTNETCORE-VFS on its virtual file
// system, and always a global mapping table (empty) when none exists.
[[nodiscard]] int StartHostedFileSystems();
// Registers "x-app://app_ui/AppUiCore.bs" in the current application's
// code libraries and runs its "Prepare" in the Global environment. A
// missing or unreadable file ends with its status; a failing Prepare raises
// "Error calling AppUi.Prepare() method" over it and answers 8.
[[nodiscard]] int PrepareAppUi();
// The form "x-app://app/qa_server_main.xmd", kept in the hosted objects.
[[nodiscard]] int LoadServerMainForm();

// What the start-up keeps for the request threads: the hosted code cache
// with its two atoms and the server main form (counted: it stays for the
// request threads, whatever the form list drops). The session store of WEB-SESSION-STORE-HOOK is the web
// sessions' own (web_session_store.h).
struct ServerHostedObjects {
  Ref<BmObject> codeCache;
  uint64_t codeCacheGetAtom = 0;
  uint64_t codeCachePutAtom = 0;
  Ref<XmForm> serverMainForm;
};
ServerHostedObjects& GetServerHostedObjects();

// Publish a long operation's progress as the daemon state values "CurTask"
// and "CurMsg" of the application; the start text and "Task finished" go
// to the main log.
void OnModalTaskStart(const BmStr& text);
void OnModalTaskFinish();
[[nodiscard]] int OnModalTaskMessage(const BmStr& text);
// Fills the storage folder's progress hooks with the three above.
void InstallModalTaskHooks();
