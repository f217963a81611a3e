// Standard output redirected into a temporary file for a scope.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// The constructor points standard output at a temporary file and keeps a duplicate of the old
// descriptor. Text or the destructor puts that duplicate back, whichever comes first, so output
// after Text goes to the old target again.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    char name[] = "/tmp/tarvo_console_XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    close(fd_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the redirection and answers what was written.
  std::string Text() {
    Restore();
    std::string text;
    char buf[256];
    ssize_t n;
    // The redirected descriptor shared its offset with fd_, so the position stands behind the
    // written text.
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
};
