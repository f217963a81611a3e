// The hosted .NET core as this platform has it: no runtime, a table of
// named static methods and a table of named classes of the core assembly
// that the program's start-up, tests and a later hosting layer fill.
//
// StartDotNetHost answers 0 (there is nothing to start); Invoke of a name
// that is not in the table answers 3, so callers take the paths of a host
// that does not offer the method. The virtual file system has no mounts,
// the middleware has nothing to cancel. The table is filled before
// start-up and read without a lock afterwards.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmObject;

using DotNetStaticMethod = int (*)(const BmVariant* args, int count, BmVariant* result);
// Makes a new object of a managed class (one reference for the caller, its
// class name "DotNetObject"); its methods are called through the object's
// own CallMethod. A non-zero status is the creation's failure.
using DotNetClassFactory = int (*)(BmObject** out);

// Adds or replaces a method under its full name ("Kavro.Core.X.Y"); null
// removes it.
void RegisterDotNetStaticMethod(const char* name, DotNetStaticMethod method);

// Adds or replaces a class under its full name ("Kavro.Core.CallMap"); null
// removes it.
void RegisterDotNetClass(const char* name, DotNetClassFactory factory);

// 0 always; a second start changes nothing.
[[nodiscard]] int StartDotNetHost();

class DotNetCoreAssembly {
 public:
  // The method's status and result; 3 for a name that is not registered.
  [[nodiscard]] static int Invoke(const char* name, const BmVariant* args, int count,
                                  BmVariant* result);
  // A new object of the class (one reference); 8 with "No such class: " and
  // the name when the class is not registered, else the factory's status.
  [[nodiscard]] static int CreateObject(const char* class_name, BmObject** out);
};

// Installs the process-wide virtual file system of the hosted side when
// none is installed: one without mounts, so every path stays on the disk.
[[nodiscard]] int InitDotNetVfs();
// The hosted side's mapping call-back of the global mapping table: nothing
// to tell it here.
void SetVfsMappingCallback();
// Stops the hosted HTTP middleware at the server's stop: nothing runs here.
void CancelDotNetMiddleware();
