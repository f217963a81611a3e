// The text of an outgoing mail message, header block and body, from a
// MimeMessageRecord: 8-bit bodies in the application charset, header words
// as RFC 2047 words of it, attachments in Base64 lines of 60 characters.
//
// An attachment is inline when its name begins with "cid:" or its content
// id is set; an HTML body with an inline attachment makes the message
// multipart/related (HTML part first, no text part), an HTML body alone a
// multipart/alternative of text and HTML, attachments a multipart/mixed.
// Lines end with CR LF, except that a message of a text body alone ends
// with the body as stored.
//
// Addresses, names, the subject and content ids go into header lines, so
// the caller checks them first (CheckMimeMessageFields).
#pragma once

#include "app/mime_message_record.h"
#include "base/bm_str.h"

class BmBlock;

// The domain written after "@" in every Message-Id.
inline constexpr char kMessageIdDomain[] = "mail.tarvo.local";

// 0, or the failure to read an attachment kept in a temporary file; write
// failures stay in out's status field.
[[nodiscard]] int BuildMimeMessage(const MimeMessageRecord& mail, BmBlock* out);
// The body part(s): text, HTML alone (related), or multipart/alternative.
[[nodiscard]] int WriteMimeAlternativeParts(const MimeMessageRecord& mail, BmBlock* out,
                                            bool related);
// "----" and three numbers of at least 8 digits: the time in seconds, the
// tick count and a random number.
BmStr NewMimeBoundary();
// Raises "Invalid character in ..." for a CR, LF or NUL in any text the
// message's header lines carry: addresses and names of sender and
// recipients, the subject, attachment names and content ids.
[[nodiscard]] int CheckMimeMessageFields(const MimeMessageRecord& mail);
