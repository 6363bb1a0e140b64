"""The Python package against the quorvane program: what one signs the
other verifies, for files, buffers and streams and both signature kinds,
and each failure raises the exception of its kind.

QUORVANE_PROGRAM names the program to test against (the build's); the
library is found as the package finds it (QUORVANE_LIBRARY in the suite)."""

from __future__ import annotations

import concurrent.futures
import ctypes
import errno
import io
import os
import re
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import quorvane
from quorvane import _native

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "consumer"
PROGRAM = os.environ.get("QUORVANE_PROGRAM") or shutil.which("quorvane")
needs_program = pytest.mark.skipif(PROGRAM is None, reason="no quorvane program to test against")


def run(*args: str, stdin: bytes = b"", check: bool = True) -> subprocess.CompletedProcess:
    assert PROGRAM is not None
    result = subprocess.run([PROGRAM, *args], input=stdin, capture_output=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"quorvane {' '.join(args)}: {result.returncode}: "
                             f"{result.stderr.decode(errors='replace')}")
    return result


@pytest.fixture
def keys(tmp_path: Path):
    """An unencrypted key pair made by the program, opened in Python."""
    sec, pub = tmp_path / "prog.key", tmp_path / "prog.pub"
    if PROGRAM is None:
        quorvane.generate(sec, pub)
    else:
        run("-G", "-W", "-s", str(sec), "-p", str(pub))
    return sec, pub, quorvane.SecretKey.load(sec), quorvane.PublicKey.from_file(pub)


@pytest.fixture
def data_file(tmp_path: Path) -> Path:
    path = tmp_path / "data.bin"
    path.write_bytes(bytes(range(256)) * 1000 + b"tail")
    return path


# How Python signs a file: each way writes FILE.quorvan.
def sign_with_file(path: Path, sk: quorvane.SecretKey, trusted: str) -> None:
    assert quorvane.sign_file(path, sk, trusted_comment=trusted) == str(path) + ".quorvan"


def sign_with_bytes(path: Path, sk: quorvane.SecretKey, trusted: str) -> None:
    text = quorvane.sign_bytes(path.read_bytes(), sk, trusted)
    Path(str(path) + ".quorvan").write_text(text)


def sign_with_stream(path: Path, sk: quorvane.SecretKey, trusted: str) -> None:
    with open(path, "rb") as f:
        text = quorvane.sign_stream(f, sk, trusted)
    Path(str(path) + ".quorvan").write_text(text)


# How Python verifies FILE against FILE.quorvan.
def verify_with_file(path: Path, pk: quorvane.PublicKey, **kw) -> quorvane.Verified:
    return quorvane.verify_file(path, pk, **kw)


def verify_with_bytes(path: Path, pk: quorvane.PublicKey, **kw) -> quorvane.Verified:
    sig = Path(str(path) + ".quorvan").read_text()
    return quorvane.verify_bytes(path.read_bytes(), sig, pk, **kw)


def verify_with_stream(path: Path, pk: quorvane.PublicKey, **kw) -> quorvane.Verified:
    sig = Path(str(path) + ".quorvan").read_bytes()
    with open(path, "rb") as f:
        return quorvane.verify_stream(f, sig, pk, **kw)


SIGNERS = [sign_with_file, sign_with_bytes, sign_with_stream]
VERIFIERS = [verify_with_file, verify_with_bytes, verify_with_stream]


@needs_program
@pytest.mark.parametrize("sign", SIGNERS)
def test_python_signs_program_verifies(sign, keys, data_file):
    sec, pub, sk, pk = keys
    sign(data_file, sk, "made in python")
    out = run("-V", "-m", str(data_file), "-p", str(pub)).stdout.decode()
    assert out == "Signature and comment signature verified\nTrusted comment: made in python\n"
    # The program's verdict is not a formality: a changed file fails there too.
    data_file.write_bytes(data_file.read_bytes()[:-1])
    assert run("-V", "-m", str(data_file), "-p", str(pub), check=False).returncode == 1


@needs_program
@pytest.mark.parametrize("verify", VERIFIERS)
def test_program_signs_python_verifies(verify, keys, data_file):
    sec, pub, sk, pk = keys
    run("-S", "-s", str(sec), "-m", str(data_file), "-t", "made by the program")
    v = verify(data_file, pk)
    assert v == quorvane.Verified("made by the program", pk.key_id, None, True)
    data_file.write_bytes(b"other" + data_file.read_bytes()[5:])
    with pytest.raises(quorvane.BadSignature, match="^quorvane: signature verification failed$"):
        verify(data_file, pk)


@pytest.mark.parametrize("verify", VERIFIERS)
def test_legacy_signature(verify, tmp_path):
    # A legacy signature covers the file itself; Python never makes one.
    for name in ("legacy.txt", "legacy.txt.quorvan", "legacy.pub"):
        shutil.copy(FIXTURES / name, tmp_path / name)
    pk = quorvane.PublicKey.from_file(tmp_path / "legacy.pub")
    v = verify(tmp_path / "legacy.txt", pk)
    assert v == quorvane.Verified("legacy signature", 0x2C370F846B064487, None, False)
    with pytest.raises(quorvane.LegacyRefused,
                       match=r"^quorvane: legacy \(non-prehashed\) signature found$"):
        verify(tmp_path / "legacy.txt", pk, prehashed_only=True)
    (tmp_path / "legacy.txt").write_bytes(b"changed")
    with pytest.raises(quorvane.BadSignature):
        verify(tmp_path / "legacy.txt", pk)


@needs_program
def test_default_comments_are_the_programs(keys, tmp_path):
    sec, pub, sk, pk = keys
    ours, theirs = tmp_path / "ours.txt", tmp_path / "theirs.txt"
    ours.write_bytes(b"x")
    theirs.write_bytes(b"x")
    quorvane.sign_file(ours, sk)
    run("-S", "-s", str(sec), "-m", str(theirs))
    mine = Path(str(ours) + ".quorvan").read_text().split("\n")
    program = Path(str(theirs) + ".quorvan").read_text().split("\n")
    assert mine[0] == program[0] == "untrusted comment: signature from quorvane secret key"
    pattern = r"trusted comment: timestamp:\d+\tfilename:%s"
    assert re.fullmatch(pattern % "ours.txt", mine[2])
    assert re.fullmatch(pattern % "theirs.txt", program[2])
    # Explicit comments, and a signature file elsewhere.
    target = tmp_path / "elsewhere.sig"
    assert quorvane.sign_file(ours, sk, target, "t", "u") == str(target)
    assert target.read_text().startswith("untrusted comment: u\n")
    assert stat.S_IMODE(target.stat().st_mode) == 0o644 & ~_umask()
    assert quorvane.verify_file(ours, pk, target).trusted_comment == "t"


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


@needs_program
def test_encrypted_keys_both_ways(tmp_path, data_file):
    # A key made in Python with a password, used by the program (which reads
    # the password from standard input off a console), and the reverse.
    pk = quorvane.generate(tmp_path / "py.key", tmp_path / "py.pub", password="pw")
    assert stat.S_IMODE((tmp_path / "py.key").stat().st_mode) == 0o600 & ~_umask()
    run("-S", "-s", str(tmp_path / "py.key"), "-m", str(data_file), "-t", "t", stdin=b"pw\n")
    assert quorvane.verify_file(data_file, pk).trusted_comment == "t"

    run("-G", "-s", str(tmp_path / "prog.key"), "-p", str(tmp_path / "prog.pub"), stdin=b"secret\n")
    sk = quorvane.SecretKey.load(tmp_path / "prog.key", b"secret")
    assert sk.public_key == quorvane.PublicKey.from_file(tmp_path / "prog.pub")
    with pytest.raises(quorvane.WrongPassword, match="^quorvane: decryption failed$"):
        quorvane.SecretKey.load(tmp_path / "prog.key", "Secret")
    with pytest.raises(quorvane.WrongPassword, match="^quorvane: private key is encrypted$"):
        quorvane.SecretKey.load(tmp_path / "prog.key")


def test_keys_and_their_texts(tmp_path):
    pk = quorvane.generate(tmp_path / "a.key", tmp_path / "a.pub")
    text = (tmp_path / "a.pub").read_text()
    assert text == pk.to_text()
    assert text.startswith(f"untrusted comment: quorvane public key: {pk.key_id:X}\n")
    s = str(pk)
    assert len(s) == 56 and s.startswith("RW") and text.endswith(s)
    assert quorvane.PublicKey.from_string(s) == pk == quorvane.PublicKey.from_string(text)
    sk = quorvane.SecretKey.load(tmp_path / "a.key")
    assert sk.key_id == pk.key_id and sk.public_key == pk
    again = quorvane.SecretKey.from_text(sk.to_text())
    assert again.public_key == pk
    # Signing with one and verifying with the other, in memory.
    sig = quorvane.sign_bytes(b"m", again, "c", "u")
    assert sig.startswith("untrusted comment: u\nRU")
    assert quorvane.verify_bytes(b"m", sig, pk).trusted_comment == "c"
    # An existing key pair is kept unless asked otherwise.
    with pytest.raises(FileExistsError):
        quorvane.generate(tmp_path / "a.key", tmp_path / "b.pub")
    assert not (tmp_path / "b.pub").exists()
    other = quorvane.generate(tmp_path / "a.key", tmp_path / "a.pub", overwrite=True)
    assert other != pk and quorvane.PublicKey.from_file(tmp_path / "a.pub") == other


@pytest.fixture
def signed(tmp_path):
    pk = quorvane.generate(tmp_path / "k.key", tmp_path / "k.pub")
    sk = quorvane.SecretKey.load(tmp_path / "k.key")
    other = quorvane.generate(tmp_path / "o.key", tmp_path / "o.pub")
    (tmp_path / "f").write_bytes(b"content")
    quorvane.sign_file(tmp_path / "f", sk, trusted_comment="tc")
    return tmp_path, sk, pk, other


# Each failure and the exception it raises, with the library's message.
ERROR_CASES = [
    ("changed file", lambda d, sk, pk, o: ((d / "f").write_bytes(b"Content"),
                                           quorvane.verify_file(d / "f", pk)),
     quorvane.BadSignature, "quorvane: signature verification failed"),
    ("changed trusted comment",
     lambda d, sk, pk, o: quorvane.verify_bytes(
         b"content", (d / "f.quorvan").read_text().replace("comment: tc", "comment: tC"), pk),
     quorvane.BadSignature, "quorvane: signature verification failed"),
    ("another key", lambda d, sk, pk, o: quorvane.verify_file(d / "f", o),
     quorvane.KeyIdMismatch, "quorvane: key IDs do not match"),
    ("not a signature", lambda d, sk, pk, o: quorvane.verify_bytes(b"content", "nonsense\n", pk),
     quorvane.MalformedInput, "quorvane: invalid signature"),
    ("not a public key", lambda d, sk, pk, o: quorvane.PublicKey.from_string("RWQ"),
     quorvane.MalformedInput,
     "quorvane: invalid public key: illegal base64 data at input byte 0"),
    ("not a secret key", lambda d, sk, pk, o: quorvane.SecretKey.from_text(""),
     quorvane.MalformedInput, "quorvane: invalid private key"),
    ("comment with a line break", lambda d, sk, pk, o: quorvane.sign_bytes(b"x", sk, "a\nb"),
     quorvane.InvalidArgument, "quorvane: trusted comment must be a single line"),
    ("untrusted comment with a line break",
     lambda d, sk, pk, o: quorvane.sign_file(d / "f", sk, untrusted_comment="a\rb"),
     quorvane.InvalidArgument, "quorvane: untrusted comment must be a single line"),
]


@pytest.mark.parametrize("name,call,kind,message", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_error_kinds(name, call, kind, message, signed):
    with pytest.raises(kind) as info:
        call(*signed)
    assert str(info.value) == message
    assert isinstance(info.value, quorvane.Error)


def test_file_system_errors(signed):
    d, sk, pk, other = signed
    for call, path in [
        (lambda: quorvane.verify_file(d / "absent", pk), d / "absent.quorvan"),
        (lambda: quorvane.verify_file(d / "absent", pk, d / "f.quorvan"), d / "absent"),
        (lambda: quorvane.PublicKey.from_file(d / "absent.pub"), d / "absent.pub"),
        (lambda: quorvane.SecretKey.load(d / "absent.key"), d / "absent.key"),
        (lambda: quorvane.sign_file(d / "absent", sk), d / "absent"),
    ]:
        with pytest.raises(FileNotFoundError) as info:
            call()
        assert info.value.errno == errno.ENOENT
        assert info.value.strerror == f"open {path}: No such file or directory"
        assert info.value.filename == str(path)


def test_stream_errors_pass_through(signed):
    d, sk, pk, other = signed

    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, b):
            raise ValueError("the disk is on fire")

    sig = (d / "f.quorvan").read_text()
    with pytest.raises(ValueError, match="^the disk is on fire$"):
        quorvane.verify_stream(Failing(), sig, pk)
    with pytest.raises(ValueError, match="^the disk is on fire$"):
        quorvane.sign_stream(Failing(), sk, "t")
    # A stream with read() alone, giving a few bytes at a time, and a text
    # stream, which is refused.

    class Trickle:
        def __init__(self, data):
            self.data = data

        def read(self, n):
            piece, self.data = self.data[:3], self.data[3:]
            return piece

    assert quorvane.verify_stream(Trickle(b"content"), sig, pk).trusted_comment == "tc"
    with pytest.raises(TypeError):
        quorvane.verify_stream(io.StringIO("content"), sig, pk)

    # A read() that gives more than asked for: not one byte more reaches the
    # library's buffer.
    class Flood:
        def read(self, n):
            return b"x" * (n + 1)

    with pytest.raises(ValueError, match="^the stream returned more bytes than asked for$"):
        quorvane.verify_stream(Flood(), sig, pk)


def test_no_memory_is_memory_error(tmp_path):
    # scrypt's 1 GiB cannot be had under a 512 MiB address space: MemoryError
    # with the library's text. In a process of its own, which the limit ends with.
    script = (
        "import resource, quorvane\n"
        "sk = quorvane.SecretKey.from_text(quorvane.SecretKey.load('k.key').to_text())\n"
        "resource.setrlimit(resource.RLIMIT_AS, (512 << 20, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    sk.to_text('pw')\n"
        "except MemoryError as e:\n"
        "    print('MemoryError', e)\n")
    quorvane.generate(tmp_path / "k.key", tmp_path / "k.pub")
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                         text=True, check=True).stdout
    assert out.startswith("MemoryError ") and "Cannot allocate memory" in out


def test_misuse(signed):
    d, sk, pk, other = signed
    with pytest.raises(TypeError):
        quorvane.verify_file(d / "f", sk)  # a secret key is not a verifying key
    with pytest.raises(TypeError):
        quorvane.sign_bytes(b"x", pk, "t")
    with pytest.raises(TypeError):
        quorvane.PublicKey.from_string(42)
    with pytest.raises(quorvane.InvalidArgument):
        quorvane.sign_bytes(b"x", sk, "a\0b")
    # A path with a NUL would name another file to the library: the part
    # before it here, a file that exists.
    for call in [lambda: quorvane.verify_file(f"{d / 'f'}\0.other", pk),
                 lambda: quorvane.verify_file(d / "f", pk, f"{d / 'f.quorvan'}\0x"),
                 lambda: quorvane.PublicKey.from_file(f"{d / 'k.pub'}\0x"),
                 lambda: quorvane.SecretKey.load(f"{d / 'k.key'}\0x"),
                 lambda: quorvane.TrustedKeys.from_file(f"{d / 'k.pub'}\0x"),
                 lambda: quorvane.sign_file(f"{d / 'f'}\0x", sk)]:
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
    pk.close()
    with pytest.raises(ValueError, match="closed"):
        quorvane.verify_file(d / "f", pk)
    pk.close()  # a second close does nothing


def test_messages_stay_with_their_thread(signed):
    # Many threads verify at once with shared keys, half of them failing:
    # each sees its own outcome and its own message.
    d, sk, pk, other = signed
    sig = (d / "f.quorvan").read_text()

    def one(i: int) -> str:
        data = b"content" if i % 2 == 0 else b"tampered"
        try:
            return quorvane.verify_bytes(data, sig, pk).trusted_comment
        except quorvane.BadSignature as e:
            return str(e)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(one, range(400)))
    assert results == ["tc" if i % 2 == 0 else "quorvane: signature verification failed"
                       for i in range(400)]


@pytest.mark.parametrize("verify", VERIFIERS)
def test_trusted_keys(verify, tmp_path):
    # Four key pairs: one trusted, one revoked, one trusted only for old
    # signatures, one not in the set. Each verifies as the set says.
    keys = []
    for name in "abcd":
        pk = quorvane.generate(tmp_path / f"{name}.key", tmp_path / f"{name}.pub")
        keys.append((quorvane.SecretKey.load(tmp_path / f"{name}.key"), pk))
    (tmp_path / "trusted").write_text(
        "# keys of this test\n"
        f"alpha {keys[0][1]}\n"
        f"beta  {keys[1][1]} revoked\n"
        f"gamma {keys[2][1]} valid-before=2000-01-01\n")
    trusted = quorvane.TrustedKeys.from_file(tmp_path / "trusted")
    assert len(trusted) == 3
    message = tmp_path / "m"
    message.write_bytes(b"trusted message")
    cases = [
        (0, None, None, "alpha"),
        (1, None, quorvane.RevokedKey, None),
        (2, None, quorvane.OutsideValidity, None),
        (2, "timestamp:900000000\tfilename:m", None, "gamma"),
        (3, None, quorvane.UnknownKey, None),
    ]
    for signer, comment, error, name in cases:
        sk, pk = keys[signer]
        quorvane.sign_file(message, sk, trusted_comment=comment)
        if error is None:
            v = verify(message, trusted)
            assert (v.key_name, v.key_id) == (name, pk.key_id)
            # The lone key verifies the same signature, and names no key.
            assert verify(message, pk).key_name is None
        else:
            with pytest.raises(error):
                verify(message, trusted)
    with pytest.raises(quorvane.MalformedInput, match=r"^quorvane: mine:2: "):
        quorvane.TrustedKeys.from_string("# fine\nalpha RWQ\n", source="mine")
    with pytest.raises(FileNotFoundError):
        quorvane.TrustedKeys.from_file(tmp_path / "absent")


def test_version():
    # The package, its metadata and the library it loads are one release.
    pyproject = (Path(__file__).resolve().parents[1] / "pyproject.toml").read_text()
    assert f'\nversion = "{quorvane.__version__}"\n' in pyproject
    assert quorvane.library_version() == quorvane.__version__


def _header_prototypes():
    """Every call that quorvane.h declares: its name, return type and
    parameter types, as written there (the read callback's typedef too)."""
    header = (Path(__file__).resolve().parents[2] / "include" / "quorvane" / "quorvane.h").read_text()
    header = re.sub(r"/\*.*?\*/", " ", header, flags=re.S)
    header = " ".join(header.split())
    calls = {name: (ret.strip(), [p.strip() for p in params.split(",")])
             for ret, name, params in re.findall(
                 r"QUORVANE_EXPORT ([^(]*?)\b(quorvane_\w+)\(([^)]*)\);", header)}
    callback = re.search(r"typedef (\w+) \(\*quorvane_read_fn\)\(([^)]*)\);", header)
    return calls, (callback.group(1), [p.strip() for p in callback.group(2).split(",")])


def _ctype_of(declaration: str, read_fn=None):
    """The ctypes type that matches a C parameter or return type (the
    parameter's name, if any, dropped)."""
    words = declaration.replace("*", " * ").split()
    stars = words.count("*")
    base = [w for w in words if w not in ("*", "const")][0]
    const = words[0] == "const"
    if base == "void" and stars == 0:
        return None
    if base == "quorvane_read_fn":
        return read_fn
    scalar = {"int": ctypes.c_int, "unsigned": ctypes.c_uint, "size_t": ctypes.c_size_t,
              "uint64_t": ctypes.c_uint64, "int64_t": ctypes.c_int64, "quorvane_status": ctypes.c_int}
    if stars == 0:
        return scalar[base]
    if base == "char" and stars == 1:
        return ctypes.c_char_p
    if base == "void" and stars == 1:
        return ctypes.c_void_p
    if base.startswith("quorvane_"):  # opaque handles, and places for them
        return ctypes.c_void_p if stars == 1 else ctypes.POINTER(ctypes.c_void_p)
    if base == "char" and stars == 2:
        # A text the library owns (const) is read in place; a buffer handed
        # out stays a bare pointer, to be given back to quorvane_free.
        return ctypes.POINTER(ctypes.c_char_p) if const else ctypes.POINTER(ctypes.c_void_p)
    return ctypes.POINTER(scalar[base])


def test_prototypes_match_the_header():
    # A ctypes prototype that differs from the C one (an int where the call
    # takes a size_t, a pointer returned as an int) passes small tests on
    # x86-64 and corrupts arguments elsewhere: each one is the header's.
    calls, (callback_ret, callback_params) = _header_prototypes()
    assert len(calls) == 32
    read_fn = _native.READ_FN
    assert read_fn._restype_ is _ctype_of(callback_ret)
    assert list(read_fn._argtypes_) == [_ctype_of(p) for p in callback_params]
    for name, (ret, params) in sorted(calls.items()):
        fn = getattr(_native.lib, name)
        want = [] if params == ["void"] else [_ctype_of(p, read_fn) for p in params]
        assert (name, fn.restype) == (name, _ctype_of(ret))
        assert (name, fn.argtypes) == (name, want)
