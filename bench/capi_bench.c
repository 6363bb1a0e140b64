/* The C interface's side of bench/capi.sh, timed inside the process:
 *
 *   capi_bench file PUBLIC_KEY FILE RUNS
 *       quorvane_verify_file of FILE against FILE.quorvan, RUNS times;
 *   capi_bench buffers COUNT RUNS
 *       quorvane_verify_buffer over COUNT signed 100-byte buffers, RUNS times.
 *
 * Prints the median seconds of one run. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quorvane/quorvane.h"

/* Times signature verification through the C interface in one of two modes and prints a single
   figure. Either branch of main does its setup before the clock starts, then fills the first runs
   entries of times, which the shared tail sorts to print the median. Every library call that
   returns a status goes through check, which ends the process with 1, so a failed run prints no
   time. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Gives -1, 0 or 1; returning the difference as an int would truncate 0.3 s to 0 and call unequal
   times equal. */
static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static void check(quorvane_status s, const char *what) {
  if (s != QUORVANE_OK) {
    fprintf(stderr, "capi_bench: %s: %s\n", what, quorvane_last_message());
    exit(1);
  }
}

int main(int argc, char **argv) {
  double times[100];
  int runs, r;
  if (argc == 5 && strcmp(argv[1], "file") == 0) {
    quorvane_public_key *key = NULL;
    runs = atoi(argv[4]);
    /* 100 is the size of times; atoi turns text that is no number into 0, which is refused here
       too. */
    if (runs < 1 || runs > 100) return 2;
    check(quorvane_public_key_from_file(argv[2], &key), "public key");
    for (r = 0; r < runs; r++) {
      double t0 = now();
      check(quorvane_verify_file(key, argv[3], NULL, 0, NULL), "verify");
      times[r] = now() - t0;
    }
    quorvane_free(key);
  } else if (argc == 4 && strcmp(argv[1], "buffers") == 0) {
    quorvane_secret_key *sk = NULL;
    quorvane_public_key *pk = NULL;
    int count = atoi(argv[2]), i;
    char **sigs;
    size_t *lens;
    unsigned char data[100];
    runs = atoi(argv[3]);
    if (runs < 1 || runs > 100 || count < 1) return 2;
    sigs = calloc((size_t)count, sizeof *sigs);
    lens = calloc((size_t)count, sizeof *lens);
    if (sigs == NULL || lens == NULL) return 1;
    check(quorvane_generate_key_pair(&sk, &pk), "key pair");
    /* Buffer i holds the byte i % 256 throughout. */
    for (i = 0; i < count; i++) {
      memset(data, i % 256, sizeof data);
      check(quorvane_sign_buffer(sk, data, sizeof data, "bench", NULL, &sigs[i], &lens[i]), "sign");
    }
    for (r = 0; r < runs; r++) {
      double t0 = now();
      for (i = 0; i < count; i++) {
        quorvane_verified *v = NULL;
        /* The one buffer is refilled to match what was signed, so that buffer 257 holds byte 1
           again; this refill and the free below count in the time. */
        memset(data, i % 256, sizeof data);
        check(quorvane_verify_buffer(pk, data, sizeof data, sigs[i], lens[i], 0, &v), "verify");
        quorvane_free(v);
      }
      times[r] = now() - t0;
    }
    for (i = 0; i < count; i++) quorvane_free(sigs[i]);
    free(sigs);
    free(lens);
    quorvane_free(sk);
    quorvane_free(pk);
  } else {
    fprintf(stderr, "usage: capi_bench file PUBLIC_KEY FILE RUNS | buffers COUNT RUNS\n");
    return 2;
  }
  qsort(times, (size_t)runs, sizeof times[0], compare);
  /* With 5 runs this is the third smallest; with 4 it is the upper of the middle two, not their
     mean. */
  printf("%.6f\n", times[runs / 2]);
  return 0;
}
