// Connects the hosted runtime to the host folder's DotNetHostHooks and the
// base runtime's debug switch.
#pragma once

// Sets every entry of DotNetHostHooks (the virtual file system's start and
// the global mapping callback among them), RuntimeHooks::dotnet_host_debug and
// the script classes' registrar BuiltinRegistrarHooks::dotnet_core_host.
void InstallDotNet();

// CancelDotNetMiddleware's pause after the last calls, in milliseconds;
// tests put a recorder in place of the sleep.
void SetDotNetStopSleep(void (*sleep_ms)(int milliseconds));
