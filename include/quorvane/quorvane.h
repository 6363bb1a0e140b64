/* quorvane.h: the C interface of libquorvane, for C (C99 and later), C++
 * and every language that can call C (Python's ctypes, FFIs).
 *
 * Everything crosses this boundary as opaque handles, plain integers and
 * byte strings: no structure layout and no C++ type, so that a program
 * built against one release keeps working with the next one of the same
 * SONAME (libquorvane.so.0; libquorvane-0.dll on Windows).
 *
 * Conventions, the same for every call:
 *
 * - Status. Every call that can fail returns a quorvane_status; QUORVANE_OK
 *   is 0, everything else is a failure. On failure no output argument is
 *   written except that a handle or buffer pointer is set to NULL.
 *
 * - Message. After every call (success included, which leaves an empty
 *   text), quorvane_last_message() gives the message of the last failure
 *   on the calling thread, in UTF-8, the same text the quorvane program
 *   shows ("quorvane: signature verification failed", "open PATH: No such
 *   file or directory"). The library owns it: do not free it. It stays
 *   valid until the next call of this interface on the same thread (the
 *   calls quorvane_last_message, quorvane_last_system_error,
 *   quorvane_status_name, quorvane_version and quorvane_free leave it
 *   alone, so a binding may free handles between a call and its message).
 *
 * - Memory. Handles and buffers that the library hands out are freed with
 *   the one call quorvane_free(), which also wipes them: a secret key, the
 *   text of a secret key and everything else is overwritten with zeros
 *   before the memory is given back.
 *
 * - Byte strings. Texts that may hold any byte (key and signature texts,
 *   messages, passwords) are passed as a pointer and a length; a NULL
 *   pointer is accepted only with length 0. Paths and comments are
 *   NUL-terminated UTF-8.
 *
 * - No exception, abort or exit crosses this interface: a lack of memory
 *   is QUORVANE_ERROR_NO_MEMORY, a misuse that the library can see (a NULL
 *   handle, a handle of another type, a NULL pointer with a length) is
 *   QUORVANE_ERROR_INVALID_ARGUMENT. A pointer that the library never
 *   handed out, or one already freed, cannot be detected.
 *
 * - Threads. The library keeps no global state of its own beyond the
 *   per-thread message. Handles are never changed after they are made, so
 *   any number of threads may use the same handle at once; the one
 *   exception is quorvane_free(), which must not run while another thread
 *   still uses that handle. Each call's comment repeats this where it
 *   matters ("Thread safety").
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#include <stddef.h>
#include <stdint.h>

#include "quorvane/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of a call. The values from 1 to 10 are the kinds of the C++
 * library's errors (quorvane::ErrorKind plus one), in the same order; the
 * values from 64 on belong to this interface alone. Numbers never change
 * meaning; new ones may be added. */
typedef enum quorvane_status {
  QUORVANE_OK = 0,
  /* A failure of none of the kinds below. */
  QUORVANE_ERROR_OTHER = 1,
  /* The file system or another system call; quorvane_last_system_error()
   * gives the system's error number (errno). Also a read callback that
   * reports a failure. */
  QUORVANE_ERROR_IO = 2,
  /* A key, signature or trusted keys text that does not parse. */
  QUORVANE_ERROR_MALFORMED_INPUT = 3,
  /* A signature or comment signature that does not verify. */
  QUORVANE_ERROR_BAD_SIGNATURE = 4,
  /* The signature names another key ID than the public key's. */
  QUORVANE_ERROR_KEY_ID_MISMATCH = 5,
  /* No key of a trusted key set has the signature's key ID. */
  QUORVANE_ERROR_UNKNOWN_KEY = 6,
  /* The key that made the signature is revoked. */
  QUORVANE_ERROR_REVOKED_KEY = 7,
  /* The signature is dated outside the key's validity. */
  QUORVANE_ERROR_OUTSIDE_VALIDITY = 8,
  /* The secret key does not decrypt under the password given (or a damaged
   * encrypted key: the two cannot be told apart), or it is encrypted and
   * no password was given. */
  QUORVANE_ERROR_WRONG_PASSWORD = 9,
  /* A legacy signature where QUORVANE_PREHASHED_ONLY asked for prehashed ones. */
  QUORVANE_ERROR_LEGACY_REFUSED = 10,
  /* A NULL handle or pointer where one is needed, a handle of another type,
   * a NULL buffer with a non-zero length, a comment with a line break, a
   * read callback that returns more bytes than asked for. */
  QUORVANE_ERROR_INVALID_ARGUMENT = 64,
  /* Not enough memory (also for scrypt's 1 GiB work area). */
  QUORVANE_ERROR_NO_MEMORY = 65
} quorvane_status;

/* Opaque handles; each one is freed with quorvane_free(). */
typedef struct quorvane_public_key quorvane_public_key;
typedef struct quorvane_secret_key quorvane_secret_key;
typedef struct quorvane_verified quorvane_verified;
typedef struct quorvane_trusted_keys quorvane_trusted_keys;

/* A read callback for the stream calls: copies up to size bytes into
 * buffer and returns how many it copied, 0 at the end of the stream, or a
 * negative number for a failure (the call then fails with
 * QUORVANE_ERROR_IO). It is called on the thread that made the stream call,
 * never after that call returned. A C++ callback that throws fails the call
 * with QUORVANE_ERROR_OTHER; the exception goes no further. */
typedef int64_t (*quorvane_read_fn)(void *context, void *buffer, size_t size);

/* Flags of the verification calls. */
/* Refuse legacy signatures (those over the message itself rather than its
 * BLAKE2b-512 digest) with QUORVANE_ERROR_LEGACY_REFUSED. Their kind tag is
 * covered by no signature, so a prehashed signature relabelled as legacy
 * verifies a 64-byte file holding the digest; this flag closes that door. */
#define QUORVANE_PREHASHED_ONLY 1u

/* ---- Version, messages, memory ------------------------------------------ */

/* The library's version, such as "0.3.0". Static; never fails. Thread safety:
 * any thread. */
QUORVANE_EXPORT const char *quorvane_version(void);

/* The message of the last failed call on this thread, "" after a
 * successful one. Owned by the library, valid until the next call of this
 * interface on this thread; never NULL. Thread safety: per thread. */
QUORVANE_EXPORT const char *quorvane_last_message(void);

/* The system's error number (errno) of the last failed call on this thread
 * when it was QUORVANE_ERROR_IO or QUORVANE_ERROR_NO_MEMORY from a system
 * call, else 0. Thread safety: per thread. */
QUORVANE_EXPORT int quorvane_last_system_error(void);

/* A short name of a status ("bad signature"), static; "unknown status" for a
 * number this library does not know. Thread safety: any thread. */
QUORVANE_EXPORT const char *quorvane_status_name(int status);

/* Wipes and frees a handle or a buffer that this library handed out.
 * NULL does nothing; the message of the last failure stays. Thread safety: not while another thread uses the
 * same handle or buffer. */
QUORVANE_EXPORT void quorvane_free(void *handle_or_buffer);

/* ---- Public keys --------------------------------------------------------- */

/* Parses a public key: the 56-character string that users paste, or the
 * two-line public key file text. Errors: MALFORMED_INPUT ("quorvane:
 * invalid public key..."). Thread safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_public_key_from_string(const char *text, size_t length,
                                                                quorvane_public_key **key);

/* Reads and parses a public key file. Errors: IO ("open PATH: ..."),
 * MALFORMED_INPUT. Thread safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_public_key_from_file(const char *path,
                                                              quorvane_public_key **key);

/* The key ID of the key pair. Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_public_key_id(const quorvane_public_key *key,
                                                       uint64_t *key_id);

/* The 56-character string form, NUL-terminated, freed with quorvane_free().
 * Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_public_key_string(const quorvane_public_key *key,
                                                           char **text);

/* The public key file text (comment line, then the string; no final line
 * feed), NUL-terminated, its length in *length (which may be NULL), freed
 * with quorvane_free(). Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_public_key_text(const quorvane_public_key *key,
                                                         char **text, size_t *length);

/* ---- Secret keys and key pairs ------------------------------------------ */

/* Opens a secret key file text. With password NULL the text must hold the
 * unencrypted form (an encrypted one gives WRONG_PASSWORD, "quorvane:
 * private key is encrypted"); with a password (of password_length bytes,
 * the empty one allowed) an encrypted text is decrypted, which runs scrypt
 * over 1 GiB for about a second, and an unencrypted one is opened as it is.
 * Errors: WRONG_PASSWORD ("quorvane: decryption failed"), MALFORMED_INPUT,
 * NO_MEMORY. Nothing of the key stays behind outside the handle. Thread
 * safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_secret_key_from_text(const char *text, size_t length,
                                                              const char *password,
                                                              size_t password_length,
                                                              quorvane_secret_key **key);

/* The same for the secret key file at path; a file that cannot be read
 * gives IO. Thread safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_secret_key_from_file(const char *path,
                                                              const char *password,
                                                              size_t password_length,
                                                              quorvane_secret_key **key);

/* The key ID. Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_secret_key_id(const quorvane_secret_key *key,
                                                       uint64_t *key_id);

/* The matching public key, a new handle. Thread safety: any thread, shared
 * handle. */
QUORVANE_EXPORT quorvane_status quorvane_secret_key_public(const quorvane_secret_key *key,
                                                           quorvane_public_key **public_key);

/* The secret key file text: encrypted under password (scrypt, about a
 * second and 1 GiB), or with password NULL the unencrypted form. The text
 * is NUL-terminated (261 bytes before the NUL); quorvane_free() wipes it.
 * length may be NULL. Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_secret_key_text(const quorvane_secret_key *key,
                                                         const char *password,
                                                         size_t password_length, char **text,
                                                         size_t *length);

/* Makes a new key pair from the system's secure random source. Both
 * outputs are needed; public_key is that of secret_key. Writing the two
 * files is the caller's (quorvane_secret_key_text, quorvane_public_key_text;
 * the program writes the secret key with mode 0600). Thread safety: any
 * thread. */
QUORVANE_EXPORT quorvane_status quorvane_generate_key_pair(quorvane_secret_key **secret_key,
                                                           quorvane_public_key **public_key);

/* ---- Signing --------------------------------------------------------------
 * Each call gives the signature file text (four lines, NUL-terminated, its
 * length in *length, which may be NULL), freed with quorvane_free(); the
 * caller writes it, beside a file by convention as FILE.quorvan. New
 * signatures are always prehashed (over the BLAKE2b-512 digest). A comment
 * with a line feed or carriage return gives INVALID_ARGUMENT. An
 * untrusted_comment of NULL or "" means the program's default, "signature
 * from quorvane secret key". Thread safety: any thread, shared key handle. */

/* Signs length bytes at data. trusted_comment is needed (it may be ""). */
QUORVANE_EXPORT quorvane_status quorvane_sign_buffer(const quorvane_secret_key *key,
                                                     const void *data, size_t length,
                                                     const char *trusted_comment,
                                                     const char *untrusted_comment,
                                                     char **signature, size_t *signature_length);

/* Signs the file at path, read once in constant memory. A trusted_comment of
 * NULL or "" means the program's default, "timestamp:SECONDS\tfilename:NAME"
 * with the time of signing and the last element of path. Errors: IO too. */
QUORVANE_EXPORT quorvane_status quorvane_sign_file(const quorvane_secret_key *key,
                                                   const char *path,
                                                   const char *trusted_comment,
                                                   const char *untrusted_comment,
                                                   char **signature, size_t *signature_length);

/* Signs what read gives until it returns 0. trusted_comment is needed.
 * Errors: IO for a failing callback; INVALID_ARGUMENT for one that returns
 * more than it was asked for. */
QUORVANE_EXPORT quorvane_status quorvane_sign_stream(const quorvane_secret_key *key,
                                                     quorvane_read_fn read, void *context,
                                                     const char *trusted_comment,
                                                     const char *untrusted_comment,
                                                     char **signature, size_t *signature_length);

/* ---- Verification ---------------------------------------------------------
 * Each call verifies a signature text (either kind; flags 0 or
 * QUORVANE_PREHASHED_ONLY) by one public key over the message, signature and
 * comment signature alike. On success *verified (if verified is not NULL)
 * is a new handle telling what was verified; on failure the status says
 * why: MALFORMED_INPUT (the signature text), KEY_ID_MISMATCH (the key's ID
 * is not the signature's; tested first, before any reading), BAD_SIGNATURE,
 * LEGACY_REFUSED, IO. A legacy signature covers the message itself, so the
 * file and stream calls then hold the whole message in memory; a
 * prehashed one is verified in constant memory. Thread safety: any thread,
 * shared key handle. */

QUORVANE_EXPORT quorvane_status quorvane_verify_buffer(const quorvane_public_key *key,
                                                       const void *data, size_t length,
                                                       const char *signature,
                                                       size_t signature_length, unsigned flags,
                                                       quorvane_verified **verified);

/* The signature is read from signature_path, or with NULL from path
 * followed by ".quorvan". */
QUORVANE_EXPORT quorvane_status quorvane_verify_file(const quorvane_public_key *key,
                                                     const char *path,
                                                     const char *signature_path, unsigned flags,
                                                     quorvane_verified **verified);

QUORVANE_EXPORT quorvane_status quorvane_verify_stream(const quorvane_public_key *key,
                                                       quorvane_read_fn read, void *context,
                                                       const char *signature,
                                                       size_t signature_length, unsigned flags,
                                                       quorvane_verified **verified);

/* ---- Trusted key sets -----------------------------------------------------
 * A trusted keys file lists the keys whose signatures a verifier accepts,
 * one a line: a name, the 56-character public key string, then options
 * ("revoked", "valid-after=DATE", "valid-before=DATE"; dates UTC, YYYY-MM-DD
 * or YYYY-MM-DDTHH:MM:SSZ); "#" starts a comment line. */

/* Reads and parses a trusted keys file. Errors: IO, MALFORMED_INPUT
 * ("quorvane: PATH:LINE: ..."; the first fault fails the whole file).
 * Thread safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_trusted_keys_from_file(const char *path,
                                                                quorvane_trusted_keys **keys);

/* Parses the text of a trusted keys file; source (NULL: "trusted keys")
 * names it in the errors. Thread safety: any thread. */
QUORVANE_EXPORT quorvane_status quorvane_trusted_keys_from_text(const char *text, size_t length,
                                                                const char *source,
                                                                quorvane_trusted_keys **keys);

/* How many keys the set holds. Thread safety: any thread, shared handle. */
QUORVANE_EXPORT quorvane_status quorvane_trusted_keys_count(const quorvane_trusted_keys *keys,
                                                            size_t *count);

/* The verification calls above against a set: the key is the one whose key
 * ID the signature names. Beyond their errors: UNKNOWN_KEY (no key of the
 * set has that ID) and REVOKED_KEY, both before any reading, and
 * OUTSIDE_VALIDITY once the trusted comment is verified (its timestamp is
 * outside the key's dates, or it has none and the key has dates). The
 * handle names the key that vouched (quorvane_verified_key_name). Thread
 * safety: any thread, shared set. */
QUORVANE_EXPORT quorvane_status quorvane_verify_buffer_trusted(const quorvane_trusted_keys *keys,
                                                               const void *data, size_t length,
                                                               const char *signature,
                                                               size_t signature_length,
                                                               unsigned flags,
                                                               quorvane_verified **verified);

QUORVANE_EXPORT quorvane_status quorvane_verify_file_trusted(const quorvane_trusted_keys *keys,
                                                             const char *path,
                                                             const char *signature_path,
                                                             unsigned flags,
                                                             quorvane_verified **verified);

QUORVANE_EXPORT quorvane_status quorvane_verify_stream_trusted(const quorvane_trusted_keys *keys,
                                                               quorvane_read_fn read,
                                                               void *context, const char *signature,
                                                               size_t signature_length,
                                                               unsigned flags,
                                                               quorvane_verified **verified);

/* ---- What a verification vouched for -------------------------------------
 * Thread safety of these: any thread, shared handle. */

/* The trusted comment, covered by the comment signature: a pointer into the
 * handle (valid as long as it lives, NUL-terminated, not to be freed) and
 * its length (length may be NULL). */
QUORVANE_EXPORT quorvane_status quorvane_verified_trusted_comment(const quorvane_verified *verified,
                                                                  const char **comment,
                                                                  size_t *length);

/* The key ID of the key that vouched (the signature's). */
QUORVANE_EXPORT quorvane_status quorvane_verified_key_id(const quorvane_verified *verified,
                                                         uint64_t *key_id);

/* The name of the trusted key that vouched (as its trusted keys file gives
 * it), owned by the handle, or NULL when the verification used a lone
 * public key. */
QUORVANE_EXPORT quorvane_status quorvane_verified_key_name(const quorvane_verified *verified,
                                                           const char **name);

/* 1 for a prehashed signature (over the message's BLAKE2b-512 digest), 0
 * for a legacy one (over the message itself). */
QUORVANE_EXPORT quorvane_status quorvane_verified_prehashed(const quorvane_verified *verified,
                                                            int *prehashed);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_H */
