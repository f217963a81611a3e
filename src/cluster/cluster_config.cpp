/*
 * Reads the cluster settings document into one process-wide record and answers lookups on it.
 * ReadConfig fills that record in place through ReadList and ReadNode, and a master then opens its
 * job queue. The enabled flag is set after all of this, so ClusterIsMaster answers false until a
 * load has succeeded. No lock guards the record here, so loading has to finish before other
 * threads read it.
 */
#include "cluster/cluster_config.h"

#include "app/app_doc_values.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/xm_elem.h"
#include "platform/program_path.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// ClusterNode holds a mutex and atomics and so cannot be moved; behind a unique_ptr it keeps its
// address while the vector grows, and the returned pointer stays good.
ClusterNode* AppendNode(ClusterConfig* config) {
  config->nodes.push_back(std::make_unique<ClusterNode>());
  return config->nodes.back().get();
}

// The entry's "tenants", split at commas with the blanks around each
// name dropped; without one, the master's own tenant.
void ReadTenants(XmElem* entry, const BmStr& own_tenant, ClusterNode* node) {
  const BmStr list = ElemChildText(entry, "tenants");
  std::string_view rest(list.Text(), list.length);
  // A list of nothing but blanks counts as absent and falls back to own_tenant, while "," passes
  // this test and leaves the node without tenants.
  if (rest.find_first_not_of(" \t") == std::string_view::npos) {
    if (!own_tenant.IsEmpty()) node->tenants.emplace_back(own_tenant.Text(), own_tenant.length);
    return;
  }
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t first = name.find_first_not_of(" \t");
    // Empty pieces are dropped: "t1, ,t2" gives "t1" and "t2".
    if (first == std::string_view::npos) continue;
    // For " t1 " the first non-blank is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    node->tenants.emplace_back(name);
  }
}

// id, host and access token of one entry; each check in its order.
int ReadNode(XmElem* entry, ClusterNode* node, const char* empty_id, bool with_host,
             const BmStr& own_tenant) {
  node->id = ElemChildText(entry, "id");
  if (node->id.IsEmpty()) return RaiseError(empty_id);
  // Without with_host the host stays empty, which the cluster task takes as a node it must not
  // call.
  if (with_host) {
    node->host = ElemChildText(entry, "host");
    if (node->host.IsEmpty()) return RaiseError("Empty cluster node host");
  }
  node->accessToken = ElemChildText(entry, "access_token");
  if (node->accessToken.IsEmpty()) return RaiseError("Empty cluster node access token");
  ReadTenants(entry, own_tenant, node);
  return 0;
}

// A missing list is no error and adds no nodes; otherwise the first bad entry ends the reading
// with its status.
int ReadList(ClusterConfig* config, XmElem* top, const char* list, const char* empty_id,
             bool with_host) {
  XmElem* entries = ElemChild(top, list);
  if (entries == nullptr) return 0;
  for (XmElem* entry : entries->Children) {
    if (int status = ReadNode(entry, AppendNode(config), empty_id, with_host, config->tenantId)) {
      return status;
    }
  }
  return 0;
}

int ReadConfig(ClusterConfig* config, XmElem* top) {
  config->nodeId = ElemChildText(top, "node_id");
  if (config->nodeId.IsEmpty()) return RaiseError("Empty cluster node id");
  config->isMaster = ElemChildFlag(top, "is_master");
  if (config->isMaster) {
    // Must be read before the lists, because ReadList hands it to each entry as the tenant to use
    // when "tenants" is absent.
    config->tenantId = ElemChildText(top, "tenant_id");
    WriteLogLine("", StrConcatText("Tenant ID: ", config->tenantId).Text(), 255);
    if (int status = ReadList(config, top, "slave_nodes", "Empty cluster node id", true)) {
      return status;
    }
  } else if (XmElem* master = ElemChild(top, "master_node")) {
    const BmStr id = ElemChildText(master, "id");
    // A master_node entry without an id is skipped, not refused; once it has an id, the access
    // token is required.
    if (!id.IsEmpty()) {
      ClusterNode* node = AppendNode(config);
      node->id = id;
      node->accessToken = ElemChildText(master, "access_token");
      if (node->accessToken.IsEmpty()) return RaiseError("Empty cluster node access token");
      ReadTenants(master, config->tenantId, node);
    }
  }
  return ReadList(config, top, "nodes", "Empty peer cluster node id", false);
}

// The record receives the queue only after Open succeeds, so a non-null jobQueue is an opened one;
// on failure the local pointer frees it.
int OpenJobQueue(ClusterConfig* config) {
  auto queue = std::make_unique<JobQueue>();
  queue->directory = JoinPath(GetCurrentApplication()->dataDir, BmStr::FromText("queue/cluster"));
  if (int status = MakeDirectoryChain(queue->directory)) return status;
  if (int status = queue->Open()) return status;
  config->jobQueue = std::move(queue);
  return 0;
}

}  // namespace

bool NodeServesTenant(const ClusterNode& node, std::string_view tenant) {
  for (const std::string& name : node.tenants) {
    if (name == tenant) return true;
  }
  return false;
}

ClusterConfig& GetClusterConfig() {
  static ClusterConfig* config = new ClusterConfig;  // read by threads until exit
  return *config;
}

int LoadClusterConfig(bool* loaded) {
  return LoadClusterConfigFrom(JoinPath(BmStr::FromText(platform::GetProgramDirectory().c_str()),
                                        BmStr::FromText("cluster_config.xml")),
                               loaded);
}

int LoadClusterConfigFrom(const BmStr& path, bool* loaded) {
  *loaded = false;
  // No file is a valid setup: the result is 0 with *loaded false, so callers need both values to
  // tell it from a finished load.
  if (!PathExists(path.Text())) return 0;
  DocOpenParams params;
  DocLoadOptions options;
  if (int status = options.FormUrl.Parse("x-app://app/qa_cluster_config.xmd", BmUrl::Empty())) {
    return status;
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(FilePathToFileUrl(path.Text()), nullptr, params, options, &doc)) {
    return status;
  }
  ClusterConfig& config = GetClusterConfig();
  int status = ReadConfig(&config, doc->TopElem());
  // Released before the status is checked, so a failed read gives up the document reference too.
  doc->Release();
  if (status != 0) return status;
  if (config.isMaster) {
    if (config.nodes.empty()) return RaiseError("No slave nodes defined");
    if ((status = OpenJobQueue(&config)) != 0) return status;
  }
  config.enabled = true;
  *loaded = true;
  WriteLogLine("", "Cluster configuration loaded", 255);
  return 0;
}

// The record keeps ownership of the node, and the pointer holds until the node list is cleared.
// With duplicate ids the first one read wins.
ClusterNode* FindClusterNode(std::string_view id) {
  for (const auto& node : GetClusterConfig().nodes) {
    if (std::string_view(node->id.Text(), node->id.length) == id) return node.get();
  }
  return nullptr;
}

// isMaster is set early in the read, so it counts only together with enabled.
bool ClusterIsMaster() {
  const ClusterConfig& config = GetClusterConfig();
  return config.enabled && config.isMaster;
}

// Destroys the nodes and the queue, so no thread may still be using them or a pointer from
// FindClusterNode.
void ResetClusterConfigForTest() {
  ClusterConfig& config = GetClusterConfig();
  config.enabled = false;
  config.nodeId = BmStr();
  config.isMaster = false;
  config.tenantId = BmStr();
  config.nodes.clear();
  config.jobQueue.reset();
}
