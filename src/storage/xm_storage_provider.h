// XmStorageProvider is declared by the documents folder, which calls it;
// the providers of this folder and those above implement it.
#pragma once

#include "documents/xm_storage_provider.h"
