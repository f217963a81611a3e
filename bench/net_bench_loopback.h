// Connected socket pairs over 127.0.0.1 for the network benchmarks.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/tcp_socket.h"

namespace netbench {

constexpr uint32_t kLoopback = 0x7F000001;

// A connected client socket and the server's accepted end.
inline void ConnectLoopback(int* client, int* server) {
  int listener = -1;
  uint16_t port = 0;
  (void)platform::CreateTcpSocket(&listener);
  (void)platform::BindAndListen(listener, kLoopback, 0, 1);
  (void)platform::GetLocalPort(listener, &port);
  (void)platform::CreateTcpSocket(client);
  (void)platform::ConnectTcpSocket(*client, kLoopback, port);
  uint32_t address;
  uint16_t peer_port;
  (void)platform::AcceptTcp(listener, server, &address, &peer_port);
  (void)platform::CloseSocket(listener);
  (void)platform::SetTcpNoDelay(*client);
}

// A loopback pair whose server end is read and discarded by a thread
// until the client's end shuts down.
struct DrainedPair {
  int client = -1;
  int server = -1;
  std::thread drain;
  DrainedPair() {
    ConnectLoopback(&client, &server);
    drain = std::thread([fd = server] {
      char buf[65536];
      while (recv(fd, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~DrainedPair() {
    if (client >= 0) platform::ShutdownSocket(client);
    drain.join();
    close(server);
    if (client >= 0) close(client);
  }
  // Hands the client socket to a connection that closes it.
  int TakeClient() {
    int fd = client;
    client = -1;
    return fd;
  }
};

}  // namespace netbench
