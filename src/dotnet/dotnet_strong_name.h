// The check that the core assembly is the one this build signed: its
// ECMA-335 strong-name signature verified against the public-key blob that
// lies beside it.
#pragma once

#include <string>

// True when the assembly's strong-name signature verifies with the key of
// the blob (an RSA public-key blob as the signing tools write it). Every
// malformed, oversized or unsigned file is false.
bool VerifyDotNetStrongName(const std::string& assembly_path, const std::string& key_path);
