// The login cache of the request's web session (WebAuthHooks'
// find_session_login, obtain_session_login and renew_session_id): the
// session is the one that KvTrans::ObtainSession keeps in `session`, so
// its cookie goes out with the answer's head.
#pragma once

#include "web/web_auth_hooks.h"

class KvTrans;

// The session of the request's cookie (its text in the extended mode,
// else its number among the current application's sessions), kept in
// `session`; out->cache null when the cookie names none. Never creates one.
[[nodiscard]] int FindSessionLogin(KvTrans* trans, SessionLoginRef* out);
// The same through KvTrans::ObtainSession: a session without a cookie, or
// with one the list does not know, is created.
[[nodiscard]] int ObtainSessionLogin(KvTrans* trans, SessionLoginRef* out);
// Gives the request's session a fresh random id (and a fresh ExtID in the
// extended mode) under the list's exclusive lock; the Set-Cookie of the
// answer carries it. Nothing without a session. 8 when no random bytes.
[[nodiscard]] int RenewSessionId(KvTrans* trans);
