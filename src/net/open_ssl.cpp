#include "net/open_ssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "base/bm_alloc.h"
#include "base/thread_error.h"
#include "platform/tcp_socket.h"

namespace {

std::mutex& LoaderLock() {
  static std::mutex lock;
  return lock;
}
bool loaded = false;

std::mutex& ReadyLock() {
  static std::mutex lock;
  return lock;
}
bool ready = false;

void* AllocateForOpenSsl(size_t size, const char* /*file*/, int /*line*/) { return BmAlloc(size); }

// realloc's own contract, which OpenSSL passes on unchanged: a null block
// allocates, a size of 0 frees.
void* ReallocateForOpenSsl(void* block, size_t size, const char* /*file*/, int /*line*/) {
  if (block == nullptr) return BmAlloc(size);
  if (size == 0) {
    BmFree(block);
    return nullptr;
  }
  return BmRealloc(block, size);
}

void FreeForOpenSsl(void* block, const char* /*file*/, int /*line*/) { BmFree(block); }

// Under the loader's lock, before OpenSSL's first allocation; OpenSSL
// refuses (and keeps its malloc) once it has allocated, so a retry after a
// failed load changes nothing.
void HandOverAllocator() {
  (void)CRYPTO_set_mem_functions(&AllocateForOpenSsl, &ReallocateForOpenSsl, &FreeForOpenSsl);
}

}  // namespace

bool OpenSslUsesProgramAllocator() {
  CRYPTO_malloc_fn allocate = nullptr;
  CRYPTO_realloc_fn reallocate = nullptr;
  CRYPTO_free_fn release = nullptr;
  CRYPTO_get_mem_functions(&allocate, &reallocate, &release);
  return allocate == &AllocateForOpenSsl && reallocate == &ReallocateForOpenSsl &&
         release == &FreeForOpenSsl;
}

int LoadOpenSslLibraries() {
  std::lock_guard<std::mutex> guard(LoaderLock());
  if (loaded) return 0;
  HandOverAllocator();
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) !=
      1) {
    return RaiseOpenSslFailure("Unable to initialise OpenSSL");
  }
  // libssl writes to its sockets with write(2): a peer that went away must
  // give an error, not end the process.
  platform::IgnoreBrokenPipeSignal();
  loaded = true;
  return 0;
}

int EnsureOpenSslLoaded() {
  std::lock_guard<std::mutex> guard(ReadyLock());
  if (ready) return 0;
  if (int status = LoadOpenSslLibraries()) return status;
  ready = true;
  return 0;
}

int RaiseOpenSslError() {
  char text[128] = {0};
  unsigned long code = ERR_peek_last_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return RaiseError(text);
}

int RaiseOpenSslFailure(const char* message) {
  (void)RaiseOpenSslError();  // becomes the inner error
  return RaiseErrorWithInner(message, 8);
}
