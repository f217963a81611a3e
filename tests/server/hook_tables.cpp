// Every hook table of every folder, entry by entry, as the program's
// start-up leaves it. A table that gains an entry stops compiling here
// until the entry is listed (each table's size is checked against its
// list), so a new hook cannot slip past the wiring test.
#include "hook_tables.h"

#include <algorithm>
#include <string_view>

#include "app/app_global_settings.h"
#include "app/app_query_hooks.h"
#include "app/app_request_view.h"
#include "app/app_script_hooks.h"
#include "app/app_service_hooks.h"
#include "app/mime_message_record.h"
#include "app/xm_ext_plugin_connector.h"
#include "base/runtime_hooks.h"
#include "base/script_hooks.h"
#include "builtins/builtin_functions.h"
#include "builtins/global_hook_objects.h"
#include "builtins/global_properties.h"
#include "builtins/phone_functions.h"
#include "builtins/print_form_hooks.h"
#include "clientapi/json_api_design_hooks.h"
#include "clientapi/remote_method_check.h"
#include "clientapi/web_service.h"
#include "documents/doc_delete.h"
#include "documents/doc_thread.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc_script.h"
#include "elements/elem_script_hooks.h"
#include "elements/object_model_hooks.h"
#include "elements/storage_provider_face.h"
#include "forms/form_source_hooks.h"
#include "host/bm_thread.h"
#include "host/console_shell.h"
#include "host/daemon_host.h"
#include "host/dotnet_host.h"
#include "host/server_config.h"
#include "host/shell_folders.h"
#include "host/sys_access.h"
#include "net/http_client_settings.h"
#include "script/global_code_bindings.h"
#include "script/js_class_declaration.h"
#include "script/js_dll_wrapper.h"
#include "script/js_global_object.h"
#include "script/js_value_xml.h"
#include "script/url_stream_hooks.h"
#include "scriptlib/js_thread.h"
#include "sql/sql_catalog.h"
#include "sql/sql_xq_translation.h"
#include "storage/catalog_rebuild.h"
#include "storage/catalog_update.h"
#include "storage/lds_client_hooks.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_script.h"
#include "util/disk_services.h"
#include "util/file_url_scheme.h"
#include "util/ui_language_hooks.h"
#include "web/active_page.h"
#include "web/dispatch_table.h"
#include "web/server_services.h"
#include "web/web_auth_hooks.h"
#include "web/web_hooks.h"
#include "xquery/xq_result_cache.h"

namespace {

// Counts the entries of a stringized list as its commas plus one: "E(search), E(provider)" has one
// comma and gives 2. #__VA_ARGS__ turns the arguments into text before E is expanded, so the comma
// inside E's own body is not counted. A trailing comma, or a second argument to E, would raise the
// count and fail the size check.
constexpr size_t CountListed(std::string_view entries) {
  // std::count returns a signed number; the cast lets the result be multiplied and compared with
  // sizeof values without mixing signs.
  return static_cast<size_t>(std::count(entries.begin(), entries.end(), ',')) + 1;
}

}  // namespace

// E(field) reads the entry of the table t in scope; TABLE checks that the
// list names as many entries as the table holds (every entry is a pointer).
#define E(field) \
  HookEntryState { #field, t.field != nullptr }
// The size check compares counts and E's member access checks names, so entries may stand in any
// order, but a misspelt or removed field does not compile. With 8-byte pointers, ThreadHooks and
// its two entries must measure 16 bytes; a third pointer makes it 24 and stops the build. The
// block gives each use its own t, and the do-while makes it one statement that takes the
// semicolon.
#define TABLE(Type, getter, ...)                                                     \
  do {                                                                               \
    static_assert(sizeof(Type) == CountListed(#__VA_ARGS__) * sizeof(void*),         \
                  "every entry of " #Type " is listed in tests/server/hook_tables"); \
    const Type& t = getter;                                                          \
    out.push_back({#Type, {__VA_ARGS__}});                                           \
  } while (0)

// Takes a snapshot: the getters are called and the pointers compared during the call, so a hook
// set later shows only in a new walk. Walk after InstallProgram and StartProgramRuntime, as the
// wiring test does, or the entries they fill read as unset. The names are string literals made by
// the macros, so the pointers in the result stay valid after the return.
std::vector<HookTableState> WalkHookTables() {
  std::vector<HookTableState> out;
  // A new table needs its header included above and a TABLE line that spells the struct's name as
  // its declaration does, because the wiring test compares that text with the struct names it
  // finds under src. An entry that start-up leaves null is still listed here and gets a row in
  // UnfilledHooks.
  TABLE(NotesHooks, GetNotesHooks(), E(load_notes_api), E(switch_to_id_file), E(raise_notes_error),
        E(wait_ms));
  // exec_xquery is an entry of SqlXQueryHooks too. The wiring test looks entries up by table and
  // name together, so excusing one of them does not excuse the other.
  TABLE(AppQueryHooks, GetAppQueryHooks(), E(exec_xquery), E(query_lds_server), E(lds_legacy_eval),
        E(lds_load_url), E(load_lds_records), E(lds_get_mod_objects), E(lds_delete_doc),
        E(exec_zone_xquery), E(send_lds_legacy_request));
  // A table of one entry has no comma in its list; the one that CountListed adds makes the count
  // right.
  TABLE(AppRequestHooks, GetAppRequestHooks(), E(current_request));
  TABLE(AppScriptHooks, GetAppScriptHooks(), E(ui_text_root), E(list_code_source_files),
        E(list_sample_screen_forms), E(register_sample_screen_form), E(parse_screen_form),
        E(load_ui_text_doc), E(new_safe_elem), E(tick_count));
  TABLE(AppServiceHooks, GetAppServiceHooks(), E(open_ft_index), E(start_ft_task),
        E(flush_ft_index), E(stop_lucene_task), E(create_ft_provider), E(load_screen_form),
        E(load_ui_template_file), E(start_tenant), E(start_xdb_agent), E(clock_seconds), E(pause));
  TABLE(MailHooks, GetMailHooks(), E(decode), E(fill_doc), E(current_date));
  TABLE(PrintFormHooks, GetPrintFormHooks(), E(write_print_form_html), E(write_print_form_rtf));
  TABLE(ExtPluginHooks, GetExtPluginHooks(), E(tick_count), E(sleep_ms));
  // This list has 21 entries and so 20 commas, which asks for 168 bytes with 8-byte pointers. Line
  // breaks between the arguments become spaces in the stringized text and do not change the count.
  TABLE(RuntimeHooks, GetRuntimeHooks(), E(write_log_line), E(append_log_file), E(append_to_file),
        E(ensure_directory), E(log_echoes_to_console), E(write_console_message), E(thread_count),
        E(dotnet_host_debug), E(dotnet_collect_memory), E(dotnet_console_message),
        E(ui_text_document), E(ui_language), E(current_thread_object), E(system_error_text),
        E(format_date), E(parse_date), E(current_date), E(logging_stopped), E(current_tenant_id),
        E(dotnet_write_log), E(format_source_position));
  TABLE(ScriptHooks, GetScriptHooks(), E(new_plain_object), E(plain_object_member_count),
        E(plain_object_member), E(new_array), E(new_environment), E(free_environment),
        E(find_variable), E(is_restricted_context));
  TABLE(JsonApiDesignHooks, GetJsonApiDesignHooks(), E(list_sample_screen_forms),
        E(list_ui_templates));
  TABLE(RemoteMethodHooks, GetRemoteMethodHooks(), E(remote_server));
  TABLE(LdsServiceHooks, GetLdsServiceHooks(), E(eval));
  TABLE(DeleteHooks, GetDeleteHooks(), E(check_write_access), E(enqueue_cluster_delete_doc),
        E(queue_doc_ft_delete), E(ft_delete_doc));
  TABLE(DocThreadHooks, GetDocThreadHooks(), E(start));
  TABLE(DocumentAppHooks, GetDocumentAppHooks(), E(current_doc_list), E(lds_client_mode));
  TABLE(LdsHooks, GetLdsHooks(), E(unlock_url));
  // An entry such as ft_v2 or lds_server_mode counts as set once its pointer is there. The walk
  // does not call it, so what it would answer plays no part.
  TABLE(SaveHooks, GetSaveHooks(), E(current_request), E(method_task_auth_object),
        E(app_write_doc_info), E(app_instance_id), E(lds_server_mode), E(xml_export_tabs), E(ft_v2),
        E(before_save_triggers), E(save_triggers), E(ft_queue_doc_update), E(ft_put_doc),
        E(ft_put_large_field), E(ft_delete_large_field), E(cluster_master),
        E(enqueue_cluster_delete_large_field), E(invalidate_lds_query_cache),
        E(notify_lds_object_changed), E(invalidate_doc_catalog_caches),
        E(ft_queue_doc_recheck));
  // The name ends in Services, one of the suffixes the wiring test's header search accepts beside
  // Hooks and Factories. A table struct with another ending would be walked here but not found
  // there, and the test's last comparison of the two counts would fail.
  TABLE(StorageServices, GetStorageServices(), E(get_storage_provider), E(is_remote),
        E(parse_object_doc_url_path), E(get_old_style_object_doc_id), E(obtain_db),
        E(add_shared_doc), E(replace_shared_doc), E(register_catalog), E(make_object_doc_url),
        E(update_catalogs), E(update_secondary_objects), E(remove_secondary_objects),
        E(trash_db_of));
  TABLE(DocScriptHooks, GetDocScriptHooks(), E(obtain_new_doc_id), E(find_object_type),
        E(lds_provider), E(run_combo_page));
  TABLE(ElemScriptHooks, GetElemScriptHooks(), E(run_form_method), E(call_elem_method_code),
        E(call_elem_method_code_in_class_scope), E(current_auth_object));
  TABLE(ObjectModelHooks, GetObjectModelHooks(), E(find_catalog), E(catalog_record_form),
        E(catalog_db_name), E(default_db_name), E(record_object_type), E(make_object_doc_url),
        E(make_old_style_object_url));
  // StorageServices holds a get_storage_provider as well. They are separate pointers and both are
  // reported, so a start-up that fills just one of them is noticed.
  TABLE(StorageProviderHooks, GetStorageProviderHooks(), E(get_storage_provider));
  TABLE(FormSourceHooks, GetFormSourceHooks(), E(check_design_db), E(fetch_remote_form),
        E(load_combo_form), E(current_registry));
  TABLE(ThreadHooks, GetThreadHooks(), E(current_application), E(enter_application));
  TABLE(JsThreadCallerHooks, GetJsThreadCallerHooks(), E(copy_caller), E(enter_caller),
        E(free_caller));
  TABLE(ConsoleHooks, GetConsoleHooks(), E(eval_console_expr), E(call_script_function),
        E(rebuild_catalogs));
  TABLE(ServerHooks, GetServerHooks(), E(init_server_config), E(run_server), E(announce_stop),
        E(stop_server), E(start_script_runtime));
  TABLE(ServerConfigHooks, GetServerConfigHooks(), E(after_global_settings));
  TABLE(DotNetHostHooks, GetDotNetHostHooks(), E(start), E(invoke_static), E(create_object),
        E(stop), E(start_vfs), E(set_mapping_callback), E(zip));
  TABLE(ShellFolderHooks, GetShellFolderHooks(), E(current_application_id));
  TABLE(SysAccessHooks, GetSysAccessHooks(), E(check_path_allowed));
  TABLE(NativeClassAccessHooks, GetNativeClassAccessHooks(), E(check_caller));
  TABLE(GlobalCodeAccessHooks, GetGlobalCodeAccessHooks(), E(check));
  TABLE(HttpClientHooks, GetHttpClientHooks(), E(decode_mime_header_text));
  // The getter's name lacks the Js of the type. Tables are reported under the Type argument, so a
  // row in UnfilledHooks has to say JsClassReloadHooks.
  TABLE(JsClassReloadHooks, GetClassReloadHooks(), E(load_if_changed), E(commit),
        E(release_loaded));
  TABLE(SafeObjectHooks, GetSafeObjectHooks(), E(create), E(lock), E(unlock));
  TABLE(UrlStreamHooks, GetUrlStreamHooks(), E(load), E(put));
  TABLE(SqlXQueryHooks, GetSqlXQueryHooks(), E(exec_xquery));
  TABLE(XqResultCacheHooks, GetXqResultCacheHooks(), E(lookup), E(store), E(drop_count),
        E(ticks));
  // Not the same table as SqlXQueryHooks above; only the text of Type keeps the two apart in the
  // result.
  TABLE(SqlXqHooks, GetSqlXqHooks(), E(eval_flwor_over_sql_seq));
  TABLE(TaskProgressHooks, GetTaskProgressHooks(), E(start), E(message), E(finish));
  TABLE(OwnFtSearchHooks, GetOwnFtSearchHooks(), E(search), E(provider));
  TABLE(CatalogRebuildHooks, GetCatalogRebuildHooks(), E(rebuild_through_hook), E(stop_requested));
  TABLE(CatalogUpdateHooks, GetCatalogUpdateHooks(), E(drop_xquery_cache_entries),
        E(queue_doc_ft_update), E(queue_doc_ft_delete));
  TABLE(LdsClientHooks, GetLdsClientHooks(), E(load_url), E(put_url), E(delete_url),
        E(legacy_delete_url), E(legacy_protocol), E(send_legacy_request),
        E(run_create_doc));
  TABLE(StorageAppHooks, GetStorageAppHooks(), E(current_db_registry), E(set_up_new_db),
        E(app_spec_loaded), E(default_db_name), E(restricted_file_access));
  TABLE(FileSchemeHooks, GetFileSchemeHooks(), E(check_path_allowed));
  TABLE(DbSqlScriptHooks, GetDbSqlScriptHooks(), E(open_connection), E(exec_sql));
  // With 13 entries the struct measures 104 bytes on 8-byte pointers. A fourteenth pointer makes
  // it 112, and the build stops with a message naming DiskServices until its E is added.
  TABLE(DiskServices, GetDiskServices(), E(open_file), E(get_file_info), E(is_directory),
        E(is_symbolic_link), E(open_listing), E(read_listing), E(close_listing),
        E(create_directory), E(copy_file), E(move_entry), E(replace_file), E(delete_entry),
        E(take_unique_number));
  TABLE(UiLanguageHooks, GetUiLanguageHooks(), E(ui_language), E(ui_texts_loaded),
        E(find_ui_text_value));
  TABLE(ActivePageFactories, GetActivePageFactories(), E(make_response_object),
        E(make_trans_def_object));
  // The wiring test's pattern spells this struct out, since it has none of the three suffixes;
  // renaming it means changing the pattern too. url_handlers is recorded like the rest, by whether
  // it is null, and nothing behind the pointer is looked at.
  TABLE(WebDispatchTable, GetWebDispatchTable(), E(client_api), E(cluster_api),
        E(list_code_library_apis), E(code_library_api), E(web_service), E(url_handlers),
        E(pass_access_gate));
  TABLE(ServerServiceHooks, GetServerServiceHooks(), E(register_request_object),
        E(intern_xquery_function_names), E(register_notes_classes), E(load_cluster_config),
        E(cluster_is_master), E(start_cluster_task), E(enable_multi_tenant_mode),
        E(uses_hosted_full_text), E(start_lucene_task), E(load_lds_service_library),
        E(close_lds_server_session), E(middleware_object), E(static_files_by_middleware));
  TABLE(WebAuthHooks, GetWebAuthHooks(), E(provider_process_auth), E(check_save_access),
        E(check_write_access), E(load_auth_provider_library), E(find_session_login),
        E(obtain_session_login), E(renew_session_id), E(now_seconds), E(sleep_ms));
  TABLE(WebAppHooks, GetWebAppHooks(), E(web_directory), E(select_request_tenant),
        E(accept_ntlm_token), E(call_on_web_request), E(call_on_web_request_finish),
        E(encode_mime_header_text), E(app_module_mode), E(process_auth), E(check_url_read_access),
        E(web_session_count), E(drop_web_sessions), E(list_lds_sessions), E(multi_tenant_mode),
        E(sql_pool), E(flush_applications), E(tenant_name));
  TABLE(GlobalFunctionHooks, GetGlobalFunctionHooks(), E(register_builtin_functions));
  TABLE(BuiltinRegistrarHooks, GetBuiltinRegistrarHooks(), E(dotnet_core_host), E(app_client),
        E(remote_task), E(db_copier), E(ui_templates), E(ext_app_connector));
  TABLE(BuiltinPropertyHooks, GetBuiltinPropertyHooks(), E(ui_builder));
  TABLE(PhonePassHooks, GetPhonePassHooks(), E(extract_phones));
  TABLE(MiddlewareHooks, GetMiddlewareHooks(), E(make_middleware));
  // The order of the tables does not matter to the wiring test, which looks names up or collects
  // them in sets. That test adds the names in kTestSeamTables itself before it compares the walked
  // tables with the headers.
  return out;
}

#undef TABLE
#undef E
