// Connects the hosted runtime to the host folder's DotNetHostHooks and the
// base runtime's debug switch.
#pragma once

// Sets every entry of DotNetHostHooks and RuntimeHooks::dotnet_host_debug.
void InstallDotNet();

// CancelDotNetMiddleware's pause after the last calls, in milliseconds;
// tests put a recorder in place of the sleep.
void SetDotNetStopSleep(void (*sleep_ms)(int milliseconds));
