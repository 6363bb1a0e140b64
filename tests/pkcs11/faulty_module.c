/* A PKCS#11 module for the tests that passes every call on to SoftHSM 2 and
 * misbehaves as the environment asks, the way a faulty token, driver or
 * module can:
 *
 *   QUORVANE_TEST_FLIP_SIGNATURE  set: every signature comes back with one
 *                                 bit flipped, and CKR_OK.
 *   QUORVANE_TEST_MODULE_CHATTER  text written to standard output and
 *                                 standard error at C_Initialize, C_Login
 *                                 and C_Sign, as a chatty driver does.
 *   QUORVANE_TEST_KILL_CALLER     set: once a key pair is made, the program
 *                                 that started the helper is killed
 *                                 (SIGKILL) before the helper answers.
 *   QUORVANE_TEST_EXEC_REPORT     a file: at C_Initialize the module runs a
 *                                 program, as a driver starts a daemon, which
 *                                 writes there where its descriptor 3 leads
 *                                 (nothing when it has none).
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static CK_FUNCTION_LIST wrapped;
static CK_FUNCTION_LIST own;
/* SoftHSM stays loaded for the life of the process: its functions are ours. */
static void* softhsm = NULL;

static void chatter(void) {
  const char* text = getenv("QUORVANE_TEST_MODULE_CHATTER");
  if (!text) return;
  const size_t n = strlen(text);
  /* Whatever the descriptors are: a failed write is the driver's business. */
  if (write(STDOUT_FILENO, text, n) < 0) return;
  if (write(STDERR_FILENO, text, n) < 0) return;
}

/* A program the module starts sees whatever descriptors its process passes on. */
static void execReport(void) {
  const char* report = getenv("QUORVANE_TEST_EXEC_REPORT");
  if (!report) return;
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
    close(fd);
    execl("/bin/readlink", "readlink", "/proc/self/fd/3", (char*)NULL);
    _exit(127);
  }
  if (child > 0) waitpid(child, NULL, 0);
}

static CK_RV initialize(CK_VOID_PTR args) {
  const CK_RV rv = wrapped.C_Initialize(args);
  chatter();
  execReport();
  return rv;
}

static CK_RV login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG size) {
  chatter();
  return wrapped.C_Login(s, user, pin, size);
}

static CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR sig,
                  CK_ULONG_PTR sigSize) {
  chatter();
  const CK_RV rv = wrapped.C_Sign(s, data, size, sig, sigSize);
  if (rv == CKR_OK && sig && *sigSize > 0 && getenv("QUORVANE_TEST_FLIP_SIGNATURE")) {
    sig[*sigSize / 2] ^= 0x10;
  }
  return rv;
}

static CK_RV generateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pub,
                             CK_ULONG pubCount, CK_ATTRIBUTE_PTR priv, CK_ULONG privCount,
                             CK_OBJECT_HANDLE_PTR pubKey, CK_OBJECT_HANDLE_PTR privKey) {
  const CK_RV rv = wrapped.C_GenerateKeyPair(s, m, pub, pubCount, priv, privCount, pubKey, privKey);
  if (rv == CKR_OK && getenv("QUORVANE_TEST_KILL_CALLER")) {
    const pid_t caller = getppid();
    kill(caller, SIGKILL);
    /* Answered only once the caller is gone: the pair is never committed. */
    while (getppid() == caller) usleep(1000);
  }
  return rv;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!softhsm) softhsm = dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
  if (!softhsm) return CKR_GENERAL_ERROR;
  /* dlsym gives an object pointer; POSIX has it hold a function's address. */
  CK_C_GetFunctionList get = NULL;
  void* symbol = dlsym(softhsm, "C_GetFunctionList");
  memcpy(&get, &symbol, sizeof get);
  CK_FUNCTION_LIST_PTR inner = NULL;
  if (!get || get(&inner) != CKR_OK) return CKR_GENERAL_ERROR;
  wrapped = *inner;
  own = *inner;
  own.C_Initialize = initialize;
  own.C_Login = login;
  own.C_Sign = sign;
  own.C_GenerateKeyPair = generateKeyPair;
  *list = &own;
  return CKR_OK;
}
