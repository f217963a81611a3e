// The native callbacks the host hands the core assembly at its start:
// managed code calls back into script objects through them. Here they
// answer that no native member is reachable; the script-value bridge
// replaces them.
#pragma once

struct DotNetCallbacks {
  void* invoke_by_name;
  void* release_result;
  void* release_native;
  void* thread_done;
};

const DotNetCallbacks& GetDotNetCallbacks();
