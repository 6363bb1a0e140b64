/* The C interface from C: every call, its results, its errors by status
 * and message, and its misuse (NULL handles and pointers, a handle of
 * another type, sizes that do not fit, read callbacks that fail).
 *
 *   capi_test WORK_DIR FIXTURE_DIR VERSION
 *
 * WORK_DIR is a directory of this test's own (made fresh, removed by the
 * caller); FIXTURE_DIR holds legacy.txt, its legacy signature and key. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane/quorvane.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#ifdef __cplusplus
#include <stdexcept>
#endif

/* Under AddressSanitizer, whose shadow memory needs far more address space
 * than any limit the no-memory test sets. */
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
/* The feature test sits in an #if of its own because a preprocessor without __has_feature could
   not parse the call, even behind a && in the same condition. UNDER_ASAN is read in one place,
   test_no_memory, whose body it leaves out. */
#define UNDER_ASAN 1
#endif
#endif

/* Counts failed checks across all tests. A failed check does not end its test, so later lines
   still run with whatever the failed call left behind; that is why many of them test a pointer for
   NULL before using it. main turns a count above zero into exit status 1. */
static int failures = 0;

/* Evaluates the condition exactly once, so conditions that do work, such as fclose() or
   setrlimit(), can stand inside it. The do/while (0) makes the macro one statement, which keeps it
   whole under an unbraced if. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                     \
    }                                                                 \
  } while (0)

/* A call's status, and on a mismatch the message that came with it. */
#define EXPECT_STATUS(want, call)                                                       \
  do {                                                                                  \
    quorvane_status got_ = (call);                                                      \
    if (got_ != (want)) {                                                               \
      fprintf(stderr, "%s:%d: %s gave %d (%s), want %d: %s\n", __FILE__, __LINE__, #call, \
              (int)got_, quorvane_status_name(got_), (int)(want), quorvane_last_message()); \
      failures++;                                                                       \
    }                                                                                   \
  } while (0)

/* Compares the library's last message, so it has to follow the call it is about before any other
   call that can succeed or fail: a later success empties the message, as test_malformed_keys
   checks. */
#define EXPECT_MESSAGE(want)                                                         \
  do {                                                                               \
    if (strcmp(quorvane_last_message(), (want)) != 0) {                              \
      fprintf(stderr, "%s:%d: message \"%s\", want \"%s\"\n", __FILE__, __LINE__,     \
              quorvane_last_message(), (want));                                      \
      failures++;                                                                    \
    }                                                                                \
  } while (0)

/* Both directories are filled in by main before the first test and only read after that, through
   in_work() and in_fixtures(). */
static char work[1024];
static char fixtures[1024];

/* Builds a path in the work directory and returns it in static storage that the caller must not
   free. Eight buffers take turns, so a result stays good for seven further calls and is
   overwritten by the eighth. test_sign_verify depends on this: its `path` is still in use after
   three more calls. */
static const char *in_work(const char *name) {
  static char paths[8][2048];
  static int next = 0;
  /* The first call takes buffer 0, the eighth buffer 7 and the ninth buffer 0 again. */
  char *p = paths[next++ % 8];
  snprintf(p, sizeof paths[0], "%s/%s", work, name);
  return p;
}

/* The same scheme as in_work() with four buffers, so a result is overwritten by the fourth call
   after it. The tests here hand each path straight to the call that opens it. */
static const char *in_fixtures(const char *name) {
  static char paths[4][2048];
  static int next = 0;
  char *p = paths[next++ % 4];
  snprintf(p, sizeof paths[0], "%s/%s", fixtures, name);
  return p;
}

/* Replaces a file that is already there. The tests count on that when they shorten signed.txt to
   break its signature, and when each trusted key case writes its message and signature over the
   last one's. Binary mode keeps the bytes exactly as signed on systems that would translate line
   ends. */
static void write_file(const char *path, const void *data, size_t n) {
  FILE *f = fopen(path, "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  CHECK(fwrite(data, 1, n, f) == n);
  /* Buffered bytes may reach the disk only at the close, so a full disk can show up here after
     fwrite() has reported success. */
  CHECK(fclose(f) == 0);
}

/* A read callback over a buffer, handing out at most `chunk` bytes a call;
 * fail_after calls, it reports a failure (negative) or, with overrun, a
 * count larger than asked. */
struct source {
  /* Borrowed: the buffer has to outlive the source. */
  const unsigned char *data;
  /* pos is the number of bytes handed out so far and never passes size. The tests also read it
     afterwards: a pos still at 0 shows that a call was refused before it took any data. */
  size_t size, pos, chunk;
  /* fail_after is the number of calls that succeed before the failure, and a negative value turns
     failing off. calls is counted only while fail_after is not negative. */
  int calls, fail_after, overrun;
};

/* Hands out the smallest of what is left, what was asked for and the chunk size, then moves pos
   on. With 8 bytes and a chunk of 3, and at least 3 asked for each time, the calls return 3, 3, 2
   and then 0, the end of the data. */
static int64_t read_source(void *context, void *buffer, size_t size) {
  struct source *s = (struct source *)context;
  size_t n = s->size - s->pos;
  /* With fail_after at 2, calls goes 0, 1, 2: two calls deliver data and the third fails. The
     overrun case returns size + 1 but writes nothing, so it is only the count that lies and the
     library's buffer is not touched. */
  if (s->fail_after >= 0 && s->calls++ >= s->fail_after) return s->overrun ? (int64_t)size + 1 : -1;
  if (n > size) n = size;
  if (n > s->chunk) n = s->chunk;
  memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return (int64_t)n;
}

/* A source at its beginning that does not fail. Reading moves pos, so each stream call needs a new
   one; handing over a used source would present an empty or shortened message. */
static struct source source_of(const void *data, size_t size, size_t chunk) {
  struct source s;
  s.data = (const unsigned char *)data;
  s.size = size;
  s.pos = 0;
  s.chunk = chunk;
  s.calls = 0;
  s.fail_after = -1;
  s.overrun = 0;
  return s;
}

static void test_version_and_names(const char *version) {
  int s;
  /* The expected version comes from the command line, so the test does not have to be edited when
     the version changes. */
  CHECK(strcmp(quorvane_version(), version) == 0);
  /* Every status has a name of its own; an unknown one says so. */
  for (s = 0; s <= QUORVANE_ERROR_NO_MEMORY; s++) {
    int t;
    const char *name = quorvane_status_name(s);
    /* Numbers strictly between these two constants belong to no status and have to be reported as
       unknown, just like numbers outside the range. */
    int known = s <= QUORVANE_ERROR_LEGACY_REFUSED || s >= QUORVANE_ERROR_INVALID_ARGUMENT;
    CHECK(name != NULL && known == (strcmp(name, "unknown status") != 0));
    /* Compares a known status with the smaller known ones only, which covers each pair once. For
       an unknown number the loop does not run, since unknown numbers share one name. */
    for (t = 0; known && t < s; t++) {
      if (t > QUORVANE_ERROR_LEGACY_REFUSED && t < QUORVANE_ERROR_INVALID_ARGUMENT) continue;
      CHECK(strcmp(name, quorvane_status_name(t)) != 0);
    }
  }
  CHECK(strcmp(quorvane_status_name(-1), "unknown status") == 0);
  CHECK(strcmp(quorvane_status_name(QUORVANE_ERROR_BAD_SIGNATURE), "bad signature") == 0);
  /* Freeing NULL has to be harmless: the cleanup at the end of the tests passes pointers that stay
     NULL when an earlier call has failed. */
  quorvane_free(NULL);
}

/* Key pair, its texts and their way back in. */
static void test_keys(void) {
  /* Takes one generated pair through each form a key can have and back. Two handles for the same
     key are different objects, so the keys are compared by ID and by their string form, not by
     pointer. */
  quorvane_secret_key *sk = NULL, *sk2 = NULL;
  quorvane_public_key *pk = NULL, *pk2 = NULL, *pk3 = NULL, *pk4 = NULL;
  uint64_t id = 0, id2 = 0, id3 = 0;
  char *str = NULL, *text = NULL, *sktext = NULL, *str2 = NULL;
  size_t len = 0, sklen = 0;

  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  CHECK(sk != NULL && pk != NULL);
  EXPECT_MESSAGE("");
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_id(sk, &id));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk, &id2));
  CHECK(id == id2);

  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_string(pk, &str));
  CHECK(str != NULL && strlen(str) == 56 && strncmp(str, "RW", 2) == 0);
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_text(pk, &text, &len));
  /* The bounds come from the layout: 40 characters of fixed prefix, a newline and the 56 of the
     key string make 97, which leaves 1 to 16 characters in between, as many as a 64-bit number
     takes in hex without leading zeros. The length does not count the terminating NUL. */
  CHECK(text != NULL && len == strlen(text) && len >= 98 && len <= 113);
  CHECK(text != NULL && strncmp(text, "untrusted comment: quorvane public key: ", 40) == 0);
  /* The last 56 characters are the string form itself, compared up to the NUL, so the text has no
     newline at its end. */
  CHECK(text != NULL && strcmp(text + len - 56, str) == 0);

  /* The string form, the file text and the file all give the same key. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_string(str, strlen(str), &pk2));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk2, &id3));
  CHECK(id3 == id);
  quorvane_free(pk2);
  pk2 = NULL;
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_string(text, len, &pk2));
  /* Writes len bytes and so no NUL: the file reader has to find the end of the key by the file's
     size. */
  write_file(in_work("key.pub"), text, len);
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_file(in_work("key.pub"), &pk3));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk3, &id3));
  CHECK(id3 == id);

  /* The public key of the secret key is the generated one. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_public(sk, &pk4));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_string(pk4, &str2));
  CHECK(str2 != NULL && str != NULL && strcmp(str, str2) == 0);

  /* The unencrypted secret key text opens without a password, and with one
   * (which it then does not need). */
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_text(sk, NULL, 0, &sktext, &sklen));
  /* Agreement between the returned length and strlen() shows that the text is terminated and holds
     no NUL inside. The encrypted form has the same length, which test_encrypted checks. */
  CHECK(sklen == 261 && sktext != NULL && strlen(sktext) == 261);
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_from_text(sktext, sklen, NULL, 0, &sk2));
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_id(sk2, &id3));
  CHECK(id3 == id);
  quorvane_free(sk2);
  sk2 = NULL;
  write_file(in_work("plain.key"), sktext, sklen);
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_from_file(in_work("plain.key"), "x", 1, &sk2));

  /* Handles and strings go back through the same function, one call for each object handed out.
     The secret key is given back while public keys made from it are still held. */
  quorvane_free(sk);
  quorvane_free(sk2);
  quorvane_free(pk);
  quorvane_free(pk2);
  quorvane_free(pk3);
  quorvane_free(pk4);
  quorvane_free(str);
  quorvane_free(str2);
  quorvane_free(text);
  quorvane_free(sktext);
}

/* Texts that are no keys: the status and the library's own message. */
static void test_malformed_keys(void) {
  /* The second text has 55 characters: 13 full base64 groups of four take 52, and the three left
     over are reported by the offset where their group starts, hence byte 52. The third is complete
     but starts with RU where a public key has RW, so the complaint is about its algorithm. */
  static const struct {
    const char *text, *message;
  } publics[] = {
      {"", "quorvane: invalid public key length 0"},
      {"RWSHRAZrhA83LB6YX/vkWnfuWCU8azkq6SckQs7oQs7Enb+I+7D//Ra",
       "quorvane: invalid public key: illegal base64 data at input byte 52"},
      {"RUSHRAZrhA83LB6YX/vkWnfuWCU8azkq6SckQs7oQs7Enb+I+7D//Rao",
       "quorvane: invalid public key algorithm 17477"},
  };
  /* In the second text the bad character stands at offset 21 of the whole input, yet the message
     says byte 0: offsets count from the start of the encoded line, after the comment line. */
  static const struct {
    const char *text;
    quorvane_status status;
    const char *message;
  } secrets[] = {
      {"", QUORVANE_ERROR_MALFORMED_INPUT, "quorvane: invalid private key"},
      {"untrusted comment: x\n*", QUORVANE_ERROR_MALFORMED_INPUT,
       "quorvane: invalid private key: illegal base64 data at input byte 0"},
  };
  size_t i;
  for (i = 0; i < sizeof publics / sizeof publics[0]; i++) {
    /* The address of i serves only as a value that is not NULL and is never followed. Starting
       from NULL, the check below would pass even if the call left its output alone. */
    quorvane_public_key *pk = (quorvane_public_key *)&i; /* must be cleared */
    EXPECT_STATUS(QUORVANE_ERROR_MALFORMED_INPUT,
                  quorvane_public_key_from_string(publics[i].text, strlen(publics[i].text), &pk));
    EXPECT_MESSAGE(publics[i].message);
    CHECK(pk == NULL);
  }
  for (i = 0; i < sizeof secrets / sizeof secrets[0]; i++) {
    quorvane_secret_key *sk = (quorvane_secret_key *)&i;
    EXPECT_STATUS(secrets[i].status, quorvane_secret_key_from_text(
                                         secrets[i].text, strlen(secrets[i].text), NULL, 0, &sk));
    EXPECT_MESSAGE(secrets[i].message);
    CHECK(sk == NULL);
  }
  {
    quorvane_public_key *pk = NULL;
    const char *missing = in_work("no-such.pub");
    /* Room for the longest path in_work() can return, 2047 characters, plus 5 for "open ", 27 for
       the colon and the reason, and the NUL: 2080 in all. */
    char want[2300];
    EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_public_key_from_file(missing, &pk));
    /* The reason in the system's words: Windows has its own. */
    snprintf(want, sizeof want, "open %s: ", missing);
    CHECK(strncmp(quorvane_last_message(), want, strlen(want)) == 0);
#ifndef _WIN32
    /* The full text can be compared here because the program never calls setlocale(), so the
       system's wording stays that of the C locale. */
    snprintf(want, sizeof want, "open %s: No such file or directory", missing);
    EXPECT_MESSAGE(want);
#endif
    CHECK(quorvane_last_system_error() == ENOENT);
    /* The calls that answer without failing leave the message alone, and
     * so does freeing (a binding's garbage collector may free at any time). */
    {
      /* Holds the pointer, not a copy of the text, so the comparison below asks for more than
         equal words: the message has to stay at the same address through the calls in between. */
      const char *before;
      char *str = NULL;
      quorvane_public_key *key = NULL, *none = NULL;
      /* The key and its string are made before the failing call, because a success would empty the
         message. That leaves two real objects to free while the message is being watched. */
      EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_file(in_fixtures("legacy.pub"), &key));
      EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_string(key, &str));
      EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_public_key_from_file(missing, &none));
      before = quorvane_last_message();
      CHECK(quorvane_version() != NULL && quorvane_status_name(QUORVANE_ERROR_IO) != NULL);
      CHECK(quorvane_last_system_error() == ENOENT);
      quorvane_free(str);
      quorvane_free(key);
      quorvane_free(NULL);
      CHECK(quorvane_last_message() == before);
      /* An unchanged pointer alone would not show that the bytes behind it survived, so the text
         is looked at too. Only the start and the file name are compared, which hold whatever words
         the system uses for the reason. */
      CHECK(strncmp(quorvane_last_message(), want, strlen("open ")) == 0 &&
            strstr(quorvane_last_message(), "no-such.pub") != NULL);
      CHECK(quorvane_last_system_error() == ENOENT);
    }
    /* A success afterwards leaves no message and no error number. */
    EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_file(in_fixtures("legacy.pub"), &pk));
    EXPECT_MESSAGE("");
    CHECK(quorvane_last_system_error() == 0);
    quorvane_free(pk);
  }
}

/* The password-protected form: right, wrong and missing passwords. */
static void test_encrypted(void) {
  quorvane_secret_key *sk = NULL, *sk2 = NULL;
  quorvane_public_key *pk = NULL;
  char *text = NULL;
  size_t len = 0;
  /* The two IDs start out different, so the comparison below fails if neither call writes its
     result. */
  uint64_t id = 0, id2 = 1;
  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  /* Nine bytes: four, the NUL and four more. The length has to be given as a number because
     strlen() would stop at 4. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_text(sk, "pass\0word", 9, &text, &len));
  CHECK(len == 261);
  write_file(in_work("enc.key"), text, len);

  /* The password is its bytes, NUL included. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_from_file(in_work("enc.key"), "pass\0word", 9, &sk2));
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_id(sk, &id));
  EXPECT_STATUS(QUORVANE_OK, quorvane_secret_key_id(sk2, &id2));
  CHECK(id == id2);
  quorvane_free(sk2);
  sk2 = NULL;

  /* "pass" is what the password would shrink to if it ended at its NUL. Its refusal shows that the
     bytes after the NUL count as well. */
  EXPECT_STATUS(QUORVANE_ERROR_WRONG_PASSWORD, quorvane_secret_key_from_text(text, len, "pass", 4, &sk2));
  EXPECT_MESSAGE("quorvane: decryption failed");
  CHECK(sk2 == NULL);
  /* No password for an encrypted key is refused before any key derivation. */
  EXPECT_STATUS(QUORVANE_ERROR_WRONG_PASSWORD, quorvane_secret_key_from_text(text, len, NULL, 0, &sk2));
  /* The status is the same as for a wrong password, so only the message tells a caller that a
     password was missing altogether. */
  EXPECT_MESSAGE("quorvane: private key is encrypted");
  quorvane_free(text);
  quorvane_free(sk);
  quorvane_free(pk);
}

/* Checks all that a successful verification reports when a single key was given. The handle stays
   with the caller, who frees it; the comment and the name are not freed here. */
static void expect_verified(quorvane_verified *v, uint64_t id, const char *comment, int prehashed) {
  /* name starts as a string because NULL is the expected answer: a key passed directly has no
     name, unlike one found in a trusted key set. Starting at NULL would hide a call that writes
     nothing. */
  const char *c = NULL, *name = "x";
  size_t clen = 0;
  uint64_t vid = 0;
  /* Neither of the two valid answers, so a flag that was never written cannot match. */
  int ph = -1;
  CHECK(v != NULL);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verified_trusted_comment(v, &c, &clen));
  CHECK(c != NULL && strcmp(c, comment) == 0 && clen == strlen(comment));
  EXPECT_STATUS(QUORVANE_OK, quorvane_verified_key_id(v, &vid));
  CHECK(vid == id);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verified_key_name(v, &name));
  CHECK(name == NULL);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verified_prehashed(v, &ph));
  CHECK(ph == prehashed);
}

/* A copy of the text with the byte `offset` bytes into the first match of
 * `what` replaced by c. */
static char *altered(const char *sig, const char *what, size_t offset, char c) {
  /* Comes from malloc(), so the callers release it with free() and not with quorvane_free(). The
     cast is there because this file also compiles as C++. One byte is replaced and none added, so
     the original length still fits the copy. */
  char *copy = (char *)malloc(strlen(sig) + 1);
  char *at;
  strcpy(copy, sig);
  at = strstr(copy, what);
  CHECK(at != NULL);
  if (at != NULL) at[offset] = c;
  return copy;
}

/* The first signature, sig, is kept to the end as the reference: it is altered, cut short,
   compared with the streamed one and stored as a file. sig2 and v are reused, and are freed and
   set back to NULL between steps so that the checks for a cleared output mean something. */
static void test_sign_verify(void) {
  static const char message[] = "a message to sign\n";
  quorvane_secret_key *sk = NULL, *other_sk = NULL;
  quorvane_public_key *pk = NULL, *other = NULL;
  quorvane_verified *v = NULL;
  char *sig = NULL, *sig2 = NULL, *bad = NULL;
  size_t siglen = 0, sig2len = 0;
  uint64_t id = 0;
  /* Without the terminating NUL, 18 bytes. */
  const size_t n = sizeof message - 1;

  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  /* A second pair, whose only use is to be the wrong key. It relies on the two generated key IDs
     being different. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&other_sk, &other));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk, &id));

  /* A buffer: the untrusted comment's default, the trusted one as given. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk, message, n, "tc", NULL, &sig, &siglen));
  /* 34 is the length of the default untrusted comment and 2 that of "tc"; the other 228 are the
     fixed parts of the text, its encoded lines and newlines. That makes 264 characters. */
  CHECK(sig != NULL && siglen == strlen(sig) && siglen == 228 + 2 + 34);
  /* 56 characters: 19 for "untrusted comment: ", 34 for the default comment, the newline and the
     first two of the encoded signature. */
  CHECK(sig != NULL && strncmp(sig, "untrusted comment: signature from quorvane secret key\nRU", 56) == 0);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer(pk, message, n, sig, siglen, 0, &v));
  expect_verified(v, id, "tc", 1);
  quorvane_free(v);
  v = NULL;
  EXPECT_STATUS(QUORVANE_OK,
                quorvane_verify_buffer(pk, message, n, sig, siglen, QUORVANE_PREHASHED_ONLY, NULL));

  /* Each way a verification fails, by status and message. */
  EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_buffer(pk, message, n - 1, sig, siglen, 0, &v));
  EXPECT_MESSAGE("quorvane: signature verification failed");
  CHECK(v == NULL);
  /* In the matched text the newline is at offset 0, the label takes 1 to 17, and the comment's
     letters are at 18 and 19. So the trusted comment turns from "tc" into "tx" and nothing else
     changes. */
  bad = altered(sig, "\ntrusted comment: tc\n", 19, 'x');
  EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_buffer(pk, message, n, bad, siglen, 0, &v));
  free(bad);
  /* The untrusted comment is covered by nothing. */
  bad = altered(sig, "signature from", 0, 'S');
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer(pk, message, n, bad, siglen, 0, NULL));
  free(bad);
  EXPECT_STATUS(QUORVANE_ERROR_KEY_ID_MISMATCH, quorvane_verify_buffer(other, message, n, sig, siglen, 0, &v));
  EXPECT_MESSAGE("quorvane: key IDs do not match");
  /* The first 100 of the 264 bytes: the text breaks off long before the trusted comment, so it is
     rejected as malformed and not as a bad signature. */
  EXPECT_STATUS(QUORVANE_ERROR_MALFORMED_INPUT, quorvane_verify_buffer(pk, message, n, sig, 100, 0, &v));
  EXPECT_MESSAGE("quorvane: invalid signature");
  CHECK(v == NULL);

  /* An empty message and an empty trusted comment sign and verify too. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk, NULL, 0, "", "", &sig2, &sig2len));
  /* An empty untrusted comment is the default one, as NULL is. */
  CHECK(sig2 != NULL && strncmp(sig2, "untrusted comment: signature from quorvane secret key\n", 54) == 0);
  /* NULL is accepted for the message because its length is 0. With a length of 1 the same pointer
     is refused, as test_misuse shows. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer(pk, NULL, 0, sig2, sig2len, 0, &v));
  expect_verified(v, id, "", 1);
  quorvane_free(v);
  v = NULL;
  quorvane_free(sig2);
  sig2 = NULL;

  /* A stream in small pieces gives the same text as the buffer (Ed25519 is
   * deterministic), and verifies as a stream and as a buffer. */
  {
    /* The 18 bytes arrive as 5, 5, 5 and 3, so the chunks do not divide the message evenly. */
    struct source s = source_of(message, n, 5);
    EXPECT_STATUS(QUORVANE_OK, quorvane_sign_stream(sk, read_source, &s, "tc", NULL, &sig2, &sig2len));
    /* The texts can only be equal because both calls got the same trusted comment. The default one
       of quorvane_sign_file() holds a timestamp and could differ between two runs. */
    CHECK(sig2 != NULL && sig != NULL && strcmp(sig, sig2) == 0);
    s = source_of(message, n, 3);
    EXPECT_STATUS(QUORVANE_OK, quorvane_verify_stream(pk, read_source, &s, sig2, sig2len, 0, &v));
    expect_verified(v, id, "tc", 1);
    quorvane_free(v);
    v = NULL;
    s = source_of(message, n - 1, 3);
    EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_stream(pk, read_source, &s, sig2, sig2len, 0, &v));
    /* Another key is refused before anything is read. */
    s = source_of(message, n, 3);
    EXPECT_STATUS(QUORVANE_ERROR_KEY_ID_MISMATCH, quorvane_verify_stream(other, read_source, &s, sig2, sig2len, 0, &v));
    /* The key ID in the signature is enough to refuse, so the caller's stream is still at its
       start and can be used for another key. */
    CHECK(s.pos == 0);
    quorvane_free(sig2);
    sig2 = NULL;
  }

  /* A file: the program's default comments, the signature beside it. */
  {
    const char *path = in_work("signed.txt");
    char *sigpath_text = NULL;
    size_t len = 0;
    char want[64];
    write_file(path, message, n);
    EXPECT_STATUS(QUORVANE_OK, quorvane_sign_file(sk, path, NULL, NULL, &sig2, &len));
    CHECK(sig2 != NULL && strncmp(sig2, "untrusted comment: signature from quorvane secret key\n", 54) == 0);
    CHECK(sig2 != NULL && strstr(sig2, "\ntrusted comment: timestamp:") != NULL);
    /* The tab in front and the newline behind pin the field down: it is the last one of the
       comment and holds the bare file name, although the path passed in had a directory. */
    snprintf(want, sizeof want, "\tfilename:signed.txt\n");
    CHECK(sig2 != NULL && strstr(sig2, want) != NULL);
    /* The message's path with .quorvan added is where quorvane_verify_file() looks when it gets
       NULL for the signature's path. */
    write_file(in_work("signed.txt.quorvan"), sig2, len);
    EXPECT_STATUS(QUORVANE_OK, quorvane_verify_file(pk, path, NULL, 0, &v));
    CHECK(v != NULL);
    quorvane_free(v);
    v = NULL;
    /* The buffer's signature fits the file because the bytes are the same. The one beside the file
       is still there with its timestamp comment, so getting "tc" back shows that the path given
       was the one used. */
    write_file(in_work("elsewhere.sig"), sig, siglen);
    EXPECT_STATUS(QUORVANE_OK, quorvane_verify_file(pk, path, in_work("elsewhere.sig"), 0, &v));
    expect_verified(v, id, "tc", 1);
    quorvane_free(v);
    v = NULL;
    EXPECT_STATUS(QUORVANE_ERROR_KEY_ID_MISMATCH, quorvane_verify_file(other, path, NULL, 0, &v));
    /* The file changed: verification fails. */
    write_file(path, message, n - 1);
    EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_file(pk, path, NULL, 0, &v));
    /* Given comments, and a file that is not there. */
    quorvane_free(sig2);
    sig2 = NULL;
    EXPECT_STATUS(QUORVANE_OK, quorvane_sign_file(sk, path, "mine", "u", &sig2, NULL));
    CHECK(sig2 != NULL && strncmp(sig2, "untrusted comment: u\n", 21) == 0 && strstr(sig2, "\ntrusted comment: mine\n") != NULL);
    /* NULL comments are fine here, so the missing file is the only thing left to fail on. */
    EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_sign_file(sk, in_work("absent"), NULL, NULL, &sigpath_text, NULL));
    CHECK(sigpath_text == NULL && quorvane_last_system_error() == ENOENT);
    EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_verify_file(pk, in_work("absent"), NULL, 0, &v));
    CHECK(quorvane_last_system_error() == ENOENT);
    /* The signature there, the file not. */
    write_file(in_work("gone.quorvan"), sig, siglen);
    /* In the call before this both files were missing. Here the signature can be read, so the
       error has to come from opening the message. */
    EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_verify_file(pk, in_work("gone"), NULL, 0, &v));
    CHECK(v == NULL);
    quorvane_free(sig2);
    sig2 = NULL;
  }

  /* Comments that would make a signature that never verifies. */
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_sign_buffer(sk, message, n, "a\nb", NULL, &sig2, NULL));
  EXPECT_MESSAGE("quorvane: trusted comment must be a single line");
  /* A carriage return counts as a line break as well. signed.txt exists and can be read, so the
     comment is the only reason to refuse. */
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_sign_file(sk, in_work("signed.txt"), NULL, "a\rb", &sig2, NULL));
  EXPECT_MESSAGE("quorvane: untrusted comment must be a single line");
  {
    struct source s = source_of(message, n, 5);
    EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_sign_stream(sk, read_source, &s, "a\nb", NULL, &sig2, NULL));
    CHECK(s.pos == 0); /* refused before anything was read */
  }
  /* sig2 was NULL before the three refused calls, so this shows that none of them handed out a
     text. */
  CHECK(sig2 == NULL);

  quorvane_free(sig);
  quorvane_free(sk);
  quorvane_free(other_sk);
  quorvane_free(pk);
  quorvane_free(other);
}

/* Read callbacks that fail, or overrun their buffer, at the first call or later. */
static void test_failing_callbacks(void) {
  /* Runs signing and verifying through each pairing of failure kind and moment. The signature is
     valid and made from the same bytes, so a failed verification can only come from the callback. */
  static const char message[] = "streamed";
  quorvane_secret_key *sk = NULL;
  quorvane_public_key *pk = NULL;
  quorvane_verified *v = NULL;
  char *sig = NULL, *out = NULL;
  size_t siglen = 0;
  int after, overrun;
  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk, message, 8, "t", NULL, &sig, &siglen));
  for (overrun = 0; overrun <= 1; overrun++) {
    const quorvane_status want = overrun ? QUORVANE_ERROR_INVALID_ARGUMENT : QUORVANE_ERROR_IO;
    const char *text = overrun ? "quorvane: the read callback returned more bytes than it was asked for"
                               : "quorvane: the read callback failed";
    /* With 8 bytes in chunks of 3, the failure comes before any data, after 3 bytes or after 6.
       The message is never complete, so a library that took the failure for the end of the data
       would give a result for a shortened message. */
    for (after = 0; after <= 2; after++) {
      struct source s = source_of(message, 8, 3);
      s.fail_after = after;
      s.overrun = overrun;
      EXPECT_STATUS(want, quorvane_sign_stream(sk, read_source, &s, "t", NULL, &out, NULL));
      EXPECT_MESSAGE(text);
      CHECK(out == NULL);
      /* The signing call has moved pos and used up calls, so verifying starts from a new source
         with the same settings. */
      s = source_of(message, 8, 3);
      s.fail_after = after;
      s.overrun = overrun;
      EXPECT_STATUS(want, quorvane_verify_stream(pk, read_source, &s, sig, siglen, 0, &v));
      EXPECT_MESSAGE(text);
      CHECK(v == NULL);
    }
  }
  quorvane_free(sig);
  quorvane_free(sk);
  quorvane_free(pk);
}

/* A legacy signature (over the file itself) from the fixtures. */
static void test_legacy(void) {
  /* The message is checked as a file, a buffer and a stream, and then against a trusted key set. A
     legacy signature is accepted by default and reported as not prehashed; QUORVANE_PREHASHED_ONLY
     turns the same signature into an error of its own, distinct from a bad signature. */
  quorvane_public_key *pk = NULL;
  quorvane_verified *v = NULL;
  uint64_t id = 0;
  FILE *f;
  /* Has to hold the whole fixture. fread() would stop at 256 bytes without an error, and the
     shortened message would then fail to verify. */
  char data[256];
  size_t n;
  struct source s;
  char sig[1024];
  size_t siglen;
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_from_file(in_fixtures("legacy.pub"), &pk));
  EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk, &id));
  /* The ID is written out in full because the fixture key is fixed, which also pins the byte order
     in which the library reads an ID from a key. */
  CHECK(id == UINT64_C(0x2C370F846B064487));
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_file(pk, in_fixtures("legacy.txt"), NULL, 0, &v));
  expect_verified(v, id, "legacy signature", 0);
  quorvane_free(v);
  v = NULL;
  EXPECT_STATUS(QUORVANE_ERROR_LEGACY_REFUSED,
                quorvane_verify_file(pk, in_fixtures("legacy.txt"), NULL, QUORVANE_PREHASHED_ONLY, &v));
  EXPECT_MESSAGE("quorvane: legacy (non-prehashed) signature found");
  CHECK(v == NULL);

  /* The same as buffer and stream. */
  f = fopen(in_fixtures("legacy.txt"), "rb");
  CHECK(f != NULL);
  if (f == NULL) return;
  n = fread(data, 1, sizeof data, f);
  fclose(f);
  f = fopen(in_fixtures("legacy.txt.quorvan"), "rb");
  CHECK(f != NULL);
  if (f == NULL) return;
  siglen = fread(sig, 1, sizeof sig, f);
  fclose(f);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer(pk, data, n, sig, siglen, 0, &v));
  expect_verified(v, id, "legacy signature", 0);
  quorvane_free(v);
  v = NULL;
  s = source_of(data, n, 7);
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_stream(pk, read_source, &s, sig, siglen, 0, &v));
  expect_verified(v, id, "legacy signature", 0);
  quorvane_free(v);
  v = NULL;
  s = source_of(data, n - 1, 7);
  EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_stream(pk, read_source, &s, sig, siglen, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_LEGACY_REFUSED,
                quorvane_verify_buffer(pk, data, n, sig, siglen, QUORVANE_PREHASHED_ONLY, &v));

  /* Against a trusted key set the flag refuses it alike, in all three forms. */
  {
    char *str = NULL, text[128];
    quorvane_trusted_keys *set = NULL;
    EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_string(pk, &str));
    /* One line of a trusted key set: the name "old" and the key string. If the string could not be
       made, the line has no key and the next check reports that, with no NULL passed to the
       format. */
    snprintf(text, sizeof text, "old %s\n", str != NULL ? str : "");
    EXPECT_STATUS(QUORVANE_OK, quorvane_trusted_keys_from_text(text, strlen(text), NULL, &set));
    /* Accepted without the flag, so the three refusals that follow are due to the flag and not to
       the set or the key. NULL is allowed for the result when only the verdict matters. */
    EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer_trusted(set, data, n, sig, siglen, 0, NULL));
    EXPECT_STATUS(QUORVANE_ERROR_LEGACY_REFUSED, quorvane_verify_buffer_trusted(
                                                     set, data, n, sig, siglen, QUORVANE_PREHASHED_ONLY, &v));
    EXPECT_STATUS(QUORVANE_ERROR_LEGACY_REFUSED,
                  quorvane_verify_file_trusted(set, in_fixtures("legacy.txt"), NULL, QUORVANE_PREHASHED_ONLY, &v));
    s = source_of(data, n, 7);
    EXPECT_STATUS(QUORVANE_ERROR_LEGACY_REFUSED, quorvane_verify_stream_trusted(
                                                     set, read_source, &s, sig, siglen, QUORVANE_PREHASHED_ONLY, &v));
    CHECK(v == NULL);
    quorvane_free(set);
    quorvane_free(str);
  }
  quorvane_free(pk);
}

/* Every call with a NULL handle, a handle of another type or a pointer that
 * is missing: INVALID_ARGUMENT, outputs cleared, nothing crashes. */
static void test_misuse(void) {
  /* Each call has one thing wrong and is otherwise valid, so that the argument under test is what
     gets it refused. For that the test first makes a real key pair, signature and verification
     result. */
  quorvane_secret_key *sk = NULL;
  quorvane_public_key *pk = NULL;
  quorvane_verified *v = NULL, *v_out = NULL;
  quorvane_public_key *pk_out = NULL;
  char *sig = NULL;
  size_t siglen = 0;
  /* A handle of another type, seen through the wrong pointer type. */
  const quorvane_public_key *not_pk;
  const quorvane_secret_key *not_sk;
  const quorvane_verified *not_v;
  /* A pointer that is not NULL, to see it cleared. It is never written through or freed, and casts
     let it serve as the output for several handle types. */
  char *out = (char *)"stale";
  const char *cout = "stale";
  /* Numbers, unlike handles and texts, are expected to keep their old value when a call is
     refused; 7 is there to be recognised afterwards. */
  uint64_t id = 7;
  int flag = 7;
  size_t len = 7;
  struct source s = source_of("x", 1, 1);
  const quorvane_status inval = QUORVANE_ERROR_INVALID_ARGUMENT;

  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk, "x", 1, "t", NULL, &sig, &siglen));
  EXPECT_STATUS(QUORVANE_OK, quorvane_verify_buffer(pk, "x", 1, sig, siglen, 0, &v));
  /* The casts silence the compiler, as a careless caller or a binding from another language would.
     The library can then tell the types apart only by what the object behind the pointer holds. */
  not_pk = (const quorvane_public_key *)(const void *)sk;
  not_sk = (const quorvane_secret_key *)(const void *)pk;
  not_v = (const quorvane_verified *)(const void *)pk;

  EXPECT_STATUS(inval, quorvane_public_key_from_string(NULL, 5, &pk_out));
  EXPECT_STATUS(inval, quorvane_public_key_from_string("x", 1, NULL));
  EXPECT_STATUS(inval, quorvane_public_key_from_file(NULL, (quorvane_public_key **)&out));
  CHECK(out == NULL);
  EXPECT_STATUS(inval, quorvane_public_key_from_file("x", NULL));
  EXPECT_STATUS(inval, quorvane_public_key_id(NULL, &id));
  EXPECT_STATUS(inval, quorvane_public_key_id(not_pk, &id));
  EXPECT_STATUS(inval, quorvane_public_key_id(pk, NULL));
  CHECK(id == 7);
  /* Set again because the call above has already cleared it; otherwise the next check would pass
     without the call doing anything. */
  out = (char *)"stale";
  EXPECT_STATUS(inval, quorvane_public_key_string(not_pk, &out));
  CHECK(out == NULL);
  EXPECT_STATUS(inval, quorvane_public_key_string(pk, NULL));
  out = (char *)"stale";
  EXPECT_STATUS(inval, quorvane_public_key_text(NULL, &out, &len));
  CHECK(out == NULL && len == 7);
  EXPECT_STATUS(inval, quorvane_public_key_text(pk, NULL, &len));

  EXPECT_STATUS(inval, quorvane_secret_key_from_text(NULL, 3, NULL, 0, (quorvane_secret_key **)&out));
  CHECK(out == NULL);
  /* A NULL password is valid with length 0, where it means no password. With any other length it
     promises bytes that are not there, which is refused before the text is looked at. */
  EXPECT_STATUS(inval, quorvane_secret_key_from_text("x", 1, NULL, 4, (quorvane_secret_key **)&out));
  EXPECT_STATUS(inval, quorvane_secret_key_from_text("x", 1, NULL, 0, NULL));
  EXPECT_STATUS(inval, quorvane_secret_key_from_file(NULL, NULL, 0, (quorvane_secret_key **)&out));
  EXPECT_STATUS(inval, quorvane_secret_key_from_file("x", NULL, 2, (quorvane_secret_key **)&out));
  EXPECT_STATUS(inval, quorvane_secret_key_from_file("x", NULL, 0, NULL));
  EXPECT_STATUS(inval, quorvane_secret_key_id(not_sk, &id));
  EXPECT_STATUS(inval, quorvane_secret_key_id(sk, NULL));
  EXPECT_STATUS(inval, quorvane_secret_key_public(NULL, (quorvane_public_key **)&out));
  EXPECT_STATUS(inval, quorvane_secret_key_public(not_sk, (quorvane_public_key **)&out));
  EXPECT_STATUS(inval, quorvane_secret_key_public(sk, NULL));
  EXPECT_STATUS(inval, quorvane_secret_key_text(not_sk, NULL, 0, &out, &len));
  EXPECT_STATUS(inval, quorvane_secret_key_text(sk, NULL, 3, &out, &len));
  EXPECT_STATUS(inval, quorvane_secret_key_text(sk, NULL, 0, NULL, &len));
  CHECK(out == NULL && len == 7);
  /* Both halves of the pair are required: a call with room for only one of them is refused, and no
     key is handed out in the other. */
  EXPECT_STATUS(inval, quorvane_generate_key_pair(NULL, (quorvane_public_key **)&out));
  CHECK(out == NULL);
  EXPECT_STATUS(inval, quorvane_generate_key_pair((quorvane_secret_key **)&out, NULL));
  CHECK(out == NULL);

  EXPECT_STATUS(inval, quorvane_sign_buffer(NULL, "x", 1, "t", NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_buffer(not_sk, "x", 1, "t", NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_buffer(sk, NULL, 1, "t", NULL, &out, &len));
  /* The trusted comment is required for buffers and streams. Only quorvane_sign_file() takes NULL
     for it and puts in a default. */
  EXPECT_STATUS(inval, quorvane_sign_buffer(sk, "x", 1, NULL, NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_buffer(sk, "x", 1, "t", NULL, NULL, &len));
  EXPECT_STATUS(inval, quorvane_sign_file(not_sk, "x", NULL, NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_file(sk, NULL, NULL, NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_file(sk, "x", NULL, NULL, NULL, &len));
  EXPECT_STATUS(inval, quorvane_sign_stream(not_sk, read_source, &s, "t", NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_stream(sk, NULL, &s, "t", NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_stream(sk, read_source, &s, NULL, NULL, &out, &len));
  EXPECT_STATUS(inval, quorvane_sign_stream(sk, read_source, &s, "t", NULL, NULL, &len));
  /* The same source went through all four stream calls; its pos still at 0 shows that the
     arguments are checked before the first read. */
  CHECK(out == NULL && len == 7 && s.pos == 0);

  EXPECT_STATUS(inval, quorvane_verify_buffer(NULL, "x", 1, sig, siglen, 0, &v_out));
  CHECK(v_out == NULL);
  EXPECT_STATUS(inval, quorvane_verify_buffer(not_pk, "x", 1, sig, siglen, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_buffer(pk, NULL, 1, sig, siglen, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_buffer(pk, "x", 1, NULL, siglen, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_file(NULL, "x", NULL, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_file(pk, NULL, NULL, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_stream(not_pk, read_source, &s, sig, siglen, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_stream(pk, NULL, &s, sig, siglen, 0, &v_out));
  EXPECT_STATUS(inval, quorvane_verify_stream(pk, read_source, &s, NULL, 1, 0, &v_out));
  CHECK(v_out == NULL && s.pos == 0);

  EXPECT_STATUS(inval, quorvane_verified_trusted_comment(NULL, &cout, &len));
  EXPECT_STATUS(inval, quorvane_verified_trusted_comment(not_v, &cout, &len));
  EXPECT_STATUS(inval, quorvane_verified_key_id(not_v, &id));
  EXPECT_STATUS(inval, quorvane_verified_key_name(not_v, &cout));
  EXPECT_STATUS(inval, quorvane_verified_prehashed(not_v, &flag));
  /* These calls lend out data or copy a number, and a refused one leaves the caller's variable as
     it was. The calls that hand out a new object clear theirs instead. */
  CHECK(strcmp(cout, "stale") == 0 && id == 7 && flag == 7 && len == 7);
  /* The right handle with no place for the answer. */
  EXPECT_STATUS(inval, quorvane_verified_trusted_comment(v, NULL, &len));
  EXPECT_STATUS(inval, quorvane_verified_key_id(v, NULL));
  EXPECT_STATUS(inval, quorvane_verified_key_name(v, NULL));
  EXPECT_STATUS(inval, quorvane_verified_prehashed(v, NULL));
  /* A refused call leaves a message too, not just a status. */
  CHECK(strcmp(quorvane_last_message(), "") != 0);

  quorvane_free(v);
  quorvane_free(sig);
  quorvane_free(sk);
  quorvane_free(pk);
}

/* A trusted key set: the key that vouched by name, and each refusal. */
static void test_trusted_keys(void) {
  /* Four key pairs, of which the first three go into the set and the last stays unknown to it.
     Each case signs with one of them and expects the same status from the buffer, file and stream
     calls. */
  quorvane_secret_key *sk[4] = {NULL, NULL, NULL, NULL};
  quorvane_public_key *pk[4] = {NULL, NULL, NULL, NULL};
  char *str[4] = {NULL, NULL, NULL, NULL};
  char text[1024], *sig = NULL;
  size_t siglen = 0, count = 0;
  quorvane_trusted_keys *set = NULL, *bad = (quorvane_trusted_keys *)&count;
  quorvane_verified *v = NULL;
  const char *name = NULL;
  uint64_t id = 0, vid = 0;
  static const char message[] = "trusted";
  /* gamma is valid before 2000-01-01, which is 946684800 in Unix time: 900000000 lies before it
     and passes, 1800000000 lies after it and fails. Without a timestamp nothing shows that the
     signature falls within the limit, so that fails too. alpha has no limit, and for beta and the
     fourth key the comment makes no difference. */
  static const struct {
    /* Index into the key arrays; 3 is the key that is not in the set. */
    int signer;
    const char *trusted;
    quorvane_status status;
    const char *name;
  } cases[] = {
      {0, "timestamp:1800000000\tfilename:x", QUORVANE_OK, "alpha"},
      {1, "any", QUORVANE_ERROR_REVOKED_KEY, NULL},
      {2, "timestamp:1800000000\tfilename:x", QUORVANE_ERROR_OUTSIDE_VALIDITY, NULL},
      {2, "timestamp:900000000\tfilename:x", QUORVANE_OK, "gamma"},
      {2, "no timestamp", QUORVANE_ERROR_OUTSIDE_VALIDITY, NULL},
      {3, "any", QUORVANE_ERROR_UNKNOWN_KEY, NULL},
  };
  int i;
  size_t c;
  for (i = 0; i < 4; i++) {
    EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk[i], &pk[i]));
    EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_string(pk[i], &str[i]));
  }
  if (str[0] == NULL || str[1] == NULL || str[2] == NULL) return;
  snprintf(text, sizeof text, "# test keys\nalpha %s\nbeta %s revoked\ngamma %s valid-before=2000-01-01\n",
           str[0], str[1], str[2]);
  EXPECT_STATUS(QUORVANE_OK, quorvane_trusted_keys_from_text(text, strlen(text), NULL, &set));
  EXPECT_STATUS(QUORVANE_OK, quorvane_trusted_keys_count(set, &count));
  /* The text has four lines, but the comment line is not a key. */
  CHECK(count == 3);
  write_file(in_work("trusted"), text, strlen(text));

  for (c = 0; c < sizeof cases / sizeof cases[0]; c++) {
    quorvane_trusted_keys *from_file = NULL;
    struct source s = source_of(message, sizeof message - 1, 2);
    const int who = cases[c].signer;
    EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk[who], message, sizeof message - 1,
                                                    cases[c].trusted, NULL, &sig, &siglen));
    EXPECT_STATUS(QUORVANE_OK, quorvane_public_key_id(pk[who], &id));
    write_file(in_work("trusted-msg"), message, sizeof message - 1);
    /* Stored under the default name beside the message, so the file call below can pass NULL for
       the signature's path. Both files are written anew for each case. */
    write_file(in_work("trusted-msg.quorvan"), sig, siglen);
    EXPECT_STATUS(QUORVANE_OK, quorvane_trusted_keys_from_file(in_work("trusted"), &from_file));
    /* The same verdict whichever form the message takes. */
    EXPECT_STATUS(cases[c].status, quorvane_verify_buffer_trusted(set, message, sizeof message - 1,
                                                                  sig, siglen, 0, &v));
    CHECK((v != NULL) == (cases[c].status == QUORVANE_OK));
    if (v != NULL) {
      EXPECT_STATUS(QUORVANE_OK, quorvane_verified_key_name(v, &name));
      CHECK(name != NULL && strcmp(name, cases[c].name) == 0);
      EXPECT_STATUS(QUORVANE_OK, quorvane_verified_key_id(v, &vid));
      CHECK(vid == id);
      quorvane_free(v);
      v = NULL;
    }
    /* Uses the set read from the file, while the buffer and stream calls use the one parsed from
       memory, so the two ways of loading a set are held to the same results. */
    EXPECT_STATUS(cases[c].status, quorvane_verify_file_trusted(from_file, in_work("trusted-msg"),
                                                                NULL, 0, &v));
    quorvane_free(v);
    v = NULL;
    EXPECT_STATUS(cases[c].status, quorvane_verify_stream_trusted(set, read_source, &s, sig,
                                                                  siglen, 0, &v));
    /* Unknown and revoked keys are refused before anything is read. */
    CHECK(s.pos == 0 || cases[c].status == QUORVANE_OK ||
          cases[c].status == QUORVANE_ERROR_OUTSIDE_VALIDITY);
    quorvane_free(v);
    v = NULL;
    quorvane_free(from_file);
    quorvane_free(sig);
    sig = NULL;
  }
  /* A changed message still fails as a bad signature. */
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk[0], message, 4, "t", NULL, &sig, &siglen));
  /* Four bytes were signed and three are verified. alpha is neither revoked nor limited in time,
     so the changed message is the only reason to fail. */
  EXPECT_STATUS(QUORVANE_ERROR_BAD_SIGNATURE, quorvane_verify_buffer_trusted(set, message, 3, sig, siglen, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_verify_buffer_trusted(NULL, message, 4, sig, siglen, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_verify_buffer_trusted(
      (const quorvane_trusted_keys *)(const void *)pk[0], message, 4, sig, siglen, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_verify_file_trusted(set, NULL, NULL, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_verify_stream_trusted(set, NULL, NULL, sig, siglen, 0, &v));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_trusted_keys_count(NULL, &count));
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_trusted_keys_from_text(NULL, 2, NULL, &bad));
  CHECK(bad == NULL);
  EXPECT_STATUS(QUORVANE_ERROR_INVALID_ARGUMENT, quorvane_trusted_keys_from_file(NULL, &bad));
  CHECK(v == NULL);
  quorvane_free(sig);

  /* Malformed sets name the source and line; a missing file is IO. */
  EXPECT_STATUS(QUORVANE_ERROR_MALFORMED_INPUT, quorvane_trusted_keys_from_text("alpha RWQ\n", 10, "mine", &bad));
  /* 18 characters: 10 for the library's prefix, 5 for "mine:" and 3 for the line number with its
     colon and space. The source name is the one passed as the third argument. */
  CHECK(strncmp(quorvane_last_message(), "quorvane: mine:1: ", 18) == 0);
  CHECK(bad == NULL);
  EXPECT_STATUS(QUORVANE_ERROR_IO, quorvane_trusted_keys_from_file(in_work("no-such-set"), &bad));
  CHECK(quorvane_last_system_error() == ENOENT);

  quorvane_free(set);
  for (i = 0; i < 4; i++) {
    quorvane_free(sk[i]);
    quorvane_free(pk[i]);
    quorvane_free(str[i]);
  }
}

/* With too little address space for scrypt's 1 GiB, encrypting a key is a
 * status, NO_MEMORY, with the library's text: nothing throws or aborts. */
static void test_no_memory(void) {
#if !defined(_WIN32) && !defined(UNDER_ASAN) && !defined(NO_ADDRESS_SPACE_LIMIT)
  /* The key pair is made before the limit is lowered, so that only the encryption runs short of
     memory. */
  struct rlimit old, small;
  quorvane_secret_key *sk = NULL;
  quorvane_public_key *pk = NULL;
  char *text = (char *)"stale";
  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  CHECK(getrlimit(RLIMIT_AS, &old) == 0);
  small = old;
  /* 512 MiB, half of what the key derivation asks for. Only the soft limit is lowered; the hard
     one stays, and that is what lets an ordinary process raise it again below. */
  small.rlim_cur = (rlim_t)512 << 20;
  CHECK(setrlimit(RLIMIT_AS, &small) == 0);
  EXPECT_STATUS(QUORVANE_ERROR_NO_MEMORY, quorvane_secret_key_text(sk, "pw", 2, &text, NULL));
  /* Put back before anything else is checked. test_encrypted runs after this test in the same
     process and needs the full amount for its own key derivations. */
  CHECK(setrlimit(RLIMIT_AS, &old) == 0);
  CHECK(text == NULL);
  CHECK(strstr(quorvane_last_message(), "Cannot allocate memory") != NULL);
  CHECK(quorvane_last_system_error() == ENOMEM);
  quorvane_free(sk);
  quorvane_free(pk);
#endif
}

#ifdef __cplusplus
/* A C++ read callback that throws: the exception ends inside the library,
 * which fails the call, and the program goes on. */
static int64_t read_throwing(void *, void *, size_t) { throw std::runtime_error("the callback's own"); }

/* Built only as C++, since C has no exceptions. Each call has to turn the exception into a status
   and leave its output NULL. */
static void test_throwing_callback(void) {
  quorvane_secret_key *sk = NULL;
  quorvane_public_key *pk = NULL;
  quorvane_verified *v = NULL;
  char *sig = NULL, *out = NULL;
  size_t siglen = 0;
  EXPECT_STATUS(QUORVANE_OK, quorvane_generate_key_pair(&sk, &pk));
  EXPECT_STATUS(QUORVANE_OK, quorvane_sign_buffer(sk, "x", 1, "t", NULL, &sig, &siglen));
  EXPECT_STATUS(QUORVANE_ERROR_OTHER, quorvane_sign_stream(sk, read_throwing, NULL, "t", NULL, &out, NULL));
  /* The message is the library's general one; the text carried by the exception does not reach the
     caller. */
  EXPECT_MESSAGE("quorvane: internal error");
  CHECK(out == NULL);
  EXPECT_STATUS(QUORVANE_ERROR_OTHER, quorvane_verify_stream(pk, read_throwing, NULL, sig, siglen, 0, &v));
  EXPECT_MESSAGE("quorvane: internal error");
  CHECK(v == NULL);
  quorvane_free(sig);
  quorvane_free(sk);
  quorvane_free(pk);
}
#endif

/* Runs the tests in one process, one after the other, with shared directories and a shared failure
   count. Exit status 0 means that all checks passed, 1 that some failed, and 2 that the arguments
   were wrong and nothing ran. */
int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: capi_test WORK_DIR FIXTURE_DIR VERSION\n");
    return 2;
  }
  snprintf(work, sizeof work, "%s", argv[1]);
  snprintf(fixtures, sizeof fixtures, "%s", argv[2]);
  test_version_and_names(argv[3]);
  test_keys();
  test_malformed_keys();
  test_sign_verify();
  test_failing_callbacks();
#ifdef __cplusplus
  test_throwing_callback();
#endif
  test_legacy();
  test_misuse();
  test_trusted_keys();
  test_no_memory();
  test_encrypted();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("capi_test: all checks passed\n");
  return 0;
}
