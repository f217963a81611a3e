// The storage provider that serves a URL, and the object type an
// object-document URL names.
//
// The three process-wide providers (plain files, the store hook, the remote
// data server) register themselves in StorageProviderInstances at start-up,
// before other threads run; an unregistered one reads as null. Tests
// register doubles and restore the table.
#pragma once

#include "util/bm_url.h"

class XmStorageProvider;
struct ObjectTypeEntry;

struct StorageProviderInstances {
  XmStorageProvider* file = nullptr;
  XmStorageProvider* hook = nullptr;
  XmStorageProvider* remote = nullptr;
};

StorageProviderInstances& GetStorageProviderInstances();

// In order: a remotely served URL gets the remote provider; "x-local" the
// hook provider when its database has a store hook, else the database's own
// storage, else (also when the database cannot be obtained) the file
// provider; "x-db-obj" its object type's provider, null for an unknown
// type; any other scheme the file provider. Never raises.
XmStorageProvider* GetUrlStorageProvider(const BmUrl& url);

// The registered type that an "x-db-obj" URL names in its database
// (obtained in the current registry), or null; never raises.
ObjectTypeEntry* GetUrlObjectType(const BmUrl& url);
