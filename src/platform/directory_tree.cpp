/*
 * Deletes a tree with nftw, which visits a folder after its contents so that rmdir finds it empty;
 * the first error goes into a thread-local variable, because the callback has no argument for it.
 */
#include "platform/directory_tree.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local int first_error = 0;

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  int result = type == FTW_DP ? rmdir(path) : unlink(path);
  if (result != 0 && first_error == 0) first_error = errno;
  return 0;  // go on with the rest
}

}  // namespace

int DeleteDirectoryTree(const std::string& path) {
  first_error = 0;
  if (nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && first_error == 0) {
    first_error = errno != 0 ? errno : EIO;
  }
  return first_error;
}

}  // namespace platform
