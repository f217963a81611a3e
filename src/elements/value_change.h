// The change notification that every value setter runs after it has stored
// a change.
#pragma once

#include <cstdint>

class XmElem;

// Unless the element is read-only: the enclosing document re-evaluates its
// element expressions (skipping excluded, so that the changed element's own
// EXPR does not overwrite the value just assigned) and calls its change
// callback. Then, with run_action, the element's UPDATE-ACTION runs; its
// failure is not the setter's (the value is stored), so it is dropped.
void NotifyValueChanged(XmElem* element, XmElem* excluded, bool run_action = true);

// The clearing shared by the classes with an IsSet flag: when a value is
// held, drops it (the stored bits stay), marks the element and notifies.
void ClearHeldValue(XmElem* element, uint8_t* is_set);
