// The master's cluster task: one thread that greets every known node, then
// for the life of the process sends the queued deletions to all nodes and
// runs a replication pass to each node at most every pass interval.
//
// Deletions reach it through the persistent job queue "queue/cluster"
// (cluster_config.h): whatever thread deletes a document or a large field
// on the master queues a job, and the job survives a restart.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

class JobInfo;
class XmApplication;
struct ClusterNode;

// The waits of the task. The test-only environment variable
// "TARVO_CLUSTER_TEST_FAST" (any non-empty value) shortens them so that
// program tests see several cycles.
struct ClusterTaskTimes {
  uint64_t cycleSleepMs = 1000;
  uint64_t failureSleepMs = 10000;
  int64_t passIntervalSeconds = 600;
  // Each cycle's end is logged ("Cluster task cycle <n> ended"), so that
  // tests count in cycles rather than in seconds.
  bool logCycles = false;
};
const ClusterTaskTimes& GetClusterTaskTimes();

// Queue one job (multi-tenant mode adds the current application's
// "TenantID"). Called after the deletion itself succeeded.
[[nodiscard]] int EnqueueClusterDeleteDoc(const BmUrl& url);
[[nodiscard]] int EnqueueClusterDeleteLargeField(const BmUrl& url, uint64_t id);

// "Hello" to the node; the node must answer its configured id
// ("Cluster node id mismatch: " + configured id + " " + answered id).
[[nodiscard]] int GreetPeerNode(ClusterNode* node);

// Sends every greeted node the next jobs after the last one it received
// (at most the queue's batch size), recording that number in
// "queue/cluster-nodes", then removes the jobs that every node has
// received. A job whose own content can never be sent is moved aside to
// "queue/cluster-failed" with an "errors" line; a failed call ends that
// node's turn with an "errors" line and the node gets the job again on a
// later call, while the other nodes go on.
[[nodiscard]] int ReadNextClusterJob();

// Starts the task on a master whose configuration loaded (the server's
// start-up); 3 when the thread cannot be created.
[[nodiscard]] int StartClusterTask();

// One replication pass of the application's default database to node.
[[nodiscard]] int RunDbReplication(ClusterNode* node, XmApplication* app);
