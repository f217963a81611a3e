// The receiving side of the cluster API: requests under "/api/cluster/"
// from other nodes, authenticated by the bearer token of the calling
// node's link (compared in constant time), routed to the tenant they name
// in multi-tenant mode, and run on the current application's default
// database.
//
// Client-sent names (parameters, the method, the tenant id) are only
// compared, never interned. URL parameters name the default database as
// their host, and no ".." segment or encoded separator passes in their
// path.
#pragma once

class KvTrans;

// 0 answered; 2 stopped with the server; else the error the transaction
// turns into an error answer.
[[nodiscard]] int HandleClusterApi(KvTrans* trans);

// The node's token against the request's "Authorization" header: "Bearer "
// (exact case) and the token, compared in constant time.
struct ClusterNode;
[[nodiscard]] int CheckClusterAuth(KvTrans* trans, const ClusterNode& node);
