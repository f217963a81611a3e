// The desktop client's protocol: POST "/tarvo" with a block of header
// lines in the body ("Action", "SessionID", "Url", flags), whatever follows
// the empty line being the action's payload. The answer is 200 "OK" with
// reply lines ("Result: ok", ...), an empty line and the action's payload;
// a failing action returns its status to the transaction, whose ordinary
// error response answers (the protocol has no error line).
//
// HandleClientProtocol is registered for "/tarvo" in the fixed-path table
// by InstallDesktopProtocol, which also gives the status page the
// data-service sessions (WebAppHooks::list_lds_sessions).
//
// A request without "SessionID" runs without a session: actions that need
// one (QuitSession, UnlockUrl, GetUrl with "Lock") answer 3, and PutUrl and
// DeleteUrl count every lock as another session's. A "SessionID" naming a
// session opened by another login is refused (19) unless the caller is a
// data-service administrator.
#pragma once

#include "base/bm_str.h"

class KvTrans;
class KvLdsSession;
class NameValueList;
class BmUrl;
class TFile;

[[nodiscard]] int HandleClientProtocol(KvTrans* trans);
void InstallDesktopProtocol();

// The URL actions (desktop_url_transfer.cpp).
[[nodiscard]] int DesktopGetUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session);
[[nodiscard]] int DesktopPutUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session);
[[nodiscard]] int DesktopDeleteUrl(KvTrans* trans, const NameValueList& lines,
                                   KvLdsSession* session);

// Shared steps of the actions.
// A flag line: present with an empty value, "1" or "true".
// Steps shared with the data service's URL operations.
// The stream's bytes into the answer: straight into the grown body in
// single mode, else in 64 KB pieces.
[[nodiscard]] int CopyUrlContent(KvTrans* trans, TFile* stream);
// The write check of a URL without a document (deleting tells the access
// handler which); a refusal is answered 403 and gives 2.
[[nodiscard]] int CheckUrlWriteStep(KvTrans* trans, const BmUrl& url, bool deleting);
bool DesktopFlag(const NameValueList& lines, const char* name);
// "Url" parsed without base; with transfer set only "x-local" and
// "x-db-obj" pass (3 otherwise, nothing raised).
[[nodiscard]] int DesktopParseUrl(const NameValueList& lines, bool transfer, BmUrl* url);
// Scheme "x-db-obj", or a path under "/objects/".
bool IsObjectDocUrl(const BmUrl& url);
// 200 "OK" (content_type when given), the head, "Result" with result.
[[nodiscard]] int DesktopBeginReply(KvTrans* trans, const char* result,
                                    const char* content_type = nullptr);
// "UserDocUrl" when the caller's authObjectUrl is set.
[[nodiscard]] int DesktopWriteUserDocUrl(KvTrans* trans);
[[nodiscard]] int DesktopEndLines(KvTrans* trans);
