/* The C interface against its allocator: this program puts its own malloc()
 * and free() in front of the C library's (the shared library's calls
 * resolve to them), to see
 * - that quorvane_free() wipes a block before it gives it back: no block
 *   given back still holds the secret key text that was handed out;
 * - that every call meets a failing allocation, whichever one it is, with
 *   QUORVANE_ERROR_NO_MEMORY, its outputs cleared and nothing leaked.
 * Linux with glibc only, and not under the sanitizers, which bring their
 * own allocator.
 *
 *   alloc_test WORK_DIR [...]
 *
 * WORK_DIR is a directory of this test's own (made fresh, removed by the
 * caller). */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);

static long live;            /* blocks allocated and not yet given back */
static long calls;           /* allocations since the count was reset */
static long fail_at = -1;    /* the allocation that fails, or -1 */
static const char *watched;  /* bytes that no block given back may hold */
static size_t watched_length;
static int watched_frees, seen;

static int fails(void) { return fail_at >= 0 && calls++ == fail_at; }

void *malloc(size_t size) {
  void *p = fails() ? NULL : __libc_malloc(size);
  if (p != NULL) live++;
  return p;
}

void *calloc(size_t count, size_t size) {
  void *p = fails() ? NULL : __libc_calloc(count, size);
  if (p != NULL) live++;
  return p;
}

void *realloc(void *old, size_t size) {
  void *p;
  if (old == NULL) return malloc(size);
  p = fails() ? NULL : __libc_realloc(old, size);
  return p;
}

/* Aligned blocks too (the C++ library's aligned new). */
void *aligned_alloc(size_t alignment, size_t size) {
  void *p = fails() ? NULL : __libc_memalign(alignment, size);
  if (p != NULL) live++;
  return p;
}

void *memalign(size_t alignment, size_t size) { return aligned_alloc(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p = aligned_alloc(alignment, size);
  if (p == NULL) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

void free(void *p) {
  if (p == NULL) return;
  live--;
  if (watched != NULL) {
    size_t n = malloc_usable_size(p);
    watched_frees++;
    if (n >= watched_length && memmem(p, n, watched, watched_length) != NULL) seen++;
  }
  __libc_free(p);
}

static int failures = 0;

#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                               \
    }                                                                           \
  } while (0)

static quorvane_secret_key *sk;
static quorvane_public_key *pk;
static char *sig;
static size_t siglen;
static char pkstr[64];
static char trusted[256];
static char pubpath[2048];

static const char message[] = "a message";

static int64_t read_message(void *context, void *buffer, size_t size) {
  size_t *pos = (size_t *)context;
  size_t n = sizeof message - 1 - *pos;
  if (n > size) n = size;
  memcpy(buffer, message + *pos, n);
  *pos += n;
  return (int64_t)n;
}

/* One call of the interface; its outputs go to *out (a handle or buffer). */
typedef quorvane_status (*operation)(void **out);

static quorvane_status op_key_from_string(void **out) {
  return quorvane_public_key_from_string(pkstr, strlen(pkstr), (quorvane_public_key **)out);
}
static quorvane_status op_key_from_file(void **out) {
  return quorvane_public_key_from_file(pubpath, (quorvane_public_key **)out);
}
static quorvane_status op_key_text(void **out) {
  return quorvane_public_key_text(pk, (char **)out, NULL);
}
static quorvane_status op_secret_text(void **out) {
  return quorvane_secret_key_text(sk, NULL, 0, (char **)out, NULL);
}
static quorvane_status op_secret_public(void **out) {
  return quorvane_secret_key_public(sk, (quorvane_public_key **)out);
}
static quorvane_status op_sign(void **out) {
  return quorvane_sign_buffer(sk, message, sizeof message - 1, "a trusted comment", NULL,
                              (char **)out, NULL);
}
static quorvane_status op_sign_stream(void **out) {
  size_t pos = 0;
  return quorvane_sign_stream(sk, read_message, &pos, "a trusted comment", NULL, (char **)out,
                              NULL);
}
static quorvane_status op_verify(void **out) {
  return quorvane_verify_buffer(pk, message, sizeof message - 1, sig, siglen, 0,
                                (quorvane_verified **)out);
}
static quorvane_status op_verify_stream(void **out) {
  size_t pos = 0;
  return quorvane_verify_stream(pk, read_message, &pos, sig, siglen, 0,
                                (quorvane_verified **)out);
}
static quorvane_status op_trusted_keys(void **out) {
  return quorvane_trusted_keys_from_text(trusted, strlen(trusted), NULL,
                                         (quorvane_trusted_keys **)out);
}

static void test_wiped_on_free(void) {
  char *text = NULL, copy[512];
  size_t length = 0;
  CHECK(quorvane_secret_key_text(sk, NULL, 0, &text, &length) == QUORVANE_OK);
  if (text == NULL || length + 1 > sizeof copy) return;
  /* The encoded key, past its comment line. */
  memcpy(copy, text, length + 1);
  watched = strchr(copy, '\n') + 1;
  watched_length = strlen(watched);
  quorvane_free(text);
  watched = NULL;
  CHECK(watched_frees == 1); /* the block went back through this free() */
  CHECK(seen == 0);
}

static void test_failing_allocations(void) {
  static const struct {
    const char *name;
    operation op;
  } ops[] = {
      {"public key from string", op_key_from_string},
      {"public key from file", op_key_from_file},
      {"public key text", op_key_text},
      {"secret key text", op_secret_text},
      {"public key of a secret key", op_secret_public},
      {"sign a buffer", op_sign},
      {"sign a stream", op_sign_stream},
      {"verify a buffer", op_verify},
      {"verify a stream", op_verify_stream},
      {"trusted keys from text", op_trusted_keys},
  };
  size_t i;
  for (i = 0; i < sizeof ops / sizeof ops[0]; i++) {
    long n;
    for (n = 0;; n++) {
      void *out = (void *)&n;
      long before = live;
      quorvane_status st;
      calls = 0;
      fail_at = n;
      st = ops[i].op(&out);
      fail_at = -1;
      if (st == QUORVANE_OK) {
        CHECK(out != NULL);
        quorvane_free(out);
        CHECK(live == before);
        break;
      }
      if (st != QUORVANE_ERROR_NO_MEMORY || out != NULL || live != before) {
        fprintf(stderr, "%s with allocation %ld failing: %d (%s), output %s, %ld blocks left: %s\n",
                ops[i].name, n, (int)st, quorvane_status_name(st), out == NULL ? "cleared" : "set",
                live - before, quorvane_last_message());
        failures++;
        break;
      }
      if (n > 10000) {
        fprintf(stderr, "%s: still failing after %ld allocations\n", ops[i].name, n);
        failures++;
        break;
      }
    }
  }
}

int main(int argc, char **argv) {
  char *str = NULL, *text = NULL;
  size_t length = 0;
  FILE *f;
  if (argc < 2) {
    fprintf(stderr, "usage: alloc_test WORK_DIR [...]\n");
    return 2;
  }
  snprintf(pubpath, sizeof pubpath, "%s/key.pub", argv[1]);
  CHECK(quorvane_generate_key_pair(&sk, &pk) == QUORVANE_OK);
  CHECK(quorvane_public_key_string(pk, &str) == QUORVANE_OK);
  CHECK(quorvane_public_key_text(pk, &text, &length) == QUORVANE_OK);
  CHECK(quorvane_sign_buffer(sk, message, sizeof message - 1, "t", NULL, &sig, &siglen) == QUORVANE_OK);
  if (failures != 0) return 1;
  snprintf(pkstr, sizeof pkstr, "%s", str);
  snprintf(trusted, sizeof trusted, "# one key\nsomeone %s valid-after=2001-01-01\n", str);
  f = fopen(pubpath, "wb");
  CHECK(f != NULL && fwrite(text, 1, length, f) == length && fclose(f) == 0);
  quorvane_free(str);
  quorvane_free(text);
  {
    /* A long message first, so that recording one later needs no memory. */
    quorvane_public_key *none = NULL;
    CHECK(quorvane_public_key_from_file(argv[1], &none) != QUORVANE_OK);
  }

  test_wiped_on_free();
  test_failing_allocations();

  quorvane_free(sig);
  quorvane_free(sk);
  quorvane_free(pk);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("alloc_test: all checks passed\n");
  return 0;
}
