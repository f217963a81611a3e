// The cluster configuration: "cluster_config.xml" in the program's folder,
// read once at start-up (before any listener) into one process-wide record
// and its list of known nodes, read without a lock afterwards.
//
// Access tokens are the secrets of the links between nodes: compared in
// constant time (cluster_api.h) and never written to any log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_str.h"
#include "cluster/job_queue.h"

struct ClusterNode {
  BmStr id;
  // The node's host, with ":" and a port when given; "https://" before it
  // asks for TLS with the HTTP client's certificate checks. Slave nodes of
  // a master only.
  BmStr host;
  BmStr accessToken;
  // The tenants whose data the node's calls may name in multi-tenant
  // mode: "tenants", a comma-separated list, else the master's own
  // tenant_id; empty, the node names none.
  std::vector<std::string> tenants;
  std::mutex lock;  // guards greeted
  bool greeted = false;
  std::atomic<int64_t> lastPassStart{0};
  std::atomic<int64_t> lastPassEnd{0};
  // The cluster thread's own: the number of the last queued job the node
  // has received, kept in "<queue folder>-nodes" across restarts, and
  // whether it was read from there yet.
  uint32_t sentJob = 0;
  bool sentJobLoaded = false;
};

struct ClusterConfig {
  bool enabled = false;  // set last by a successful load
  BmStr nodeId;
  bool isMaster = false;
  BmStr tenantId;  // a master's "tenant_id"
  std::vector<std::unique_ptr<ClusterNode>> nodes;
  std::unique_ptr<JobQueue> jobQueue;  // master only: "queue/cluster"
};

// The process-wide record.
ClusterConfig& GetClusterConfig();

// Whether node may name tenant (exact bytes, as tenants are registered).
bool NodeServesTenant(const ClusterNode& node, std::string_view tenant);

// Reads the file when it exists (*loaded true then) through the form
// "x-app://app/qa_cluster_config.xmd". The first failing check raises its
// message: "Empty cluster node id", "Empty cluster node host", "Empty
// cluster node access token", "Empty peer cluster node id", "No slave
// nodes defined".
[[nodiscard]] int LoadClusterConfig(bool* loaded);
// The same from a given file (tests, and the start-up above).
[[nodiscard]] int LoadClusterConfigFrom(const BmStr& path, bool* loaded);

// The node of that id (exact bytes), or null.
ClusterNode* FindClusterNode(std::string_view id);
bool ClusterIsMaster();

// Test seam: back to no configuration.
void ResetClusterConfigForTest();
