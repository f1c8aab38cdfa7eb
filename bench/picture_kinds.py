"""The picture kinds of the real-file corpus: how a file's kind is told from its bytes, and how
each kind is checked to decode fully with the format's own tools (PIL and ImageMagick for raster
kinds, rsvg-convert for SVG, heif-convert for HEIF and AVIF, a record walk for the metafiles).

Shared by bench/real-corpus, which records the checks of every true picture, and bench/score,
which runs the same checks on what a program wrote. Needs Debian's python3-pil."""

import hashlib
import io
import struct
import subprocess
import tempfile
import warnings
from pathlib import Path

from PIL import Image, ImageFile

# A written file is checked as it is: a truncated one must fail, and a garbage header that
# claims a huge picture fails on PIL's own limit instead of filling the memory.
ImageFile.LOAD_TRUNCATED_IMAGES = False
warnings.simplefilter("ignore", Image.DecompressionBombWarning)

CHECK_SECONDS = 120

# kind -> (extension, the checks that apply, ImageMagick's coder name)
KINDS = {
    "jpeg": ("jpg", ("pil", "identify"), "jpeg"),
    "png": ("png", ("pil", "identify"), "png"),
    "gif": ("gif", ("pil", "identify"), "gif"),
    "bmp": ("bmp", ("pil", "identify"), "bmp"),
    "ico": ("ico", ("pil", "identify"), "ico"),
    "cur": ("cur", ("pil", "identify"), "cur"),
    "tiff": ("tif", ("pil", "identify"), "tiff"),
    "webp": ("webp", ("pil", "identify"), "webp"),
    "wmf": ("wmf", ("walk",), None),
    "emf": ("emf", ("walk",), None),
    "heif": ("heic", ("heif-convert",), None),
    "avif": ("avif", ("heif-convert",), None),
    "svg": ("svg", ("rsvg",), None),
}

# The extensions a file of each kind goes by, for files whose bytes tell no kind.
EXTENSIONS = {ext: kind for kind, (ext, _, _) in KINDS.items()} | {
    "jpeg": "jpeg", "jpe": "jpeg", "jfif": "jpeg", "apng": "png", "dib": "bmp", "tiff": "tiff",
    "heif": "heif",
}  # fmt: skip

HEIF_BRANDS = {b"heic", b"heix", b"heim", b"heis", b"hevc", b"hevx", b"mif1", b"msf1"}
AVIF_BRANDS = {b"avif", b"avis"}
BMP_HEADER_SIZES = {12, 40, 52, 56, 64, 108, 124}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def extension(kind):
    return KINDS[kind][0]


def checks_of(kind):
    return KINDS[kind][1]


def _ftyp_kind(data):
    """heif or avif from an ISO-BMFF file type box, or None (a video, or no box)."""
    if data[4:8] != b"ftyp" or len(data) < 16:
        return None
    box = min(struct.unpack(">I", data[:4])[0], len(data), 4096)
    brands = {data[8:12]} | {data[i : i + 4] for i in range(16, box - 3, 4)}
    if brands & AVIF_BRANDS:
        return "avif"
    if brands & HEIF_BRANDS:
        return "heif"
    return None


def _is_svg(data):
    head = data[:4096].lstrip(b"\xef\xbb\xbf \t\r\n").lower()
    starts = (b"<?xml", b"<svg", b"<!doctype svg", b"<!--")
    return head.startswith(starts) and b"<svg" in head


def sniff(data):
    """The picture kind the bytes begin with, or None."""
    if data[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if (
        data[:2] == b"BM"
        and len(data) >= 18
        and struct.unpack("<I", data[14:18])[0] in BMP_HEADER_SIZES
    ):
        return "bmp"
    if data[:4] in (b"\0\0\1\0", b"\0\0\2\0") and len(data) >= 22 and data[4:6] != b"\0\0":
        return "ico" if data[2] == 1 else "cur"
    if data[:4] == b"\xd7\xcd\xc6\x9a" or data[:6] in (b"\1\0\x09\0\0\3", b"\2\0\x09\0\0\3"):
        return "wmf"
    if data[:4] == b"\1\0\0\0" and data[40:44] == b" EMF":
        return "emf"
    if data[:4] in (b"II*\0", b"MM\0*"):
        return "tiff"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    return _ftyp_kind(data) or ("svg" if _is_svg(data) else None)


def kind_of(data, name):
    """The kind told by the bytes, else by the file name's extension, else None."""
    return sniff(data) or EXTENSIONS.get(Path(name).suffix.lower().lstrip("."))


def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def walk_wmf(data):
    """True when the metafile's records, from its header to its end record, lie within the
    bytes and add up to the size the header states."""
    start = 0
    if data[:4] == b"\xd7\xcd\xc6\x9a":
        if len(data) < 22:
            return False
        checksum = 0
        for at in range(0, 20, 2):
            checksum ^= _u16(data, at)
        if checksum != _u16(data, 20):
            return False
        start = 22
    if len(data) < start + 18:
        return False
    kind, words, version = _u16(data, start), _u16(data, start + 2), _u16(data, start + 4)
    size_words, max_record = _u32(data, start + 6), _u32(data, start + 12)
    if kind not in (1, 2) or words != 9 or version not in (0x100, 0x300):
        return False
    at = start + 18
    while at + 6 <= len(data):
        record_words, function = _u32(data, at), _u16(data, at + 4)
        end = at + 2 * record_words
        if record_words < 3 or record_words > max_record or end > len(data):
            return False
        if function == 0:
            return end - start == 2 * size_words
        at = end
    return False


def walk_emf(data):
    """True when the records, from the header to the end record, lie within the bytes and
    add up to the byte count of the header. (The header's record count is not held to:
    LibreOffice writes one less than it writes records.)"""
    if len(data) < 88 or _u32(data, 0) != 1 or data[40:44] != b" EMF":
        return False
    total_bytes = _u32(data, 48)
    at = 0
    while at + 8 <= len(data):
        kind, size = _u32(data, at), _u32(data, at + 4)
        if size < 8 or size % 4 or at + size > len(data):
            return False
        at += size
        if kind == 14:
            return at == total_bytes
    return False


def _pil_loads(path):
    try:
        with Image.open(path) as image:
            for frame in range(getattr(image, "n_frames", 1)):
                image.seek(frame)
                image.load()
        return True
    except Exception:  # any failure to decode is the answer sought, whatever its class
        return False


def _runs_clean(command):
    try:
        done = subprocess.run(
            command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CHECK_SECONDS
        )
    except subprocess.TimeoutExpired:
        return False
    return done.returncode == 0


def _identify_reads(path, kind):
    return _runs_clean(["/usr/bin/identify", "-regard-warnings", f"{KINDS[kind][2]}:{path}"])


def _heif_converts(path):
    with tempfile.TemporaryDirectory() as out:
        return _runs_clean(["heif-convert", str(path), str(Path(out) / "out.png")])


def _rsvg_renders(path):
    with tempfile.TemporaryDirectory() as out:
        return _runs_clean(["rsvg-convert", "-o", str(Path(out) / "out.png"), str(path)])


def _walks(path, kind):
    data = Path(path).read_bytes()
    return walk_wmf(data) if kind == "wmf" else walk_emf(data)


def run_check(name, path, kind):
    """Whether the file at path decodes fully by the named check."""
    if name == "pil":
        return _pil_loads(path)
    if name == "identify":
        return _identify_reads(path, kind)
    if name == "heif-convert":
        return _heif_converts(path)
    if name == "rsvg":
        return _rsvg_renders(path)
    return _walks(path, kind)


def check_bytes(data, kind):
    """{check name: passed} for bytes of the given kind, each check run on a file of its own."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / f"picture.{extension(kind)}"
        path.write_bytes(data)
        return {name: run_check(name, path, kind) for name in checks_of(kind)}


def _rgba_sha256(image):
    """sha256 of a decoded picture as RGBA pixels with its size. 16-bit grey keeps its high byte
    (PIL would clip it to white), as 16-bit colour does in PIL."""
    if image.mode.startswith("I"):
        image = image.convert("I").point(lambda v: v * (1 / 256)).convert("L")
    rgba = image.convert("RGBA")
    return sha256(f"{rgba.size}".encode() + rgba.tobytes())


def pixels_sha256(data):
    """sha256 of the first frame as RGBA pixels, or None where PIL cannot decode it: how a
    picture rebuilt from a container is matched when its bytes differ."""
    try:
        with Image.open(io.BytesIO(data)) as image:
            return _rgba_sha256(image)
    except Exception:  # not decodable by PIL: no pixels to compare
        return None


def _icon_bitmap_size(image):
    """The bytes an icon's bitmap image holds by its own header (header, colours, colour rows,
    mask rows), or None: a directory may count bytes after it (wrestool counts a cursor's hot
    spot in), which some decoders then take for the mask."""
    header, width, height = _u32(image, 0), *struct.unpack_from("<ii", image, 4)
    bits, compression, used = _u16(image, 14), _u32(image, 16), _u32(image, 32)
    if header != 40 or compression != 0 or width <= 0:
        return None
    rows = abs(height) // 2
    colours = used or (1 << bits if bits <= 8 else 0)
    colour_row = (width * bits + 31) // 32 * 4
    mask_row = (width + 31) // 32 * 4
    return header + 4 * colours + (colour_row + mask_row) * rows


def _icon_frame_hashes(data):
    """One pixel hash per image of an icon or cursor, each decoded alone as a one-image icon
    whose entry and size are taken from the image itself (so hot spots and entry fields do not
    count)."""
    if len(data) < 6:
        return None
    count, hashes = _u16(data, 4), []
    if count == 0 or len(data) < 6 + 16 * count:
        return None
    for n in range(count):
        size, offset = _u32(data, 6 + 16 * n + 8), _u32(data, 6 + 16 * n + 12)
        image = data[offset : offset + size]
        if len(image) != size or size < 40:
            return None
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            hashes.append(pixels_sha256(image))
            continue
        width, height = struct.unpack_from("<ii", image, 4)
        bits = _u16(image, 14)
        image = image[: _icon_bitmap_size(image) or size]
        size = len(image)
        entry = struct.pack(
            "<BBBBHHII", width % 256, (abs(height) // 2) % 256, 0, 0, 1, bits, size, 22
        )
        hashes.append(pixels_sha256(struct.pack("<HHH", 0, 1, 1) + entry + image))
    return None if None in hashes else hashes


def metafile_records(data, kind):
    """The records of a WMF or EMF after its header(s), up to the size its header gives, or
    None: what a metafile taken out of a container must keep, whatever header it is given."""
    if kind == "wmf":
        start = 22 if data[:4] == b"\xd7\xcd\xc6\x9a" else 0
        if len(data) < start + 18:
            return None
        end = start + 2 * _u32(data, start + 6)
        return data[start + 18 : end] if start + 18 < end <= len(data) else None
    if len(data) < 88 or data[40:44] != b" EMF":
        return None
    start, end = _u32(data, 4), _u32(data, 48)
    return data[start:end] if 8 <= start < end <= len(data) else None


def frame_hashes(data, kind):
    """What a picture is matched by when its bytes may differ: a pixel hash per image of an
    icon or cursor, the hash of a metafile's records, else the first frame's pixel hash; None
    when they cannot be had."""
    if kind in ("ico", "cur"):
        return _icon_frame_hashes(data)
    if kind in ("wmf", "emf"):
        records = metafile_records(data, kind)
        return None if records is None else [f"{kind}:{sha256(records)}"]
    pixels = pixels_sha256(data)
    return None if pixels is None else [pixels]


def combined_alpha_sha256(image_data, mask_data):
    """The pixel hash of a picture with a grey picture of the same size as its alpha (a PDF
    image and its soft mask shown as one), or None."""
    try:
        with Image.open(io.BytesIO(image_data)) as image, Image.open(io.BytesIO(mask_data)) as mask:
            if image.size != mask.size:
                return None
            rgba = image.convert("RGBA")
            rgba.putalpha(mask.convert("L"))
            return _rgba_sha256(rgba)
    except Exception:  # either not decodable by PIL
        return None
