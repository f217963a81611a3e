// What the server's start-up asks of subsystems that sit above the web
// server or are not built here (the request objects, XQuery, the remote
// data service, full-text indexing, the cluster and tenants, Notes, the
// hosted middleware), as narrow hooks.
//
// Set by the program (or the subsystem's own install call) before the
// daemon thread starts and read without a lock afterwards; tests set fakes
// and put them back. A null hook takes the path of a process without that
// service, named beside it.
#pragma once

class BmObject;
class KvTrans;

struct ServerServiceHooks {
  // Registers the Request and Response members. Null: nothing to register.
  int (*register_request_object)() = nullptr;
  // Interns the XQuery engine's function names. Null: no XQuery engine.
  void (*intern_xquery_function_names)() = nullptr;
  // Registers the Notes script classes. Null: 0, no Notes classes.
  int (*register_notes_classes)() = nullptr;
  // Reads the cluster configuration; *loaded tells that one was found.
  // Null: 0, no configuration.
  int (*load_cluster_config)(bool* loaded) = nullptr;
  // The loaded configuration names this node the master. Null: false.
  bool (*cluster_is_master)() = nullptr;
  // Creates and starts the cluster task thread. Null: 0, no task.
  int (*start_cluster_task)() = nullptr;
  // Switches multi-tenant mode on when the settings ask for it. Null: 0,
  // one application.
  int (*enable_multi_tenant_mode)() = nullptr;
  // A database uses the hosted full-text provider. Null: false.
  bool (*uses_hosted_full_text)() = nullptr;
  // Creates and starts the hosted full-text task; its status is not
  // looked at. Null: no task.
  int (*start_lucene_task)() = nullptr;
  // Loads the data service's library; its status is not looked at. Null:
  // no data service.
  int (*load_lds_service_library)() = nullptr;
  // Ends the session with the remote data server after a failed module
  // selection. Null: nothing to end.
  void (*close_lds_server_session)() = nullptr;
  // The hosted middleware object that the script function
  // SetGlobalTARVOMiddlewareObject set, borrowed. Null: none.
  BmObject* (*middleware_object)() = nullptr;
  // The hosted web host sends the bytes of the static files this
  // transaction answers itself (its write-static-content setting). Null:
  // the server copies every file.
  bool (*static_files_by_middleware)(KvTrans* trans) = nullptr;
};
ServerServiceHooks& GetServerServiceHooks();
