// The store-hook branch of the "x-local" scheme: loads, writes and
// deletions of a hooked database's URLs through its hook object or hook
// document.
#pragma once

#include <cstdint>

class BmUrl;
class TFile;
class XmDbSpec;

// Writes up to this many bytes reach the hook as one Binary object; larger
// ones, and streams that cannot tell their size, as a temporary file.
inline constexpr uint64_t kHookInMemoryLimit = 1048576;

// The stored data as a new stream; the hook's own "not found" (4 or 20)
// gives 4, any other failure is returned as it is (both logged with hook
// debug); a hook that is only declared gives 2.
[[nodiscard]] int LoadHookUrl(const XmDbSpec& spec, const BmUrl& url, TFile** out);
// A write (stream) or deletion (no stream) through a bound hook.
[[nodiscard]] int PutHookUrl(const XmDbSpec& spec, const BmUrl& url, TFile* stream,
                             uint8_t strict_delete, uint8_t write_async);

// The trash copy of an old-style object document before its deletion,
// unless strict; its failure is logged and returned, and the caller keeps
// the document.
[[nodiscard]] int TrashOldStyleObject(const XmDbSpec& spec, const BmUrl& url,
                                      uint8_t strict_delete);
