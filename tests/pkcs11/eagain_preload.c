/* Preloaded into the PKCS#11 helper by a test: the first read of the file
 * QUORVANE_TEST_EAGAIN_FILE names fails with EAGAIN and takes nothing, as a
 * read does when another reader of the same FIFO took the byte between the
 * helper's poll and its read. Every other read is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int done = 0;

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t) = NULL;
  if (!real) {
    void* symbol = dlsym(RTLD_NEXT, "read");
    memcpy(&real, &symbol, sizeof real);
  }
  const char* path = getenv("QUORVANE_TEST_EAGAIN_FILE");
  if (!done && path) {
    struct stat want, got;
    if (stat(path, &want) == 0 && fstat(fd, &got) == 0 && want.st_dev == got.st_dev &&
        want.st_ino == got.st_ino) {
      done = 1;
      errno = EAGAIN;
      return -1;
    }
  }
  return real(fd, buffer, size);
}
