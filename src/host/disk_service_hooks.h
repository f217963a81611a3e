// Connects the disk file services of the process host to the layered file
// access below it (util/disk_services.h). InstallHostHooks calls it.
#pragma once

void InstallDiskServiceHooks();
