// The keep-alive list of forms made from text by scripts: a form that no
// list holds would die with the script's last reference, yet scripts hand
// such forms on (to documents, to other threads). The list holds one
// reference on each; a later addition sweeps the list and releases a form
// held by the list alone for longer than 5000 ms since a sweep first saw it
// so. One process-wide list under its own mutex.
#pragma once

#include <cstdint>

class XmForm;

// Sweeps the list at now (monotonic milliseconds), then lists form with a
// reference of the list's own. 0 or 5 (form then not listed).
[[nodiscard]] int KeepTextForm(XmForm* form, uint64_t now);
uint64_t KeptTextFormCount();
// Releases every entry (tests).
void ClearKeptTextForms();
