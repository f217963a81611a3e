// The access class of script-callable code: the one line that decides who
// may call a native function or a class constructor of the Global
// environment. Every binding names one where it is bound
// (BindGlobalFunction); there is no default (kUndeclared, what a
// zero-filled row reads as, is refused with 21 and named at start-up).
// The rule of each class over the caller lives with the caller
// (app/caller_access.h); this layer only carries the class to the call.
#pragma once

#include <cstdint>

enum class CodeAccessClass : uint8_t {
  kUndeclared = 0,
  // Reaches nothing beyond its arguments and the script's own values:
  // bound in the Safe environment too, and open to every caller.
  kSafe,
  // Application code: bound in the Global environment only (a Safe script
  // does not see it); a restricted field expression may still call it.
  kApplication,
  // Application code that a restricted context (a Safe script, a
  // restricted field expression) may not run: threads, logs, settings,
  // evaluating code (21).
  kUnrestricted,
  // Files by path: as kUnrestricted; every path the call names then
  // passes the path rule (CheckCallerMayReachPath).
  kFiles,
  // URL reads: as kUnrestricted; every URL the call reads then passes
  // CheckCallerMayReadUrl (mappings followed, then the path rule).
  kUrlRead,
  // Effects on the whole process (ending it, names every application's
  // pages see, default timeouts and credentials, log switches, other
  // threads) and the process's own environment and command line: only
  // the main application's code; tenants and restricted contexts get 21
  // ("RESTRICTED-SYS-ACCESS" keeps the system rows only, kSystem).
  kProcess,
  // System access (processes and shell, registry writes, daemons and
  // services, Office automation, native libraries).
  kSystem,
};
