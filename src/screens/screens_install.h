// The screens folder's part of the program's start-up: the combo-form
// reader for the form loader and the combo page of print reports.
#pragma once

void InstallScreens();
