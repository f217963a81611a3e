// Sets the start-up's Notes hooks: the settings reader's library loading
// and ID-file switch, and the registration of the Notes script classes.
// Called once at start-up.
#pragma once

void InstallNotes();
