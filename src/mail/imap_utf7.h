// Modified UTF-7 (RFC 3501 5.1.3): the form IMAP gives folder names and the
// IMAP clients give every argument they send. Texts inside the program are
// in the process code page; both directions convert through UTF-16.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmBlock;

// ASCII units stay ("&" becomes "&-"); each run of other units becomes
// "&" + Base64 of its UTF-16BE bytes without "=" and with "," for "/" +
// "-".
BmStr EncodeImapUtf7(const BmStr& text);
// The reverse; an "&" without a closing "-" keeps the rest of the text as
// it stands. Units the code page cannot hold become its default character.
BmStr DecodeImapUtf7(const BmStr& text);
// Appends one encoded run of count units.
void ImapUtf7Base64(const char16_t* units, uint64_t count, BmBlock* out);
