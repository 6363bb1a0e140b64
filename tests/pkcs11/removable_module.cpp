// A PKCS#11 module for the tests that passes every call on to SoftHSM 2 and
// behaves as a token pulled out after QUORVANE_TEST_REMOVE_AFTER signatures:
// from then on signing answers CKR_DEVICE_REMOVED, as a real token does.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>

namespace {

CK_FUNCTION_LIST wrapped;
CK_FUNCTION_LIST own;
// SoftHSM stays loaded for the life of the process: its functions are ours.
void* softhsm = nullptr;
long signatures = 0;

bool removed() {
  const char* after = std::getenv("QUORVANE_TEST_REMOVE_AFTER");
  return after && signatures >= std::atol(after);
}

CK_RV signInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
  if (removed()) return CKR_DEVICE_REMOVED;
  return wrapped.C_SignInit(s, m, k);
}

CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR sig,
           CK_ULONG_PTR sigSize) {
  if (removed()) return CKR_DEVICE_REMOVED;
  const CK_RV rv = wrapped.C_Sign(s, data, size, sig, sigSize);
  if (rv == CKR_OK && sig) ++signatures;
  return rv;
}

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!softhsm) softhsm = dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
  if (!softhsm) return CKR_GENERAL_ERROR;
  auto get =
      reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(softhsm, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR inner = nullptr;
  if (!get || get(&inner) != CKR_OK) return CKR_GENERAL_ERROR;
  wrapped = *inner;
  own = *inner;
  own.C_SignInit = signInit;
  own.C_Sign = sign;
  *list = &own;
  return CKR_OK;
}
