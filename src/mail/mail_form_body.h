// The web server's multipart request bodies read by the mail parser. The
// web server bounds the number of parts before it calls this; the refusals
// a request body needs stay: no boundary, no close delimiter, a part whose
// header block cannot be read (8 with the message raised). Parts are the
// leaves of the tree in text order.
#pragma once

#include <cstdint>

#include "web/mime_body.h"

[[nodiscard]] int ParseFormBodyWithMail(const NameValueList& headers, const void* body,
                                        uint64_t size, MimePartList* parts);
