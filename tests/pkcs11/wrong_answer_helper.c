/* Stands in for quorvane-pkcs11 and answers every request on its channel
 * (descriptor 3) with a message of the type QUORVANE_TEST_ANSWER_TYPE names,
 * one that is neither Ok nor Fail, and fields an Ok would carry: a program
 * that took it for an Ok would go on to sign. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kChannel = 3 };

static int readExactly(unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = read(kChannel, p, n);
    if (got <= 0) return 0;
    p += got;
    n -= (size_t)got;
  }
  return 1;
}

static void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* One field of size bytes of fill, or the label. */
static size_t field(unsigned char* out, const char* text, size_t size) {
  put32(out, (uint32_t)size);
  if (text) {
    memcpy(out + 4, text, size);
  } else {
    memset(out + 4, 0x5a, size);
  }
  return 4 + size;
}

int main(void) {
  const char* type = getenv("QUORVANE_TEST_ANSWER_TYPE");
  unsigned char head[4];
  static unsigned char body[1 << 20];
  while (readExactly(head, 4)) {
    const uint32_t size = (uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16 |
                          (uint32_t)head[3] << 24;
    if (size == 0 || size > sizeof body || !readExactly(body, size)) return 1;
    unsigned char answer[256];
    size_t n = 4;
    answer[n++] = (unsigned char)(type && *type ? *type : '?');
    switch (body[0]) {
      case 'O':
        n += field(answer + n, "release", 7);
        n += field(answer + n, "", 0);
        break;
      case 'K':
        n += field(answer + n, NULL, 32);
        n += field(answer + n, "", 0);
        break;
      case 'S':
        n += field(answer + n, NULL, 64);
        break;
      default:
        break;
    }
    put32(answer, (uint32_t)(n - 4));
    if (write(kChannel, answer, n) != (ssize_t)n) return 1;
  }
  return 0;
}
