/* The C example of the README: verifies FILE against FILE.quorvan.
 *   verify_file PUBLIC_KEY FILE */
#include <stdio.h>
#include <quorvane/quorvane.h>

int main(int argc, char **argv) {
  quorvane_public_key *key = NULL;
  quorvane_verified *verified = NULL;
  const char *comment = NULL;
  quorvane_status s = argc == 3 ? quorvane_public_key_from_file(argv[1], &key)
                                : QUORVANE_ERROR_INVALID_ARGUMENT;
  /* Each later call runs only while s is still QUORVANE_OK, so the first failure is the one
     reported and turned into exit status 1. */
  if (s == QUORVANE_OK) s = quorvane_verify_file(key, argv[2], NULL, 0, &verified);
  if (s == QUORVANE_OK) s = quorvane_verified_trusted_comment(verified, &comment, NULL);
  if (s == QUORVANE_OK) printf("verified: %s\n", comment);
  else fprintf(stderr, "%s (%s)\n", quorvane_last_message(), quorvane_status_name(s));
  /* Success and failure both pass through here; verified is still NULL when the verify call was
     skipped, as after a key that failed to load. */
  quorvane_free(verified);
  quorvane_free(key);
  return s == QUORVANE_OK ? 0 : 1;
}
