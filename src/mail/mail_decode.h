// Received mail messages decoded into a MimeMessageRecord: date, sender,
// subject, one text body, one HTML body with its inline images embedded as
// compound-attc elements, and the attachments in the order met. The
// recipient list of a decoded message is always empty.
#pragma once

#include <string_view>

#include "app/mime_message_record.h"
#include "base/bm_str.h"

class BmBlock;

// keep_html: a text/html part becomes the HTML body (else it is skipped or
// kept as an attachment). An attachment whose decoded size may pass
// file_threshold is decoded into the message's temporary file (one for all
// its large attachments, app/mime_body.h). 0, 5,
// or the status of a temporary file that could not be made or written; the
// record is left as it was on failure, and no file stays behind.
[[nodiscard]] int DecodeMailMessage(const BmBlock& message, bool keep_html,
                                    MimeMessageRecord* mail);
[[nodiscard]] int DecodeMailMessageBytes(const void* bytes, uint64_t length, bool keep_html,
                                         MimeMessageRecord* mail,
                                         uint64_t file_threshold = kMimeBodyFileThreshold);
// "Name <address>", a quoted name, or a bare address. 0, or 13 for a value
// that ends with ">" but holds no "<".
[[nodiscard]] int ParseMailAddress(std::string_view value, BmStr* name, BmStr* address);
