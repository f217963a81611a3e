// The salted password hash: 26 bytes, stored by callers as Base64 text.
//
//   offset 0   1 byte    version, always 1
//   offset 1   8 bytes   salt, random, none of them 0
//   offset 9   1 byte    0, ending the salt
//   offset 10  16 bytes  MD5 of the salt followed by the password's bytes
//
// A reader takes the salt up to its first 0 byte, whatever its length, and
// ignores bytes after the digest. Salts come from the kernel's random source.
// Each call keeps its own state; any thread may call.
#pragma once

#include "base/bm_str.h"

// The 26 bytes for the password; empty when memory or randomness fails.
BmStr MakePasswordHash(const BmStr& password);

// True when stored is a hash of the password. A malformed hash (a missing or
// wrong version byte, a salt without its 0 byte, a short digest) writes the
// host message "Invalid password hash" and answers false; a wrong password
// answers false without a message.
bool CheckPasswordHash(const BmStr& password, const BmStr& stored);
