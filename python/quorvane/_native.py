"""The C interface of libquorvane through ctypes: finding the library, the
prototypes of its calls, and turning a failed call into an exception."""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import Iterator, List, Optional

# The status codes of quorvane.h.
OK = 0
ERROR_OTHER = 1
ERROR_IO = 2
ERROR_MALFORMED_INPUT = 3
ERROR_BAD_SIGNATURE = 4
ERROR_KEY_ID_MISMATCH = 5
ERROR_UNKNOWN_KEY = 6
ERROR_REVOKED_KEY = 7
ERROR_OUTSIDE_VALIDITY = 8
ERROR_WRONG_PASSWORD = 9
ERROR_LEGACY_REFUSED = 10
ERROR_INVALID_ARGUMENT = 64
ERROR_NO_MEMORY = 65

PREHASHED_ONLY = 1

# The shared library's file name per system: the name with the ABI version,
# as the system's loader finds it (SONAME on Linux).
if sys.platform == "win32":
    _NAMES = ["libquorvane-0.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libquorvane.0.dylib"]
else:
    _NAMES = ["libquorvane.so.0"]

_BUILD_DIRS = ["build", "build-sanitize", "build-clang", "build-windows"]


def _candidates() -> Iterator[str]:
    """Where the library is looked for, in order: QUORVANE_LIBRARY (a path),
    the package's own directory (a copy shipped with it), the build tree of
    the source checkout this package sits in, then the system's loader path
    (an installed libquorvane0)."""
    explicit = os.environ.get("QUORVANE_LIBRARY")
    if explicit:
        yield explicit
        return
    here = Path(__file__).resolve().parent
    for name in _NAMES:
        if (here / name).is_file():
            yield str(here / name)
    checkout = here.parent.parent  # python/quorvane -> the source tree
    if (checkout / "CMakeLists.txt").is_file():
        for build in _BUILD_DIRS:
            for name in _NAMES:
                if (checkout / build / name).is_file():
                    yield str(checkout / build / name)
    yield from _NAMES


def _load() -> ctypes.CDLL:
    errors: List[str] = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as e:
            errors.append(f"{candidate}: {e}")
    raise ImportError("quorvane: cannot load the shared library libquorvane (" +
                      "; ".join(errors) + "); install libquorvane0 or set QUORVANE_LIBRARY")


lib = _load()

c_status = ctypes.c_int
c_handle = ctypes.c_void_p
c_handle_p = ctypes.POINTER(ctypes.c_void_p)
c_buffer_p = ctypes.POINTER(ctypes.c_void_p)
c_size_p = ctypes.POINTER(ctypes.c_size_t)
c_u64_p = ctypes.POINTER(ctypes.c_uint64)
# The texts handed in: bytes, passed without a copy.
c_text = ctypes.c_char_p

READ_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


def _declare(name: str, restype, *argtypes) -> None:
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)


_declare("quorvane_version", ctypes.c_char_p)
_declare("quorvane_last_message", ctypes.c_char_p)
_declare("quorvane_last_system_error", ctypes.c_int)
_declare("quorvane_status_name", ctypes.c_char_p, ctypes.c_int)
_declare("quorvane_free", None, ctypes.c_void_p)
_declare("quorvane_public_key_from_string", c_status, c_text, ctypes.c_size_t, c_handle_p)
_declare("quorvane_public_key_from_file", c_status, c_text, c_handle_p)
_declare("quorvane_public_key_id", c_status, c_handle, c_u64_p)
_declare("quorvane_public_key_string", c_status, c_handle, c_buffer_p)
_declare("quorvane_public_key_text", c_status, c_handle, c_buffer_p, c_size_p)
_declare("quorvane_secret_key_from_text", c_status, c_text, ctypes.c_size_t, c_text,
         ctypes.c_size_t, c_handle_p)
_declare("quorvane_secret_key_from_file", c_status, c_text, c_text, ctypes.c_size_t, c_handle_p)
_declare("quorvane_secret_key_id", c_status, c_handle, c_u64_p)
_declare("quorvane_secret_key_public", c_status, c_handle, c_handle_p)
_declare("quorvane_secret_key_text", c_status, c_handle, c_text, ctypes.c_size_t, c_buffer_p,
         c_size_p)
_declare("quorvane_generate_key_pair", c_status, c_handle_p, c_handle_p)
_declare("quorvane_sign_buffer", c_status, c_handle, ctypes.c_void_p, ctypes.c_size_t, c_text,
         c_text, c_buffer_p, c_size_p)
_declare("quorvane_sign_file", c_status, c_handle, c_text, c_text, c_text, c_buffer_p, c_size_p)
_declare("quorvane_sign_stream", c_status, c_handle, READ_FN, ctypes.c_void_p, c_text, c_text,
         c_buffer_p, c_size_p)
_declare("quorvane_verify_buffer", c_status, c_handle, ctypes.c_void_p, ctypes.c_size_t, c_text,
         ctypes.c_size_t, ctypes.c_uint, c_handle_p)
_declare("quorvane_verify_file", c_status, c_handle, c_text, c_text, ctypes.c_uint, c_handle_p)
_declare("quorvane_verify_stream", c_status, c_handle, READ_FN, ctypes.c_void_p, c_text,
         ctypes.c_size_t, ctypes.c_uint, c_handle_p)
_declare("quorvane_verified_trusted_comment", c_status, c_handle,
         ctypes.POINTER(ctypes.c_char_p), c_size_p)
_declare("quorvane_verified_key_id", c_status, c_handle, c_u64_p)
_declare("quorvane_verified_key_name", c_status, c_handle, ctypes.POINTER(ctypes.c_char_p))
_declare("quorvane_verified_prehashed", c_status, c_handle, ctypes.POINTER(ctypes.c_int))

_declare("quorvane_trusted_keys_from_file", c_status, c_text, c_handle_p)
_declare("quorvane_trusted_keys_from_text", c_status, c_text, ctypes.c_size_t, c_text, c_handle_p)
_declare("quorvane_trusted_keys_count", c_status, c_handle, c_size_p)
_declare("quorvane_verify_buffer_trusted", c_status, c_handle, ctypes.c_void_p, ctypes.c_size_t,
         c_text, ctypes.c_size_t, ctypes.c_uint, c_handle_p)
_declare("quorvane_verify_file_trusted", c_status, c_handle, c_text, c_text, ctypes.c_uint,
         c_handle_p)
_declare("quorvane_verify_stream_trusted", c_status, c_handle, READ_FN, ctypes.c_void_p, c_text,
         ctypes.c_size_t, ctypes.c_uint, c_handle_p)


def last_message() -> str:
    raw = lib.quorvane_last_message()
    return raw.decode("utf-8", "replace") if raw else ""


def take_buffer(pointer: ctypes.c_void_p, length: Optional[int] = None) -> bytes:
    """The bytes of a buffer the library handed out, which is then freed
    (and wiped)."""
    try:
        if length is None:
            return ctypes.string_at(pointer)
        return ctypes.string_at(pointer, length)
    finally:
        lib.quorvane_free(pointer)
