// JobInfo: one job of a JobQueue, a plain script object whose members are
// the job's properties, with the job's data bytes beside them. Its class
// name stays "JsObject", so the JSON writer stores it as a plain object.
// Reference-counted: made with new, ended with Release.
#pragma once

#include "base/bm_block.h"
#include "script/js_object.h"

class JobInfo : public JsObject {
 public:
  BmBlock data;  // any bytes, possibly none

 protected:
  ~JobInfo() override = default;
};
