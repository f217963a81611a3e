#include "storage/xm_catalog.h"

BmStr XmCatalog::GetClassName() const { return BmStr::FromText("XmCatalog"); }
