// Maps the URL of a file that the storage layer itself owns (the block file
// of an object type under "/obj/") to its local path. The x-local mapping
// refuses "/obj/" and "/ft2/" of a data database so that scripts and
// clients cannot reach object documents and the full-text index around
// their catalogs; the storage's own opens go through here instead and pass.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

// As BmUrl::ToFilePath (mappings, then the scheme's handler), with the
// special-folder check of x-local lifted for this call on this thread only.
[[nodiscard]] int StorageUrlToFilePath(const BmUrl& url, BmStr* path);

// True while StorageUrlToFilePath runs on the calling thread.
bool StorageFileAccessActive();
