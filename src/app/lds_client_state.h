// The remote data client's process-wide texts that scripts read and set:
// the login and password sent to the remote data server when a request
// carries no credentials of its own, the server address, and the user
// object URL recorded once per process.
//
// Every tenant shares them. Scripts write them while request threads read
// them, so each is kept under one mutex and handed out as a copy: a reader
// sees the old or the new value, never a torn one.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

BmStr GetLdsLogin();
void SetLdsLogin(const BmStr& login);
BmStr GetLdsPassword();
void SetLdsPassword(const BmStr& password);

BmStr GetLdsServerAddress();
// The host text, with ":9000" appended when it holds no ':'.
void SetLdsServerAddress(const BmStr& host);

BmUrl GetLdsUserObjectUrl();
// Records url unless one is recorded already: false then, nothing changed.
bool SetLdsUserObjectUrlOnce(const BmUrl& url);

// Clears the four texts (tests).
void ResetLdsClientStateForTest();
