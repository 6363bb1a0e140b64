/* The floor of an scrypt derivation at N = 2^20, r = 8: its 2^25 chained
 * Salsa20/8 cores alone, as BlockMix over one 1 KiB block repeated 2^21
 * times (the 2^20 of each of ROMix's two passes), without the table and so
 * without any of its memory traffic. Plain, portable C, the Salsa20/8 core
 * as RFC 7914 writes it down: no vector code, no tricks. The key unlock's
 * time is compared with this (bench/scrypt_compare).
 *
 *   salsa_floor            prints the time of one run
 *   salsa_floor child      prints "SECONDS USER_SECONDS SYSTEM_SECONDS
 *                          MAXRSS_KIB DIGEST", as scrypt_compare's children
 *                          do (the digest of the last block keeps the
 *                          compiler from dropping the work)
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#define R 8
#define BLOCK_WORDS (32 * R)
#define ROUNDS_OF_BLOCKMIX (1u << 21)

#define ROTL(a, b) (((a) << (b)) | ((a) >> (32 - (b))))

static void salsa20_8(uint32_t b[16]) {
  uint32_t x[16];
  memcpy(x, b, sizeof x);
  for (int i = 0; i < 8; i += 2) {
    /* Columns. */
    x[4] ^= ROTL(x[0] + x[12], 7);
    x[8] ^= ROTL(x[4] + x[0], 9);
    x[12] ^= ROTL(x[8] + x[4], 13);
    x[0] ^= ROTL(x[12] + x[8], 18);
    x[9] ^= ROTL(x[5] + x[1], 7);
    x[13] ^= ROTL(x[9] + x[5], 9);
    x[1] ^= ROTL(x[13] + x[9], 13);
    x[5] ^= ROTL(x[1] + x[13], 18);
    x[14] ^= ROTL(x[10] + x[6], 7);
    x[2] ^= ROTL(x[14] + x[10], 9);
    x[6] ^= ROTL(x[2] + x[14], 13);
    x[10] ^= ROTL(x[6] + x[2], 18);
    x[3] ^= ROTL(x[15] + x[11], 7);
    x[7] ^= ROTL(x[3] + x[15], 9);
    x[11] ^= ROTL(x[7] + x[3], 13);
    x[15] ^= ROTL(x[11] + x[7], 18);
    /* Rows. */
    x[1] ^= ROTL(x[0] + x[3], 7);
    x[2] ^= ROTL(x[1] + x[0], 9);
    x[3] ^= ROTL(x[2] + x[1], 13);
    x[0] ^= ROTL(x[3] + x[2], 18);
    x[6] ^= ROTL(x[5] + x[4], 7);
    x[7] ^= ROTL(x[6] + x[5], 9);
    x[4] ^= ROTL(x[7] + x[6], 13);
    x[5] ^= ROTL(x[4] + x[7], 18);
    x[11] ^= ROTL(x[10] + x[9], 7);
    x[8] ^= ROTL(x[11] + x[10], 9);
    x[9] ^= ROTL(x[8] + x[11], 13);
    x[10] ^= ROTL(x[9] + x[8], 18);
    x[12] ^= ROTL(x[15] + x[14], 7);
    x[13] ^= ROTL(x[12] + x[15], 9);
    x[14] ^= ROTL(x[13] + x[12], 13);
    x[15] ^= ROTL(x[14] + x[13], 18);
  }
  for (int i = 0; i < 16; ++i) b[i] += x[i];
}

/* BlockMix of in into out, out in its shuffled order (even blocks first). */
static void blockmix(const uint32_t* in, uint32_t* out) {
  uint32_t x[16];
  memcpy(x, in + (2 * R - 1) * 16, sizeof x);
  for (int i = 0; i < 2 * R; ++i) {
    for (int k = 0; k < 16; ++k) x[k] ^= in[16 * i + k];
    salsa20_8(x);
    memcpy(out + 16 * (i / 2 + (i & 1) * R), x, sizeof x);
  }
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double seconds_of(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  static uint32_t a[BLOCK_WORDS], b[BLOCK_WORDS];
  for (uint32_t i = 0; i < BLOCK_WORDS; ++i) a[i] = i * 0x9e3779b9u;
  const double start = now();
  for (uint32_t n = 0; n < ROUNDS_OF_BLOCKMIX; n += 2) {
    blockmix(a, b);
    blockmix(b, a);
  }
  const double seconds = now() - start;
  uint32_t digest = 0;
  for (int i = 0; i < BLOCK_WORDS; ++i) digest ^= a[i];
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%.6f %.6f %.6f %ld %08x\n", seconds, seconds_of(usage.ru_utime),
           seconds_of(usage.ru_stime), usage.ru_maxrss, digest);
  } else {
    printf("2^25 chained Salsa20/8 cores (BlockMix r=8, 2^21 times): %.3f s  [%08x]\n", seconds,
           digest);
  }
  return 0;
}
