// Finds an installed .NET 10 runtime for a core folder that holds none.
#pragma once

#include <string>

// The runtime folders to look into, in order: $DOTNET_ROOT alone when it is
// set (an empty folder there hides every other runtime), else the folder of
// `dotnet` on PATH with its links resolved, /usr/share/dotnet and
// /usr/lib/dotnet.
// Answers the highest shared/Microsoft.NETCore.App/10.x folder of the first
// root that has one and holds libcoreclr.so, or "" when none does.
std::string FindInstalledDotNetRuntime();

// The highest 10.x framework folder under one root, or "".
std::string FindDotNetRuntimeUnder(const std::string& root);

// The ASP.NET Core shared framework beside a runtime folder of
// FindDotNetRuntimeUnder: the same release, else the highest 10.x of that
// root; "" when the root has none (the hosted web host then cannot start).
std::string FindAspNetCoreBeside(const std::string& runtime_dir);
