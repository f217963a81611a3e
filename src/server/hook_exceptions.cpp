/*
 * Holds a constant table of hook entries that may stay unset and hands it out as a read-only view.
 * Nothing here looks at the hooks themselves: the rows are plain text, which a reader of the list
 * has to match by table and entry name.
 */
#include "server/hook_exceptions.h"

namespace {

// Subsystems not built yet, by folder name; "tests" for seams whose null is
// the real clock or the default behaviour.
constexpr char kTests[] = "tests";

// Rows are grouped by folder, and a heading without rows means that folder has no listed entry.
// Each row but start_xdb_agent carries kTests, so that one is the only entry said to be waiting
// for another part of the program.
constexpr UnfilledHook kUnfilled[] = {
    // base
    {"RuntimeHooks", "current_date", kTests, "the system clock"},
    // script
    {"UrlStreamHooks", "load", kTests, "BmUrl::Load through the URL-scheme registry"},
    {"UrlStreamHooks", "put", kTests, "BmUrl::Put through the URL-scheme registry"},
    // net
    // forms
    // elements
    // documents
    {"DocThreadHooks", "start", kTests, "the document thread starts at once"},
    // storage
    {"CatalogRebuildHooks", "rebuild_through_hook", kTests, "the hook storage's own rebuild"},
    {"CatalogRebuildHooks", "stop_requested", kTests, "the process's stop request"},
    {"XqResultCacheHooks", "ticks", kTests, "the monotonic 64-bit clock"},
    // sql
    // app
    {"NotesHooks", "wait_ms", kTests, "a real pause"},
    {"AppScriptHooks", "tick_count", kTests, "the system tick count"},
    {"AppServiceHooks", "start_xdb_agent", "server (the runtime start starts the agent)",
     "the block-file agent the program started at the runtime start"},
    {"AppServiceHooks", "clock_seconds", kTests, "the monotonic clock"},
    {"AppServiceHooks", "pause", kTests, "a real pause"},
    {"MailHooks", "current_date", kTests, "the system clock"},
    {"ExtPluginHooks", "tick_count", kTests, "the system tick count"},
    {"ExtPluginHooks", "sleep_ms", kTests, "a real pause"},
    // web
    {"WebAuthHooks", "now_seconds", kTests, "the system clock"},
    {"WebAuthHooks", "sleep_ms", kTests, "a real pause"},
    {"WebAppHooks", "web_directory", kTests, "the application's web folder, else WEB-DIR"},
    {"WebDispatchTable", "url_handlers", kTests, "the application's DispatchUrlHandlers"},
    // clientapi
    // builtins
};

}  // namespace

// The span and its string views point at static data, so callers may keep them.
std::span<const UnfilledHook> UnfilledHooks() { return kUnfilled; }
