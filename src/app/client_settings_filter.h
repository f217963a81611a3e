// Which server settings a client may see: no secrets (passwords, keys,
// tokens, connection strings, scrambled values) and no server folders.
#pragma once

struct NameValuePair;

bool SettingForClients(const NameValuePair* pair);
