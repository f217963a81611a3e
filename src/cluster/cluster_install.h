// The cluster folder's entries in the lower folders' hooks, set once by the
// program's start-up before any request thread runs: tenant registration
// from scripts, the tenant of a request, the status page's tenant column,
// the mode's switch at start-up and the stop's flush of every tenant.
#pragma once

void InstallCluster();
