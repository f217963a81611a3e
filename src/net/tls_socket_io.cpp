/*
 * Gathers the records libssl writes and puts them on the socket in as few sends as possible.
 * BioWrite copies a record into hold_, or passes it to SendAll when it does not fit. BioRead
 * empties the buffer through SendHeld before any receive that may wait, because the peer may need
 * those bytes before it answers. A failed send is kept in failed_errno_, which later writes and
 * sends return without touching the socket again.
 */
#include "net/tls_socket_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

BIO_METHOD* TlsSocketIo::Method() {
  // Built on first use, and only once even when threads race here. A null result is kept as well,
  // so after a failed build NewBio goes on answering null.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "tarvo TLS socket");
    if (made != nullptr &&
        (BIO_meth_set_write(made, &BioWrite) != 1 || BIO_meth_set_read(made, &BioRead) != 1 ||
         BIO_meth_set_ctrl(made, &BioCtrl) != 1 || BIO_meth_set_create(made, &BioCreate) != 1)) {
      BIO_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

BIO* TlsSocketIo::NewBio() {
  BIO_METHOD* method = Method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio != nullptr) BIO_set_data(bio, this);
  return bio;
}

int TlsSocketIo::BioCreate(BIO* bio) {
  // BIO_new leaves a BIO uninitialised, and libcrypto refuses reads and writes on it until this is
  // set. NewBio attaches the object afterwards.
  BIO_set_init(bio, 1);
  return 1;
}

int TlsSocketIo::SendHeld() { return held_ == 0 ? failed_errno_ : SendAll(nullptr, 0); }

int TlsSocketIo::SendAll(const uint8_t* data, uint64_t length) {
  if (failed_errno_ != 0) return failed_errno_;
  // The held bytes come first because they are earlier records of the same stream.
  iovec parts[2] = {{hold_, held_}, {const_cast<uint8_t*>(data), length}};
  iovec* next = held_ != 0 ? parts : parts + 1;
  int count = held_ != 0 ? (length != 0 ? 2 : 1) : 1;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE could end the
    // process.
    ssize_t sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      failed_errno_ = errno;
      return failed_errno_;
    }
    auto left = static_cast<size_t>(sent);
    // Steps over what a partial send took. With 100 held and 300 new bytes, a send of 150 finishes
    // the first part and leaves the second at offset 50 with 250 to go.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  held_ = 0;
  return 0;
}

int TlsSocketIo::BioWrite(BIO* bio, const char* data, int length) {
  auto* self = static_cast<TlsSocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  auto size = static_cast<uint32_t>(length);
  // With 16000 bytes held, a record of 384 still fits; one of 385 goes out together with the held
  // bytes.
  if (self->failed_errno_ == 0 && self->held_ + size <= kHoldSize) {
    memcpy(self->hold_ + self->held_, data, size);
    self->held_ += size;
    return length;
  }
  if (int error = self->SendAll(reinterpret_cast<const uint8_t*>(data), size)) {
    errno = error;  // libssl reports the failed system call by errno
    return -1;
  }
  return length;
}

int TlsSocketIo::BioRead(BIO* bio, char* buffer, int length) {
  auto* self = static_cast<TlsSocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  // The flag is cleared first, so this try happens once. Any receive error falls through to the
  // normal path, which sends the held records and receives again.
  if (self->tickets_wait_) {
    self->tickets_wait_ = false;
    ssize_t got;
    do {
      got = recv(self->socket_, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      self->eof_ = true;
      return 0;
    }
  }
  // libssl reads only when what it has is used up: the peer may be waiting
  // for what we hold.
  if (int error = self->SendHeld()) {
    errno = error;
    return -1;
  }
  for (;;) {
    ssize_t got =
        recv(self->socket_, buffer, static_cast<size_t>(length), self->no_wait_ ? MSG_DONTWAIT : 0);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      self->eof_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    // A receive time-out reads as a socket BIO's would: a retry libssl
    // reports as wanting to read.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long TlsSocketIo::BioCtrl(BIO* bio, int command, long /*number*/, void* pointer) {
  auto* self = static_cast<TlsSocketIo*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      // libssl flushes after every flight and every ticket; the session
      // knows better when the peer needs the bytes.
      return 1;
    case BIO_CTRL_EOF:
      return self->eof_ ? 1 : 0;
    case BIO_CTRL_WPENDING:
      return self->held_;
    case BIO_CTRL_PENDING:
      return 0;
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = self->socket_;
      return self->socket_;
    default:
      return 0;
  }
}
