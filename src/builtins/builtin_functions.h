// Binding the native global functions into the Global and Safe
// environments, and the class registrars of the folders built above this
// one.
//
// Runs at start-up on one thread, after the script runtime and the lower
// folders have bound their own names, and before any script runs. A name
// already bound in an environment is left as it is, so a lower folder's
// function counts once and a second call adds nothing; environments made
// afresh (tests) are filled again.
#pragma once

// The registrars of the hosted .NET classes, the cluster classes and the
// screens' classes. A null entry binds its constructor name (if it has one)
// to a function answering 3, so the name exists before its folder does.
struct BuiltinRegistrarHooks {
  int (*dotnet_core_host)() = nullptr;   // DotNetCoreHost
  int (*app_client)() = nullptr;         // ApplicationClient
  int (*remote_task)() = nullptr;        // member tables only
  int (*db_copier)() = nullptr;          // DatabaseCopier
  int (*ui_templates)() = nullptr;       // member tables only
  int (*ext_app_connector)() = nullptr;  // ExtAppConnector
};
BuiltinRegistrarHooks& GetBuiltinRegistrarHooks();

// Fills the global property tables (global_properties.h), binds every row
// of the function table in the Global environment, the safe
// rows in the Safe environment (sharing the Global function object, also
// for a name a lower folder bound in Global only), then runs the
// registrars above. 0, or 5 when memory runs out.
[[nodiscard]] int RegisterBuiltinFunctions();
