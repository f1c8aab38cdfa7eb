"""Files that bench/real-corpus writes byte by byte rather than with a program: a PDF with
attached files, and the decompression bombs (a nested zip, a PDF stream deflated twice).

The bombs are laid out from zlib's own output, never inflated here: a chunk of raw deflate data
that stands for 1 MiB of zeros and ends on a byte boundary after a full flush (no reference
reaches behind it) can be repeated end to end as one valid stream, so terabytes cost only their
compressed size to write. Pure standard library."""

import struct
import zlib

ZEROS_CHUNK = 1 << 20  # the zero bytes that one repeated deflate chunk stands for
LAST_EMPTY_BLOCK = b"\x03\x00"  # a final fixed-Huffman block holding only its end code
ZLIB_HEADER = b"\x78\xda"  # deflate, 32 KiB window, best compression
ADLER_BASE = 65521


def deflate_chunk(data):
    """Raw deflate data for data, ending byte-aligned after a full flush, so that it inflates to
    the same bytes wherever it stands in a stream."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush(zlib.Z_FULL_FLUSH)


def zeros_deflated(chunks):
    """Raw deflate data for chunks MiB of zeros: one chunk repeated, then the last block."""
    return deflate_chunk(bytes(ZEROS_CHUNK)) * chunks + LAST_EMPTY_BLOCK


def zeros_crc32(size):
    crc, block = 0, bytes(ZEROS_CHUNK)
    for _ in range(size // ZEROS_CHUNK):
        crc = zlib.crc32(block, crc)
    return zlib.crc32(bytes(size % ZEROS_CHUNK), crc)


def zeros_adler32(size):
    """Adler-32 of size zero bytes: its first sum stays 1, the second adds 1 per byte."""
    return (size % ADLER_BASE) << 16 | 1


def zip_file(members):
    """A zip archive of (name, deflated bytes, CRC-32, size) members, each deflated (method 8),
    every size below 4 GiB (no zip64 fields)."""
    local, central = b"", b""
    for name, deflated, crc, size in members:
        encoded = name.encode()
        fields = struct.pack(
            "<HHHHHIIIH", 20, 0, 8, 0, 0x21, crc, len(deflated), size, len(encoded)
        )
        central += (
            b"PK\1\2"
            + struct.pack("<H", 20)
            + fields
            + struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(local))
            + encoded
        )
        local += b"PK\3\4" + fields + struct.pack("<H", 0) + encoded + deflated
    end = struct.pack(
        "<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(local), 0
    )
    return local + central + end


def zip_bomb(levels=5, fan=16, leaf_chunks=4095):
    """A nested zip as 42.zip is laid out: levels of zips holding fan zips each, down to zips
    that hold one member of leaf_chunks MiB of zeros (4 GiB less 1 MiB: no zip64 needed). Each
    zip's members are the same bytes, close enough for deflate to see the copies, so the whole
    stays some tens of kilobytes. Returns the bytes and the size of everything it holds
    inflated to the end."""
    leaf_size = leaf_chunks * ZEROS_CHUNK
    archive = zip_file([("0.bin", zeros_deflated(leaf_chunks), zeros_crc32(leaf_size), leaf_size)])
    for _ in range(levels):
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        member = (
            compressor.compress(archive) + compressor.flush(),
            zlib.crc32(archive),
            len(archive),
        )
        archive = zip_file([(f"{n:x}.zip", *member) for n in range(fan)])
    return archive, fan**levels * leaf_size


def pdf_file(objects, root=1):
    """A PDF of the objects (numbered from 1, each the bytes between "obj" and "endobj") with
    its cross-reference table and trailer."""
    out, offsets = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1,
        root,
        xref,
    )
    return bytes(out)


def stream_object(dictionary, data):
    """A stream object's body: its dictionary with /Length put in, then the data."""
    return b"<< %s /Length %d >>\nstream\n" % (dictionary, len(data)) + data + b"\nendstream"


CATALOG = b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [%s] >> >> >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>"
FILE_SPEC = b"<< /Type /Filespec /F (%s) /UF (%s) /EF << /F %d 0 R >> >>"
ATTACHMENT = (
    b"<< /Type /Annot /Subtype /FileAttachment /Rect [%d 700 %d 720] /FS %d 0 R /Contents (%s) >>"
)


def pdf_with_attachments(files):
    """A one-page PDF with the (name, MIME type, bytes) files attached, each as a Flate
    compressed /EmbeddedFile stream: the first named in the catalogue's /EmbeddedFiles tree,
    the others by file attachment annotations on the page."""
    objects = [None, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None]
    named, annotations = b"", []
    for n, (name, mime, data) in enumerate(files):
        label, subtype = name.encode(), mime.replace("/", "#2F").encode()
        dictionary = b"/Type /EmbeddedFile /Subtype /%s /Filter /FlateDecode /Params << /Size %d >>"
        objects.append(stream_object(dictionary % (subtype, len(data)), zlib.compress(data, 9)))
        objects.append(FILE_SPEC % (label, label, len(objects)))
        if n == 0:
            named = b"(%s) %d 0 R" % (label, len(objects))
            continue
        objects.append(ATTACHMENT % (72 + 40 * n, 92 + 40 * n, len(objects), label))
        annotations.append(b"%d 0 R" % len(objects))
    objects[0] = CATALOG % named
    objects[2] = PAGE % b" ".join(annotations)
    return pdf_file(objects)


def pdf_bomb(side=1 << 20, group=1024):
    """A one-page PDF whose image (side x side grey samples: 1 TiB for the default) is a stream
    filtered /FlateDecode twice: the inner zlib stream is repeated chunks of zeros, and the
    outer one repeats a chunk that stands for group of those. Returns the bytes and the size
    of the samples."""
    samples = side * side
    chunks = samples // ZEROS_CHUNK
    inner_chunk = deflate_chunk(bytes(ZEROS_CHUNK))
    inner_tail = LAST_EMPTY_BLOCK + struct.pack(">I", zeros_adler32(samples))
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = compressor.compress(ZLIB_HEADER) + compressor.flush(zlib.Z_FULL_FLUSH)
    adler = zlib.adler32(ZLIB_HEADER)
    piece = inner_chunk * group
    for _ in range(chunks // group):
        adler = zlib.adler32(piece, adler)
    adler = zlib.adler32(inner_tail, adler)
    tail = compressor.compress(inner_tail) + compressor.flush()
    outer = (
        ZLIB_HEADER
        + head
        + deflate_chunk(piece) * (chunks // group)
        + tail
        + struct.pack(">I", adler)
    )
    image = stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
        b" /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]" % (side, side),
        outer,
    )
    contents = stream_object(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
        b" /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        contents,
        image,
    ]
    return pdf_file(objects), samples
