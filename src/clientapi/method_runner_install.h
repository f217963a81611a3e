// Start-up of the form METHOD runs: the element model's three method
// runners, scriptlib's server-method checker and remote caller, and the
// script function "MethodRunner". Once, before scripts run; the binding
// again after the script environments were made afresh. 0 or 5.
#pragma once

[[nodiscard]] int InstallMethodRunner();
