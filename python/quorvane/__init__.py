"""quorvane: sign files and verify file signatures with Ed25519 keys.

Pure Python over libquorvane's C interface (ctypes); nothing to compile.
Signature, public key and secret key files are those of the quorvane
program: what one signs, the other verifies.

    import quorvane
    key = quorvane.PublicKey.from_file("quorvane.pub")
    verified = quorvane.verify_file("release.tar.gz", key)
    print(verified.trusted_comment)

Failures raise a subclass of quorvane.Error named after what went wrong
(BadSignature, KeyIdMismatch, UnknownKey, RevokedKey, OutsideValidity,
WrongPassword, MalformedInput, LegacyRefused, InvalidArgument); the file
system's errors raise OSError (FileNotFoundError, PermissionError, ...) and
a lack of memory MemoryError. Every exception's text is the message the
quorvane program would show.

Every call may be made from any thread; keys are immutable and may be
shared between threads.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import BinaryIO, Optional, Union

from . import _native
from ._native import lib

__all__ = [
    "Error", "MalformedInput", "BadSignature", "KeyIdMismatch", "UnknownKey", "RevokedKey",
    "OutsideValidity", "WrongPassword", "LegacyRefused", "InvalidArgument",
    "PublicKey", "SecretKey", "TrustedKeys", "Verified",
    "verify_file", "verify_bytes", "verify_stream",
    "sign_file", "sign_bytes", "sign_stream", "generate", "library_version",
    "DEFAULT_UNTRUSTED_COMMENT", "SIGNATURE_SUFFIX",
]

__version__ = "0.3.0"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Text = Union[str, bytes]
Password = Union[str, bytes]

#: The untrusted comment of a signature when none is given (the program's).
DEFAULT_UNTRUSTED_COMMENT = "signature from quorvane secret key"
#: What a file's name is followed by to name its signature file.
SIGNATURE_SUFFIX = ".quorvan"


class Error(Exception):
    """A failure reported by libquorvane. ``status`` is the C interface's
    status code, ``message`` the library's text."""

    def __init__(self, message: str, status: int = _native.ERROR_OTHER) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


class MalformedInput(Error):
    """A key, signature or trusted keys text that does not parse."""


class BadSignature(Error):
    """A signature or comment signature that does not verify."""


class KeyIdMismatch(Error):
    """The signature names another key ID than the key's."""


class UnknownKey(Error):
    """No key of the trusted key set has the signature's key ID."""


class RevokedKey(Error):
    """The key that made the signature is revoked."""


class OutsideValidity(Error):
    """The signature is dated outside the key's validity."""


class WrongPassword(Error):
    """The secret key does not decrypt under the password (or is encrypted
    and no password was given)."""


class LegacyRefused(Error):
    """A legacy signature where only prehashed ones are accepted."""


class InvalidArgument(Error, ValueError):
    """An argument the library refuses, such as a comment with a line break."""


_BY_STATUS = {
    _native.ERROR_MALFORMED_INPUT: MalformedInput,
    _native.ERROR_BAD_SIGNATURE: BadSignature,
    _native.ERROR_KEY_ID_MISMATCH: KeyIdMismatch,
    _native.ERROR_UNKNOWN_KEY: UnknownKey,
    _native.ERROR_REVOKED_KEY: RevokedKey,
    _native.ERROR_OUTSIDE_VALIDITY: OutsideValidity,
    _native.ERROR_WRONG_PASSWORD: WrongPassword,
    _native.ERROR_LEGACY_REFUSED: LegacyRefused,
    _native.ERROR_INVALID_ARGUMENT: InvalidArgument,
}


def _raise_for(status: int, *paths: Optional[bytes]) -> None:
    """Raises the exception for a failed call's status, with its message;
    an OSError names as its filename the one of the call's paths that the
    message names ("open PATH: ...")."""
    if status == _native.OK:
        return
    message = _native.last_message()
    if status == _native.ERROR_IO:
        errno = lib.quorvane_last_system_error()
        if not errno:
            raise OSError(message)
        named = [os.fsdecode(p) for p in paths if p is not None]
        named = [p for p in named if f" {p}: " in message or message.startswith(f"{p}: ")]
        raise OSError(errno, message, max(named, key=len)) if named else OSError(errno, message)
    if status == _native.ERROR_NO_MEMORY:
        raise MemoryError(message)
    raise _BY_STATUS.get(status, Error)(message, status)


def _path(path: PathLike) -> bytes:
    # UTF-8 on Windows, the file system's own bytes elsewhere: what the library expects.
    raw = os.fsencode(path)
    # The library reads a path up to its first NUL: a longer one would name
    # another file than the caller's. Python's own calls refuse it alike.
    if b"\0" in raw:
        raise ValueError("embedded null byte")
    return raw


def _bytes(text: Text) -> bytes:
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"expected str or bytes, not {type(text).__name__}")


def _comment(comment: Optional[Text]) -> Optional[bytes]:
    if comment is None:
        return None
    data = _bytes(comment)
    if b"\0" in data:
        raise InvalidArgument("quorvane: a comment cannot hold a NUL byte",
                              _native.ERROR_INVALID_ARGUMENT)
    return data


def _decode(raw: bytes) -> str:
    # Comments are bytes; those that are not UTF-8 survive a round trip.
    return raw.decode("utf-8", "surrogateescape")


class _Handle:
    """Owns one handle of the C interface; frees (and wipes) it once."""

    __slots__ = ("_handle", "__weakref__")

    def __init__(self, handle: ctypes.c_void_p) -> None:
        self._handle = handle

    def _ptr(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError(f"{type(self).__name__} is closed")
        return self._handle

    def close(self) -> None:
        """Frees the handle now (a secret key is wiped) instead of when the
        object goes away. Using the object afterwards raises ValueError."""
        handle, self._handle = self._handle, None
        if handle:
            lib.quorvane_free(handle)

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone already
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class PublicKey(_Handle):
    """An Ed25519 public key with its key ID."""

    __slots__ = ()

    @classmethod
    def from_string(cls, text: Text) -> "PublicKey":
        """Parses the 56-character public key string (as ``quorvane -P``
        takes it) or a whole public key file text. Raises MalformedInput."""
        data = _bytes(text)
        out = ctypes.c_void_p()
        _raise_for(lib.quorvane_public_key_from_string(data, len(data), ctypes.byref(out)))
        return cls(out)

    @classmethod
    def from_file(cls, path: PathLike) -> "PublicKey":
        """Reads a public key file. Raises OSError, MalformedInput."""
        out = ctypes.c_void_p()
        raw = _path(path)
        _raise_for(lib.quorvane_public_key_from_file(raw, ctypes.byref(out)), raw)
        return cls(out)

    @property
    def key_id(self) -> int:
        """The key ID of the key pair (shown in hexadecimal as ``%X``)."""
        out = ctypes.c_uint64()
        _raise_for(lib.quorvane_public_key_id(self._ptr(), ctypes.byref(out)))
        return out.value

    def to_text(self) -> str:
        """The public key file text (comment line and key string)."""
        out = ctypes.c_void_p()
        length = ctypes.c_size_t()
        _raise_for(lib.quorvane_public_key_text(self._ptr(), ctypes.byref(out),
                                                ctypes.byref(length)))
        return _native.take_buffer(out, length.value).decode("ascii")

    def __str__(self) -> str:
        """The 56-character public key string."""
        out = ctypes.c_void_p()
        _raise_for(lib.quorvane_public_key_string(self._ptr(), ctypes.byref(out)))
        return _native.take_buffer(out).decode("ascii")

    def __repr__(self) -> str:
        return f"PublicKey({str(self)!r})" if self._handle else "PublicKey(<closed>)"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, PublicKey):
            return NotImplemented
        return str(self) == str(other)

    def __hash__(self) -> int:
        return hash(str(self))


class SecretKey(_Handle):
    """An Ed25519 secret key, held by the library and wiped when closed or
    garbage-collected. Only the library holds its bytes."""

    __slots__ = ()

    @classmethod
    def load(cls, path: PathLike, password: Optional[Password] = None) -> "SecretKey":
        """Reads a secret key file. An encrypted key needs its password (key
        derivation with scrypt: about a second and 1 GiB of memory); an
        unencrypted one opens without. Raises OSError, WrongPassword,
        MalformedInput, MemoryError."""
        pw = None if password is None else _bytes(password)
        out = ctypes.c_void_p()
        raw = _path(path)
        _raise_for(lib.quorvane_secret_key_from_file(raw, pw, len(pw or b""), ctypes.byref(out)),
                   raw)
        return cls(out)

    @classmethod
    def from_text(cls, text: Text, password: Optional[Password] = None) -> "SecretKey":
        """Opens a secret key file text, as load() does a file."""
        data = _bytes(text)
        pw = None if password is None else _bytes(password)
        out = ctypes.c_void_p()
        _raise_for(lib.quorvane_secret_key_from_text(data, len(data), pw, len(pw or b""),
                                                     ctypes.byref(out)))
        return cls(out)

    @property
    def key_id(self) -> int:
        """The key ID, the same as the public key's."""
        out = ctypes.c_uint64()
        _raise_for(lib.quorvane_secret_key_id(self._ptr(), ctypes.byref(out)))
        return out.value

    @property
    def public_key(self) -> PublicKey:
        """The matching public key."""
        out = ctypes.c_void_p()
        _raise_for(lib.quorvane_secret_key_public(self._ptr(), ctypes.byref(out)))
        return PublicKey(out)

    def to_text(self, password: Optional[Password] = None) -> str:
        """The secret key file text, encrypted under password, or with None
        unencrypted. The returned str holds the key (in the clear without a
        password) and cannot be wiped: write it and let it go."""
        pw = None if password is None else _bytes(password)
        out = ctypes.c_void_p()
        length = ctypes.c_size_t()
        _raise_for(lib.quorvane_secret_key_text(self._ptr(), pw, len(pw or b""),
                                                ctypes.byref(out), ctypes.byref(length)))
        return _native.take_buffer(out, length.value).decode("ascii")

    def __repr__(self) -> str:
        return f"SecretKey(key_id={self.key_id:X})" if self._handle else "SecretKey(<closed>)"


class TrustedKeys(_Handle):
    """A trusted key set: the keys of a trusted keys file, each under a
    name, each revocable or limited to dates. Verifying against it picks the
    key by the signature's key ID and names it in Verified.key_name.

    The file holds one key a line, a name, the public key string, then
    options (``revoked``, ``valid-after=DATE``, ``valid-before=DATE``; dates
    UTC as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ); ``#`` starts a comment."""

    __slots__ = ()

    @classmethod
    def from_file(cls, path: PathLike) -> "TrustedKeys":
        """Reads a trusted keys file. Raises OSError, MalformedInput (which
        names the path and line)."""
        out = ctypes.c_void_p()
        raw = _path(path)
        _raise_for(lib.quorvane_trusted_keys_from_file(raw, ctypes.byref(out)), raw)
        return cls(out)

    @classmethod
    def from_string(cls, text: Text, source: str = "trusted keys") -> "TrustedKeys":
        """Parses the text of a trusted keys file; source names it in errors."""
        data = _bytes(text)
        out = ctypes.c_void_p()
        _raise_for(lib.quorvane_trusted_keys_from_text(data, len(data), source.encode("utf-8"),
                                                       ctypes.byref(out)))
        return cls(out)

    def __len__(self) -> int:
        out = ctypes.c_size_t()
        _raise_for(lib.quorvane_trusted_keys_count(self._ptr(), ctypes.byref(out)))
        return out.value

    def __repr__(self) -> str:
        return f"TrustedKeys({len(self)} keys)" if self._handle else "TrustedKeys(<closed>)"


@dataclass(frozen=True)
class Verified:
    """What a successful verification vouches for."""

    #: The trusted comment, covered by the comment signature.
    trusted_comment: str
    #: The key ID of the key that vouched.
    key_id: int
    #: The name of the trusted key that vouched; None for a lone PublicKey.
    key_name: Optional[str]
    #: True for a prehashed signature (over the BLAKE2b-512 digest), False
    #: for a legacy one (over the message itself).
    prehashed: bool


def _verified(handle: ctypes.c_void_p) -> Verified:
    try:
        comment = ctypes.c_char_p()
        length = ctypes.c_size_t()
        _raise_for(lib.quorvane_verified_trusted_comment(handle, ctypes.byref(comment),
                                                         ctypes.byref(length)))
        text = ctypes.string_at(comment, length.value)
        key_id = ctypes.c_uint64()
        _raise_for(lib.quorvane_verified_key_id(handle, ctypes.byref(key_id)))
        name = ctypes.c_char_p()
        _raise_for(lib.quorvane_verified_key_name(handle, ctypes.byref(name)))
        prehashed = ctypes.c_int()
        _raise_for(lib.quorvane_verified_prehashed(handle, ctypes.byref(prehashed)))
        return Verified(_decode(text), key_id.value,
                        None if name.value is None else _decode(name.value), bool(prehashed.value))
    finally:
        lib.quorvane_free(handle)


class _Reader:
    """A binary stream as the C interface's read callback. An exception in
    the stream is kept and raised again once the call returns."""

    def __init__(self, stream: BinaryIO) -> None:
        self.error: Optional[BaseException] = None
        readinto = getattr(stream, "readinto", None)
        read = stream.read

        def callback(_context: Optional[int], buffer: int, size: int) -> int:
            try:
                if readinto is not None:
                    n = readinto(memoryview((ctypes.c_ubyte * size).from_address(buffer)))
                else:
                    data = read(size)
                    if not isinstance(data, (bytes, bytearray)):
                        raise TypeError("the stream must be opened in binary mode")
                    n = len(data)
                    if n > size:
                        raise ValueError("the stream returned more bytes than asked for")
                    ctypes.memmove(buffer, bytes(data), n)
                if n is None:
                    raise BlockingIOError("the stream has no data now (non-blocking)")
                return n
            except BaseException as e:  # kept for the caller; never into C
                self.error = e
                return -1

        self.callback = _native.READ_FN(callback)

    def check(self, status: int) -> None:
        if self.error is not None:
            error, self.error = self.error, None
            raise error
        _raise_for(status)


KeyLike = Union[PublicKey, TrustedKeys]


def _verify_key(key: object):
    """The handle and whether it is a set."""
    if isinstance(key, PublicKey):
        return key._ptr(), False
    if isinstance(key, TrustedKeys):
        return key._ptr(), True
    raise TypeError(f"key must be a PublicKey or TrustedKeys, not {type(key).__name__}")


def _flags(prehashed_only: bool) -> int:
    return _native.PREHASHED_ONLY if prehashed_only else 0


def verify_file(path: PathLike, key: KeyLike, signature_path: Optional[PathLike] = None,
                *, prehashed_only: bool = False) -> Verified:
    """Verifies the file at path against its signature file (``path`` +
    ``.quorvan`` unless signature_path is given), as ``quorvane -V`` does,
    with a PublicKey or against TrustedKeys. With prehashed_only, legacy
    signatures raise LegacyRefused. Raises OSError, MalformedInput,
    KeyIdMismatch, BadSignature; against TrustedKeys also UnknownKey,
    RevokedKey and OutsideValidity."""
    handle, is_set = _verify_key(key)
    call = lib.quorvane_verify_file_trusted if is_set else lib.quorvane_verify_file
    out = ctypes.c_void_p()
    raw = _path(path)
    sig = None if signature_path is None else _path(signature_path)
    _raise_for(call(handle, raw, sig, _flags(prehashed_only), ctypes.byref(out)),
               raw, raw + SIGNATURE_SUFFIX.encode() if sig is None else sig)
    return _verified(out)


def verify_bytes(data: bytes, signature_text: Text, key: KeyLike, *,
                 prehashed_only: bool = False) -> Verified:
    """Verifies a signature text over data held in memory, as verify_file."""
    handle, is_set = _verify_key(key)
    call = lib.quorvane_verify_buffer_trusted if is_set else lib.quorvane_verify_buffer
    if not isinstance(data, bytes):
        data = bytes(data)
    sig = _bytes(signature_text)
    out = ctypes.c_void_p()
    _raise_for(call(handle, data, len(data), sig, len(sig), _flags(prehashed_only),
                    ctypes.byref(out)))
    return _verified(out)


def verify_stream(stream: BinaryIO, signature_text: Text, key: KeyLike, *,
                  prehashed_only: bool = False) -> Verified:
    """Verifies a signature text over what a binary stream gives until its
    end (a prehashed signature in constant memory), as verify_file. The
    stream's own exceptions pass through unchanged."""
    handle, is_set = _verify_key(key)
    call = lib.quorvane_verify_stream_trusted if is_set else lib.quorvane_verify_stream
    sig = _bytes(signature_text)
    reader = _Reader(stream)
    out = ctypes.c_void_p()
    status = call(handle, reader.callback, None, sig, len(sig), _flags(prehashed_only),
                  ctypes.byref(out))
    reader.check(status)
    return _verified(out)


def _secret(key: object) -> SecretKey:
    if not isinstance(key, SecretKey):
        raise TypeError(f"secret_key must be a SecretKey, not {type(key).__name__}")
    return key


def _write(path: PathLike, data: bytes, mode: int, exclusive: bool = False) -> None:
    flags = os.O_WRONLY | os.O_CREAT | getattr(os, "O_BINARY", 0)
    flags |= os.O_EXCL if exclusive else os.O_TRUNC
    fd = os.open(path, flags, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def sign_file(path: PathLike, secret_key: SecretKey, signature_path: Optional[PathLike] = None,
              trusted_comment: Optional[Text] = None,
              untrusted_comment: Optional[Text] = None) -> str:
    """Signs the file at path and writes the signature file, ``path`` +
    ``.quorvan`` unless signature_path is given (mode 0644, replaced if
    there); returns its path. The comments default to the program's: the
    trusted one "timestamp:SECONDS<TAB>filename:NAME", the untrusted one
    DEFAULT_UNTRUSTED_COMMENT; an empty comment counts as not given.
    Raises OSError, InvalidArgument (a comment with a line break)."""
    key = _secret(secret_key)
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    raw = _path(path)
    _raise_for(lib.quorvane_sign_file(key._ptr(), raw, _comment(trusted_comment),
                                      _comment(untrusted_comment), ctypes.byref(out),
                                      ctypes.byref(length)), raw)
    text = _native.take_buffer(out, length.value)
    target = os.fsdecode(signature_path) if signature_path is not None else \
        os.fsdecode(path) + SIGNATURE_SUFFIX
    _write(target, text, 0o644)
    return target


def sign_bytes(data: bytes, secret_key: SecretKey, trusted_comment: Text,
               untrusted_comment: Optional[Text] = None) -> str:
    """The signature text (four lines) of data held in memory, a prehashed
    signature like every new one."""
    key = _secret(secret_key)
    if not isinstance(data, bytes):
        data = bytes(data)
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    _raise_for(lib.quorvane_sign_buffer(key._ptr(), data, len(data), _comment(trusted_comment),
                                        _comment(untrusted_comment), ctypes.byref(out),
                                        ctypes.byref(length)))
    return _decode(_native.take_buffer(out, length.value))


def sign_stream(stream: BinaryIO, secret_key: SecretKey, trusted_comment: Text,
                untrusted_comment: Optional[Text] = None) -> str:
    """The signature text of what a binary stream gives until its end, read
    once in constant memory."""
    key = _secret(secret_key)
    reader = _Reader(stream)
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    status = lib.quorvane_sign_stream(key._ptr(), reader.callback, None,
                                      _comment(trusted_comment), _comment(untrusted_comment),
                                      ctypes.byref(out), ctypes.byref(length))
    reader.check(status)
    return _decode(_native.take_buffer(out, length.value))


def generate(secret_path: PathLike, public_path: PathLike, password: Optional[Password] = None,
             *, overwrite: bool = False) -> PublicKey:
    """Makes a new key pair and writes its two files, as ``quorvane -G``
    does: the secret key (mode 0600) encrypted under password, or with None
    unencrypted (as with -W), then the public key (mode 0644). Existing
    files raise FileExistsError unless overwrite is true. Returns the new
    public key."""
    sk = ctypes.c_void_p()
    pk = ctypes.c_void_p()
    if not overwrite:
        for p in (secret_path, public_path):
            if os.path.lexists(p):
                raise FileExistsError(17, f"{os.fsdecode(p)} already exists", os.fsdecode(p))
    _raise_for(lib.quorvane_generate_key_pair(ctypes.byref(sk), ctypes.byref(pk)))
    with SecretKey(sk) as secret:
        public = PublicKey(pk)
        text = secret.to_text(password).encode("ascii")
    _write(secret_path, text, 0o600, exclusive=not overwrite)
    _write(public_path, public.to_text().encode("ascii"), 0o644, exclusive=not overwrite)
    return public


def library_version() -> str:
    """The version of the libquorvane in use, such as "0.3.0"."""
    return lib.quorvane_version().decode("ascii")
