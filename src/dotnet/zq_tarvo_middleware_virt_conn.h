// The connection of one request that the hosted web host carries: no
// socket; the request head arrives in one piece and is pushed back into
// the stream, the body is pulled and the answer pushed through static
// calls of the managed request context, which knows its request by the
// calling thread.
#pragma once

#include "net/bm_tcp_conn.h"

class DotNetCoreObject;
class DotNetLoadedAssembly;
class NameValueList;

class ZqTARVOMiddlewareVirtConn : public BmTcpConn {
 public:
  // Takes over context (may be null); assembly is not counted.
  ZqTARVOMiddlewareVirtConn(DotNetLoadedAssembly* assembly, DotNetCoreObject* context);
  ~ZqTARVOMiddlewareVirtConn() override;

  BmStr GetClassName() const override { return BmStr::FromText("ZqTARVOMiddlewareVirtConn"); }
  // 7 (end) until "$more" said a body follows; then a piece of it.
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // The caller's bytes, lent without a copy; 23 when the client is gone.
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int FlushOutput() override;
  // Only a flush: the object stays for the entry that made it.
  [[nodiscard]] int Close() override;
  [[nodiscard]] int CloseHandle() override { return 0; }
  [[nodiscard]] int SetReqLogin(const BmStr& login, bool confirmed) override;

  [[nodiscard]] int WriteRespHeader(int code, const BmStr& text, const NameValueList& headers);
  [[nodiscard]] int WriteRespStaticFile(const BmStr& path);

  DotNetCoreObject* Context() const { return context_; }
  bool more = false;

 private:
  DotNetLoadedAssembly* assembly_;
  DotNetCoreObject* context_;  // one reference, or null
};
