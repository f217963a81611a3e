// Request dispatch's road to code libraries that publish an API: the
// current application's libraries with an API base path, and the
// transaction as the code-library API sees it (scriptlib's
// CodeLibraryApiTransaction over KvTrans).
#pragma once

// Fills WebDispatchTable::list_code_library_apis and code_library_api.
void InstallCodeLibraryApis();
