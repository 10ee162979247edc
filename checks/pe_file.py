"""Opens a PE32 file with pefile, the one reader of PE files on the host.

pefile reads what it can of a damaged file and says what it found wrong
in its warnings: a warning that names a fault in the file is an error
here, so no check ever decides from a half-read image.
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
)


class Fault(Exception):
    """The file is not a readable PE32 image; the text says why."""


def open_image(path):
    """The file at `path` as a pefile.PE, fully parsed; Fault otherwise."""
    try:
        image = pefile.PE(path)
    except pefile.PEFormatError as error:
        raise Fault(f"{path}: not a PE file: {error.value}") from None
    except OSError as error:
        raise Fault(f"{path}: {error.strerror}") from None
    if image.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        raise Fault(f"{path}: not PE32 (optional header magic {image.OPTIONAL_HEADER.Magic:#x})")
    faults = [w for w in image.get_warnings() if not w.startswith(HARMLESS_WARNINGS)]
    if faults:
        raise Fault(f"{path}: " + "; ".join(faults))
    return image
