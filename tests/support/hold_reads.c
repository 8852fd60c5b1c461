// A preloaded library (LD_PRELOAD) that holds the program's whole-MiB reads of one kind of file
// while a hold file exists, so that an end-to-end test can close the window while an upload's
// archive fingerprint is certainly still being worked out (the fingerprint reads its archive in
// pieces of 1 MiB; the parts are read in the HTTP client's larger pieces and are not held); and
// its writes to some files, so that a test can close the window while an export certainly still
// runs (it cannot end while its output's writes wait).
//   TABULO_TEST_HOLD_READS=HOLD_FILE:SUFFIX   reads of 1 MiB from a file whose path ends with
//                                             SUFFIX wait while HOLD_FILE exists
//   TABULO_TEST_HOLD_WRITES=HOLD_FILE:TEXT    writes to a file whose path holds TEXT wait while
//                                             HOLD_FILE exists; the first write that waits makes
//                                             the file HOLD_FILE.held, so that the test knows
// Without the variables every read and write goes straight through. Test support only; never in
// the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static void hold_while_asked(int fd, size_t count) {
  const char* spec = getenv("TABULO_TEST_HOLD_READS");
  if (!spec || count != (size_t)1 << 20) return;
  const char* colon = strchr(spec, ':');
  char hold[4096], link[64], target[4096];
  if (!colon || (size_t)(colon - spec) >= sizeof hold) return;
  memcpy(hold, spec, (size_t)(colon - spec));
  hold[colon - spec] = '\0';
  const char* suffix = colon + 1;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  const size_t s = strlen(suffix);
  if (n < 0 || (size_t)n < s || memcmp(target + n - s, suffix, s) != 0) return;
  const struct timespec step = {0, 20 * 1000 * 1000};
  struct stat st;
  while (stat(hold, &st) == 0) nanosleep(&step, NULL);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static pread_fn real;
  if (!real) real = (pread_fn)dlsym(RTLD_NEXT, "pread");
  hold_while_asked(fd, count);
  return real(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static pread_fn real;
  if (!real) real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
  hold_while_asked(fd, count);
  return real(fd, buf, count, offset);
}

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

static void hold_write_while_asked(int fd) {
  const char* spec = getenv("TABULO_TEST_HOLD_WRITES");
  if (!spec) return;
  const char* colon = strchr(spec, ':');
  char hold[4096], held[4200], link[64], target[4096];
  if (!colon || (size_t)(colon - spec) >= sizeof hold) return;
  memcpy(hold, spec, (size_t)(colon - spec));
  hold[colon - spec] = '\0';
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  struct stat st;
  if (!*(colon + 1) || !strstr(target, colon + 1) || stat(hold, &st) != 0) return;
  snprintf(held, sizeof held, "%s.held", hold);
  const int marker = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (marker >= 0) close(marker);
  const struct timespec step = {0, 20 * 1000 * 1000};
  while (stat(hold, &st) == 0) nanosleep(&step, NULL);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static write_fn real;
  if (!real) real = (write_fn)dlsym(RTLD_NEXT, "write");
  hold_write_while_asked(fd);
  return real(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static pwrite_fn real;
  if (!real) real = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite");
  hold_write_while_asked(fd);
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  static pwrite_fn real;
  if (!real) real = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite64");
  hold_write_while_asked(fd);
  return real(fd, buf, count, offset);
}
