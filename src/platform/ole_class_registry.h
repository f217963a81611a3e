// The classes, running objects and monikers that automation clients of this
// process can reach.
//
// Stands in for the platform's class registration (ProgIDs and class ids),
// object creation, the running-object table, moniker binding and creation
// from a file. No outside server exists here: a class is a factory function
// registered in the process (tests register fakes under the ProgIDs of the
// Office applications), a moniker or a file is bound through a resolver
// registered the same way. A ProgID that nobody registered does not
// resolve (REGDB_E_CLASSNOTREG), so creating "Word.Application" on a plain
// installation fails as it does on a machine without Word.
//
// The registry is guarded by its own lock; factories run outside it.
#pragma once

#include <cstdint>

#include "platform/ole_interfaces.h"

// Creation contexts; the registry records the one asked for.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_ALL = 0x17;
inline constexpr uint32_t STGM_READWRITE = 0x2;

// Makes a new object of the class and answers its interface iid (one
// reference for the caller) or a failing code. context is the value given
// at registration, clsctx what the creator asked for.
using OleFactoryFunction = HRESULT (*)(void* context, uint32_t clsctx, const IID& iid, void** out);

// Registers prog_id (matched without ASCII case) for the class id; a later
// registration of the same ProgID or class id replaces the earlier one.
void RegisterOleClass(const char16_t* prog_id, const CLSID& clsid, OleFactoryFunction factory,
                      void* context);
// Removes the registration of prog_id; unknown names are ignored.
void UnregisterOleClass(const char16_t* prog_id);

HRESULT CLSIDFromProgID(const char16_t* prog_id, CLSID* out);
// outer must be null (no aggregation).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid,
                         void** out);

// The running-object table: one object per class id (one reference held
// while registered); a null object removes the entry.
void RegisterActiveObject(const CLSID& clsid, IUnknown* object);
HRESULT GetActiveObject(const CLSID& clsid, void* reserved, IUnknown** out);

// Binds a display name (CoGetObject) or a file path (CoGetInstanceFromFile)
// to an object; MK_E_SYNTAX or STG_E_FILENOTFOUND when no resolver is set.
using OleNameResolver = HRESULT (*)(void* context, const char16_t* name, const IID& iid,
                                    void** out);
void SetOleMonikerResolver(OleNameResolver resolver, void* context);
void SetOleFileResolver(OleNameResolver resolver, void* context);
HRESULT CoGetObject(const char16_t* name, void* bind_options, const IID& iid, void** out);

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};
HRESULT CoGetInstanceFromFile(void* server_info, const CLSID* clsid, IUnknown* outer,
                              uint32_t clsctx, uint32_t mode, const char16_t* path, uint32_t count,
                              MULTI_QI* results);

// Per-thread initialisation; nothing needs setting up here, so both only
// count the calls a thread made and CoUninitialize takes one back (never
// below 0).
HRESULT OleInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, uint32_t mode);
void CoUninitialize();
// The calling thread's initialisations not yet taken back.
int GetOleInitCount();
inline constexpr uint32_t COINIT_MULTITHREADED = 0;
