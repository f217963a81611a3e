// The phone pass for ParsePhones and UnifyPhones: a phones-only parse of
// their text, set as the script functions' hook at start-up.
#pragma once

void InstallResumePhonePass();
