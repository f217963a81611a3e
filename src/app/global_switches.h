// Process-wide switches of the application layer, set from the settings at
// start-up before other threads run and read without a lock afterwards.
// The object model itself is the form reader's ObjectModel
// (forms/form_settings.h).
#pragma once

// Full text through the hosted provider instead of the own indexes.
extern bool FtV2;
