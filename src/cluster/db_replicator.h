// One replication pass: the application's default database compared with
// the same database on one node, and what differs sent through the cluster
// API. The master is the only writer; the node's data is read only to
// decide what to send.
//
// Static files: copied when missing or different at the node; files only
// at the node are reported, never deleted. Objects, type by type in the
// database's order: a type whose form has "last_mod_date" is compared by
// date (objects only at the node stay), any other type by its XML (objects
// only at the node are deleted there). A pass without a start date (the
// first after a start of the process) compares every object, so a new or
// emptied node receives everything.
#pragma once

#include "base/date_time.h"
#include "base/bm_str.h"

class XmApplication;
struct ClusterNode;

struct DbReplicator {
  XmApplication* application = nullptr;
  ClusterNode* destination = nullptr;
  bool hasStartDate = false;
  DateTime startDate;
  BmStr logName;  // empty: the console log

  // "Application has not been set", "Destination cluster node has not
  // been set"; else the first failing step's status (2 on a stop request).
  [[nodiscard]] int Run();
};
