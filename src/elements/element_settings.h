// Process-wide switches of document elements.
//
// ReadElementSettings fills them from GlobalSettings once at start-up,
// before other threads run; they are read without a lock afterwards. Tests
// set them directly.
#pragma once

// "IGNORE-READ-ONLY-ERRORS": a write to a read-only element is logged and
// then accepted.
extern bool IgnoreReadOnlyErrors;

// Reads the switches above from GlobalSettings (on for an empty value, "1"
// or "true").
void ReadElementSettings();
