// The screens folder's part of the program's start-up: the combo-form
// reader for the form loader, the combo page of print reports, UI templates
// and screen forms (the cache, shared sample forms and their listings).
#pragma once

void InstallScreens();
