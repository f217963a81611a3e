#include "storage/xm_db.h"

BmStr XmDb::GetClassName() const { return BmStr::FromText("XmDb"); }
