/* A FUSE file system for the tests: it passes everything through to a
 * backing directory, except that reads of a file made through it (not one
 * that was there before) come back altered: with the byte at the offset
 * given changed, or (short:OFFSET) ending at that offset, as if the file were
 * shorter. That is what a file server someone else runs may do to a copy
 * kept on it.
 *
 *   altering_fs BACKING MOUNTPOINT [short:]OFFSET
 *
 * It stays in the foreground, single-threaded, until unmounted or killed. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int backing = -1;     /* the backing directory, opened */
static off_t altered = 0;    /* the offset whose byte is changed, or where reads end */
static int shortened = 0;    /* reads end at altered */

/* Paths arrive as "/a/b": relative to the backing directory they are "a/b". */
static const char *rel(const char *path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

/* The low bit of fh says whether the file was made through this mount. */
static int fdOf(struct fuse_file_info *fi) { return (int)(fi->fh >> 1); }
static int madeHere(struct fuse_file_info *fi) { return (int)(fi->fh & 1); }

static void *fsInit(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->use_ino = 0;
  cfg->hard_remove = 1; /* unlink at once: the open descriptor serves */
  cfg->nullpath_ok = 1;
  cfg->direct_io = 1;   /* every read reaches read() below, none is cached */
  return NULL;
}

static int fsGetattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  int r = fi ? fstat(fdOf(fi), st) : fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int fsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                     struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)off, (void)fi, (void)flags;
  int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -errno;
  }
  struct dirent *e;
  /* cppcheck-suppress readdirCalled ; the file system runs on one thread */
  while ((e = readdir(d)) != NULL) fill(buf, e->d_name, NULL, 0, 0);
  closedir(d);
  return 0;
}

static int fsMkdir(const char *path, mode_t mode) {
  return mkdirat(backing, rel(path), mode) == 0 ? 0 : -errno;
}
static int fsRmdir(const char *path) {
  return unlinkat(backing, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}
static int fsUnlink(const char *path) { return unlinkat(backing, rel(path), 0) == 0 ? 0 : -errno; }
static int fsRename(const char *from, const char *to, unsigned int flags) {
  if (flags) return -EINVAL;
  return renameat(backing, rel(from), backing, rel(to)) == 0 ? 0 : -errno;
}
static int fsChmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  int r = fi ? fchmod(fdOf(fi), mode) : fchmodat(backing, rel(path), mode, 0);
  return r == 0 ? 0 : -errno;
}
static int fsChown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  int r = fi ? fchown(fdOf(fi), uid, gid) : fchownat(backing, rel(path), uid, gid, 0);
  return r == 0 ? 0 : -errno;
}
static int fsTruncate(const char *path, off_t size, struct fuse_file_info *fi) {
  if (fi) return ftruncate(fdOf(fi), size) == 0 ? 0 : -errno;
  int fd = openat(backing, rel(path), O_WRONLY);
  if (fd < 0) return -errno;
  int r = ftruncate(fd, size) == 0 ? 0 : -errno;
  close(fd);
  return r;
}
static int fsUtimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
  int r = fi ? futimens(fdOf(fi), tv) : utimensat(backing, rel(path), tv, 0);
  return r == 0 ? 0 : -errno;
}

static int fsCreate(const char *path, mode_t mode, struct fuse_file_info *fi) {
  int fd = openat(backing, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = ((uint64_t)fd << 1) | 1;
  /* cppcheck-suppress resourceLeak ; release() closes it */
  return 0;
}
static int fsOpen(const char *path, struct fuse_file_info *fi) {
  int fd = openat(backing, rel(path), fi->flags & ~(O_CREAT | O_EXCL));
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd << 1;
  /* cppcheck-suppress resourceLeak ; release() closes it */
  return 0;
}

static int fsRead(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)path;
  ssize_t n = pread(fdOf(fi), buf, size, off);
  if (n < 0) return -errno;
  if (madeHere(fi) && shortened) {
    if (off + n > altered) n = altered > off ? altered - off : 0;
  } else if (madeHere(fi) && altered >= off && altered < off + n) {
    buf[altered - off] ^= 0x01;
  }
  return (int)n;
}
static int fsWrite(const char *path, const char *buf, size_t size, off_t off,
                   struct fuse_file_info *fi) {
  (void)path;
  ssize_t n = pwrite(fdOf(fi), buf, size, off);
  return n < 0 ? -errno : (int)n;
}
static int fsStatfs(const char *path, struct statvfs *st) {
  (void)path;
  return fstatvfs(backing, st) == 0 ? 0 : -errno;
}
static int fsRelease(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close(fdOf(fi));
  return 0;
}
static int fsFsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  int r = datasync ? fdatasync(fdOf(fi)) : fsync(fdOf(fi));
  return r == 0 ? 0 : -errno;
}

static const struct fuse_operations ops = {
    .init = fsInit,
    .getattr = fsGetattr,
    .readdir = fsReaddir,
    .mkdir = fsMkdir,
    .rmdir = fsRmdir,
    .unlink = fsUnlink,
    .rename = fsRename,
    .chmod = fsChmod,
    .chown = fsChown,
    .truncate = fsTruncate,
    .utimens = fsUtimens,
    .create = fsCreate,
    .open = fsOpen,
    .read = fsRead,
    .write = fsWrite,
    .statfs = fsStatfs,
    .release = fsRelease,
    .fsync = fsFsync,
};

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: altering_fs BACKING MOUNTPOINT [short:]OFFSET\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  const char *offset = argv[3];
  if (strncmp(offset, "short:", 6) == 0) {
    shortened = 1;
    offset += 6;
  }
  altered = (off_t)strtoll(offset, NULL, 10);
  char *args[] = {argv[0], "-f", "-s", "-o", "default_permissions", argv[2], NULL};
  return fuse_main(6, args, &ops, NULL);
}
