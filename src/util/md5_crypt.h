// MD5-crypt, FreeBSD's published "$1$" password scheme (as used by PAM and
// the C library's crypt).
//
// Hash text: "$1$", the salt (at most 8 characters), "$", then 22 characters
// of "./0-9A-Za-z"; at most 34 characters. Every call keeps its state and its
// result to itself, so threads may hash at the same time without a lock.
#pragma once

#include "base/bm_str.h"

// The hash text of the password. salt_source is a salt or a complete stored
// hash: a leading "$1$" is skipped, and the salt is what follows, up to 8
// characters, ending early at "$" or at the end of the text. Empty when
// memory runs out.
BmStr Md5CryptHash(const BmStr& password, const BmStr& salt_source);

// The hash with a new salt of 8 characters from [a-zA-Z0-9], drawn from the
// kernel's random source. Empty when memory or randomness fails.
BmStr MakePamMd5(const BmStr& password);

// True when hashing the password with the stored hash's salt gives the stored
// hash byte for byte; the comparison takes the same time wherever they differ.
bool CheckPamMd5(const BmStr& password, const BmStr& stored);
