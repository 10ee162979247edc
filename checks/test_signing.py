"""The release signed with a throwaway key (test release_signing).

A key and a self-signed certificate are made with openssl for this run
alone, in a folder of the build tree that is removed however the check
ends; none is ever committed. The build's CPack makes the release twice,
without and with the key in its environment, each into a folder of its
own. Then: without a key no image carries a signature; with it every
image of the release zip and of the check kit verifies with osslsigncode,
gives back the unsigned image byte for byte once its signature is removed,
and fails with one byte changed; the password is in no output and no file
of the package step; a key that cannot be used stops the package step with
the fault named and no zip written; SHA256SUMS matches the zips; under
Wine, WinVerifyTrust answers for signed, unsigned and changed images; the
signed check kit passes.

Inputs (the test's environment): CALVEX_BUILD_DIR, CALVEX_CPACK,
CALVEX_OSSLSIGNCODE, CALVEX_CMAKE, CALVEX_RELEASE_FILES (the release files,
in SHA256SUMS' order), CALVEX_RELEASE_COMPONENTS (the components a release
packages), CALVEX_TRUST_PROGRAM (signature_trust.exe),
CALVEX_WINE_EXEC, CALVEX_RELEASE_TOP (the release zip's top folder and name), CALVEX_KIT_PROGRAMS.
"""

import os
import secrets
import shutil
import struct
import subprocess
import types
import zipfile

import pytest

import kit
import pe_file

SIGNING_VARIABLES = ("CALVEX_SIGNING_KEY", "CALVEX_SIGNING_PASSWORD_FILE")
IMAGE_SUFFIXES = (".exe", ".dll")
SECURITY_DIRECTORY = 4  # IMAGE_DIRECTORY_ENTRY_SECURITY: the certificate table
# WinVerifyTrust's answers (winerror.h).
TRUSTED = 0
TRUST_E_NOSIGNATURE = 0x800B0100
TRUST_E_BAD_DIGEST = 0x80096010


def given(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: release_signing is run by ctest, which sets its inputs")
    return value


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)


@pytest.fixture(scope="module")
def work():
    folder = os.path.join(given("CALVEX_BUILD_DIR"), "release-signing")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def make_key(folder, password):
    """A 2048-bit RSA key and its self-signed code-signing certificate, as
    a PKCS#12 file under `password`, which a file holds (no line end)."""
    os.makedirs(folder)
    key = types.SimpleNamespace(p12=os.path.join(folder, "signer.p12"), cert=os.path.join(folder, "signer.pem"),
                                password_file=os.path.join(folder, "password"), password=password)
    with open(key.password_file, "w") as file:
        file.write(password)
    private = os.path.join(folder, "private.pem")
    made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", private, "-out", key.cert,
                "-days", "2", "-subj", "/CN=calvex throwaway signer", "-addext", "extendedKeyUsage=codeSigning"])
    assert made.returncode == 0, f"openssl req failed:\n{made.stdout}"
    made = run(["openssl", "pkcs12", "-export", "-inkey", private, "-in", key.cert, "-out", key.p12,
                "-passout", f"file:{key.password_file}"])
    assert made.returncode == 0, f"openssl pkcs12 failed:\n{made.stdout}"
    os.remove(private)
    return key


@pytest.fixture(scope="module")
def key(work):
    return make_key(os.path.join(work, "key"), secrets.token_hex(16))


def package(folder, key_path=None, password_file=None):
    """The build's CPack into `folder`, with the signing variables given
    (only those): its output and status."""
    environment = {name: value for name, value in os.environ.items() if name not in SIGNING_VARIABLES}
    if key_path is not None:
        environment["CALVEX_SIGNING_KEY"] = key_path
    if password_file is not None:
        environment["CALVEX_SIGNING_PASSWORD_FILE"] = password_file
    return run([given("CALVEX_CPACK"), "--config", os.path.join(given("CALVEX_BUILD_DIR"), "CPackConfig.cmake"),
                "-B", folder], env=environment)


def packaged(folder, key_path=None, password_file=None):
    made = package(folder, key_path, password_file)
    assert made.returncode == 0, f"cpack failed:\n{made.stdout}"
    return types.SimpleNamespace(folder=folder, output=made.stdout)


@pytest.fixture(scope="module")
def unsigned(work):
    return packaged(os.path.join(work, "unsigned"))


@pytest.fixture(scope="module")
def signed(work, key):
    return packaged(os.path.join(work, "signed"), key.p12, key.password_file)


def entries(release, name):
    """The entries of the zip `name` of a release: path -> bytes."""
    with zipfile.ZipFile(os.path.join(release.folder, name)) as archive:
        return {entry: archive.read(entry) for entry in archive.namelist() if not entry.endswith("/")}


def images(release):
    """Every image of every release zip, as (zip, entry, bytes)."""
    return [(name, entry, data) for name in given("CALVEX_RELEASE_FILES").split()
            for entry, data in entries(release, name).items() if entry.lower().endswith(IMAGE_SUFFIXES)]


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


def verifies(path, key):
    return run([given("CALVEX_OSSLSIGNCODE"), "verify", "-CAfile", key.cert, "-in", path])


def changed(data):
    """`data` with the first byte of its first section's contents inverted:
    a byte the signature's digest covers."""
    first = pe_file.parse(data, "the image").sections[0].PointerToRawData
    return data[:first] + bytes([data[first] ^ 0xFF]) + data[first + 1:]


def restored(unsigned):
    """What removing the signature gives back of an image whose unsigned
    bytes are `unsigned`. Authenticode's certificate table starts on an
    8-byte boundary: signing pads a file to one with zero bytes, which
    removing the signature keeps, and the image's checksum is written anew
    over what is left. So an image that the linker wrote (its checksum
    right) with 512-byte file alignment and no symbol table, as every image
    of the release zip is, comes back byte for byte; a test program that
    keeps its symbol table comes back with those few zero bytes, and a
    fixture whose headers were changed after the link with its checksum
    made right."""
    padded = unsigned + bytes(-len(unsigned) % 8)
    image = pe_file.parse(padded, "the padded image")
    at = image.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    return padded[:at] + struct.pack("<I", image.generate_checksum()) + padded[at + 4:]


def release_zip():
    """The release zip's name (the check kit's is another)."""
    return f"{given('CALVEX_RELEASE_TOP')}.zip"


def release_images(release):
    return [(entry, data) for name, entry, data in images(release) if name == release_zip()]


def test_without_a_key_no_image_is_signed(unsigned):
    assert images(unsigned), "the release holds no images"
    carrying = [f"{name}: {entry}" for name, entry, data in images(unsigned)
                if pe_file.parse(data, entry).OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY].Size]
    assert not carrying, f"images signed without a key: {carrying}"
    assert "Signed" not in unsigned.output


def test_every_signed_image_verifies(signed, key, tmp_path):
    failed = []
    for index, (name, entry, data) in enumerate(images(signed)):
        done = verifies(write(tmp_path, f"{index}-{os.path.basename(entry)}", data), key)
        if done.returncode != 0:
            failed.append(f"{name}: {entry}:\n{done.stdout}")
    assert not failed, "osslsigncode verify failed for:\n" + "\n".join(failed)


def test_removing_the_signature_gives_back_the_unsigned_files(signed, unsigned, tmp_path_factory):
    for name in given("CALVEX_RELEASE_FILES").split():
        tmp_path = tmp_path_factory.mktemp(name)
        signed_entries, unsigned_entries = entries(signed, name), entries(unsigned, name)
        assert sorted(signed_entries) == sorted(unsigned_entries), f"{name}: signing changed the entries"
        for index, (entry, data) in enumerate(sorted(signed_entries.items())):
            if not entry.lower().endswith(IMAGE_SUFFIXES):
                assert data == unsigned_entries[entry], f"{name}: {entry} changed, and it is no image"
                continue
            removed = os.path.join(tmp_path, f"{index}-removed")
            done = run([given("CALVEX_OSSLSIGNCODE"), "remove-signature",
                        "-in", write(tmp_path, f"{index}-signed", data), "-out", removed])
            assert done.returncode == 0, f"{name}: {entry}: remove-signature failed:\n{done.stdout}"
            if name == release_zip():
                assert restored(unsigned_entries[entry]) == unsigned_entries[entry], \
                    f"{name}: {entry} would not come back byte for byte"
            with open(removed, "rb") as file:
                assert file.read() == restored(unsigned_entries[entry]), \
                    f"{name}: {entry} without its signature is not the unsigned image"


def test_one_changed_byte_fails_verification(signed, key, tmp_path):
    passed = [entry for entry, data in release_images(signed)
              if verifies(write(tmp_path, os.path.basename(entry), changed(data)), key).returncode == 0]
    assert not passed, f"verification passed with one byte changed in {passed}"


def test_the_password_is_in_no_output_and_no_file(signed, key):
    assert "Signed" in signed.output, f"the package step did not say it signed:\n{signed.output}"
    assert key.password not in signed.output
    build = given("CALVEX_BUILD_DIR")
    files = [os.path.join(build, "CMakeCache.txt")]
    for top in (signed.folder, os.path.join(build, "packaging")):
        files += [os.path.join(folder, name) for folder, _, names in os.walk(top) for name in names]
    holding = []
    for path in files:
        with open(path, "rb") as file:
            if key.password.encode() in file.read():
                holding.append(path)
    assert not holding, f"the password is in {holding}"


# A key the package step cannot use: (id, the key's path, the password
# file's path, wrong password, the fault named). {key}, {password}: the
# throwaway key's.
KEY_FAULTS = [
    ("no password file named", "{key}", None, False, "CALVEX_SIGNING_KEY is set but CALVEX_SIGNING_PASSWORD_FILE is not"),
    ("no key named", None, "{password}", False, "CALVEX_SIGNING_PASSWORD_FILE is set but CALVEX_SIGNING_KEY is not"),
    ("the key missing", "{key}.missing", "{password}", False, "CALVEX_SIGNING_KEY names"),
    ("a relative path", "signer.p12", "{password}", False, "CALVEX_SIGNING_KEY names 'signer.p12', which is no file"),
    ("the wrong password", "{key}", "{password}", True, "osslsigncode could not sign"),
]


@pytest.mark.parametrize("key_path, password_file, wrong, fault", [row[1:] for row in KEY_FAULTS],
                         ids=[row[0] for row in KEY_FAULTS])
def test_a_key_it_cannot_use_stops_the_package_step(work, key, key_path, password_file, wrong, fault, tmp_path):
    if wrong:
        # Another key, whose password the throwaway key's file does not hold.
        other = make_key(os.path.join(tmp_path, "other"), secrets.token_hex(16))
        key_path = other.p12
    fill = {"key": key.p12, "password": key.password_file}
    folder = os.path.join(tmp_path, "package")
    made = package(folder, key_path and key_path.format(**fill), password_file and password_file.format(**fill))
    assert made.returncode != 0, f"cpack passed:\n{made.stdout}"
    assert fault in " ".join(made.stdout.split()), f"cpack did not say '{fault}':\n{made.stdout}"
    assert key.password not in made.stdout
    left = [name for name in os.listdir(folder) if name != "_CPack_Packages"] if os.path.isdir(folder) else []
    assert not left, f"a failed package step left {left}"


@pytest.mark.parametrize("release", ["unsigned", "signed"])
def test_sha256sums_lists_the_release_files(release, request):
    folder = request.getfixturevalue(release).folder
    with open(os.path.join(folder, "SHA256SUMS")) as file:
        listed = [line.split("  ", 1)[1] for line in file.read().splitlines()]
    assert listed == given("CALVEX_RELEASE_FILES").split()
    done = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder)
    assert done.returncode == 0, f"sha256sum -c failed:\n{done.stdout}"


# The checksum step's rules (Checksums.cmake, as configured for this tree),
# run alone on files made for it: (id, the release files CPack made this
# run and those already in the package folder (all, the first, the rest or
# none), other files CPack made, the
# components packaged (None: the release's), the fault named, or None
# where SHA256SUMS lists every release file).
CHECKSUM_ROWS = [
    ("every release file made", "all", "none", [], None, None),
    ("a release file made by another step", "first", "rest", [], None, None),
    ("a package the list leaves out", "all", "none", ["extra.zip"], None,
     "the package step made extra.zip, which SHA256SUMS does not list"),
    ("a release file made nowhere", "first", "none", [], None,
     "SHA256SUMS lists {second}, which the package step did not make"),
    ("some components only", "first", "none", [], "checks", "no SHA256SUMS"),
]


@pytest.mark.parametrize("made, present, extra, components, fault", [row[1:] for row in CHECKSUM_ROWS],
                         ids=[row[0] for row in CHECKSUM_ROWS])
def test_checksum_rules(tmp_path, made, present, extra, components, fault):
    release_files = given("CALVEX_RELEASE_FILES").split()
    assert len(release_files) >= 2, "the rules need a tree with the check kit"
    pick = {"all": release_files, "first": release_files[:1], "rest": release_files[1:], "none": []}
    staging, folder = tmp_path / "staging", tmp_path / "package"
    staging.mkdir()
    folder.mkdir()
    made_files = []
    for name in pick[made] + extra:
        made_files.append(str(staging / name))
        (staging / name).write_text(f"{name} as made")
    for name in pick[present]:
        (folder / name).write_text(f"{name} made before")
    done = run([given("CALVEX_CMAKE"), f"-DCPACK_PACKAGE_FILES={';'.join(made_files)}",
                f"-DCPACK_PACKAGE_DIRECTORY={folder}",
                f"-DCPACK_COMPONENTS_ALL={components or given('CALVEX_RELEASE_COMPONENTS').replace(' ', ';')}",
                "-P", os.path.join(given("CALVEX_BUILD_DIR"), "packaging", "Checksums.cmake")])
    sums = folder / "SHA256SUMS"
    if fault == "no SHA256SUMS":
        assert done.returncode == 0 and not sums.exists(), f"status {done.returncode}:\n{done.stdout}"
    elif fault:
        fault = fault.format(second=release_files[1])
        said = " ".join(done.stdout.split())  # CMake wraps its messages
        assert done.returncode != 0 and fault in said, f"expected '{fault}', status {done.returncode}:\n{done.stdout}"
        assert not sums.exists()
    else:
        assert done.returncode == 0, done.stdout
        for name in release_files:
            if not (folder / name).exists():
                shutil.copy(staging / name, folder / name)
        checked = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder)
        assert checked.returncode == 0, f"sha256sum -c failed:\n{checked.stdout}"
        assert [line.split("  ", 1)[1] for line in sums.read_text().splitlines()] == release_files


def trust(folder, names):
    """WinVerifyTrust's answer for each file of `folder` named, under Wine."""
    done = run([given("CALVEX_WINE_EXEC"), given("CALVEX_TRUST_PROGRAM"), *names], cwd=folder)
    assert done.returncode == 0, f"signature_trust.exe failed:\n{done.stdout}"
    answers = {}
    for line in done.stdout.replace("\r", "").splitlines():
        answer, _, name = line.partition(" ")
        if name in names:
            answers[name] = int(answer, 16)
    return answers


def test_windows_trusts_the_signed_images_alone(signed, unsigned, tmp_path):
    files = {}
    for which, release in (("signed", signed), ("unsigned", unsigned)):
        for entry, data in release_images(release):
            files[f"{which}-{os.path.basename(entry)}"] = data
    files["changed-calvex.dll"] = changed(files["signed-calvex.dll"])
    for name, data in files.items():
        write(tmp_path, name, data)
    expected = {}
    for name in files:
        if name.startswith("signed-"):
            # Windows answers TRUSTED only where the chain ends at a root it
            # trusts, and this throwaway root is in no store: there it answers
            # CERT_E_UNTRUSTEDROOT. Wine does not check the root (measured: an
            # unknown root is accepted), so under Wine a good signature is 0.
            expected[name] = TRUSTED
        elif name.startswith("unsigned-"):
            expected[name] = TRUST_E_NOSIGNATURE
        else:
            expected[name] = TRUST_E_BAD_DIGEST
    answers = trust(str(tmp_path), sorted(files))
    wrong = [f"{name}: {'no answer' if name not in answers else f'0x{answers[name]:08X}'}, not 0x{expected[name]:08X}"
             for name in sorted(files) if answers.get(name) != expected[name]]
    assert not wrong, "WinVerifyTrust answered otherwise for:\n" + "\n".join(wrong)


def test_the_signed_images_pass_the_check_kit(work, signed):
    top = given("CALVEX_RELEASE_TOP")
    unpacked = kit.unpack(os.path.join(signed.folder, f"{top}-checks.zip"), os.path.join(work, "signed kit"),
                          f"{top}-checks")
    release_library = write(work, "release-calvex.dll", entries(signed, release_zip())[f"{top}/bin/calvex.dll"])
    kit.check_library_once(unpacked, release_library)
    environment = dict(os.environ)
    environment.pop("CALVEX_CASE_REPORTS", None)
    output, status = kit.run_runner(given("CALVEX_WINE_EXEC"), unpacked, [], environment)
    programs = given("CALVEX_KIT_PROGRAMS").split()
    kit.judge_run("the signed kit", output, status, 0, [f"passed  {name}" for name in programs])
