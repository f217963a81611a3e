// The file information record lives with the layered file access, below the
// process host, which fills it for disk files.
#pragma once

#include "util/bm_file_info.h"
