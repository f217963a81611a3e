// Owning handles of libzip's archives and archive entries. An archive
// handle discards the archive when it goes: what a caller writes stays only
// when it closes the archive itself.
#pragma once

#include <zip.h>

#include <memory>

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { (void)zip_fclose(file); }
};
