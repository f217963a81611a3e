// The global properties every script reads by name: the current time, the
// host system's description, the application's charset and the service
// objects. Read-only; the Safe environment answers only CurDate and
// CurDateMilliseconds.
#pragma once

class BmVariant;

// The current application's UI builder (the screens folder sets it). Null:
// reading UiBuilder answers 3.
struct BuiltinPropertyHooks {
  int (*ui_builder)(BmVariant* out) = nullptr;
};
BuiltinPropertyHooks& GetBuiltinPropertyHooks();

// Fills both property tables and makes the System object (once for the
// process, so two first readers never race). At start-up; 0 or 5.
[[nodiscard]] int RegisterGlobalProperties();
