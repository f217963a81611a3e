// The application's charset name: what a catalog file records of the text
// code page its names and strings were written in.
//
// Least form; the application object will hold it. The name is the
// "CHARSET" setting as configured (ProcessCharsetName, set by the settings
// reader). Without that setting the process runs in this platform's system
// code page, UTF-8, so the name is that of the process code page ("utf-8";
// empty for a code page without a known name). Read at the call, so tests
// may switch the code page and the setting.
#pragma once

#include "base/bm_str.h"

BmStr GetAppCharsetName();
