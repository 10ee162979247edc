"""Opens a PE32 file with pefile, the one reader of PE files on the host.

pefile reads what it can of a damaged file and says what it found wrong
in its warnings: a warning that names a fault in the file is an error
here, so no check ever decides from a half-read image. section_name()
resolves a long section name (`/N`) from the COFF string table; one that
the file cannot resolve is a Fault.
"""

import pefile

# Warnings that describe a well-formed file, each with why it is let pass.
# Matched as the start of the warning's text.
HARMLESS_WARNINGS = (
    # A small image is mostly the zero padding of its 512-byte file
    # alignment: pefile's guess at truncation from the share of zero bytes.
    "Byte 0x00 makes up ",
    # pefile's guess at a packer from imports such as LoadLibraryA and
    # GetProcAddress, which calvex.dll's start-up binding calls by design.
    "Imported symbols contain entries typical of packed executables",
    # A judgement of the flags, not a fault in reading them: checks/hardening.py
    # states it as its own rule and names the section.
    "Suspicious flags set for section",
)

SYMBOL_SIZE = 18  # one COFF symbol table record


class Fault(Exception):
    """The file is not a readable PE32 image; the text names it and says why."""

    def __init__(self, name, why):
        super().__init__(f"{name}: {why}")
        self.why = why


def parse(data, name, directories=None):
    """`data` (a file's bytes, `name` for messages) as a pefile.PE; Fault otherwise.

    `directories`: None parses every data directory; a tuple of directory
    indexes parses those alone, so that a check is not failed by a table it
    does not read.
    """
    try:
        image = pefile.PE(data=data, fast_load=directories is not None)
    except pefile.PEFormatError as error:
        raise Fault(name, f"not a PE file: {error.value}") from None
    if image.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        raise Fault(name, f"not PE32 (optional header magic {image.OPTIONAL_HEADER.Magic:#x})")
    if directories is not None:
        image.parse_data_directories(directories=list(directories))
    faults = [w for w in image.get_warnings() if not w.startswith(HARMLESS_WARNINGS)]
    if faults:
        raise Fault(name, "; ".join(faults))
    return image


def open_image(path, directories=None):
    """The file at `path` as a pefile.PE, fully parsed; Fault otherwise."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise Fault(path, error.strerror) from None
    return parse(data, path, directories)


def section_name(image, section, name="the image"):
    """The section's name; a long one (`/N`) from the string table at offset N."""
    field = section.Name.rstrip(b"\0")
    if not field.startswith(b"/"):
        return field.decode("latin-1")
    digits = field[1:].decode("latin-1")
    header = image.FILE_HEADER
    if not digits.isdigit():
        raise Fault(name, f"section name {field!r} is neither a name nor /offset")
    if header.PointerToSymbolTable == 0:
        raise Fault(name, f"the long section name /{digits} but no symbol table to hold it")
    data = image.__data__
    strings = header.PointerToSymbolTable + header.NumberOfSymbols * SYMBOL_SIZE
    if strings + 4 > len(data):
        raise Fault(name, f"the string table at offset {strings} lies past the end of the file")
    size = int.from_bytes(data[strings:strings + 4], "little")
    offset = int(digits)
    end = data.find(b"\0", strings + offset, strings + size)
    if offset < 4 or end < 0 or strings + size > len(data):
        raise Fault(name, f"the long section name /{digits} lies outside the string table of {size} bytes")
    return bytes(data[strings + offset:end]).decode("latin-1")


def reparsed(image, name, directories=None):
    """A patched image written out and read again, as the file it would be."""
    return parse(bytes(image.write()), name, directories)
