#!/usr/bin/env python3
"""Writes the uncompressed kernel ELF that an x86 bzImage carries.

    extract-vmlinux.py <vmlinuz> <vmlinux>

qemu boots an uncompressed vmlinux directly at its PVH entry point, which
skips the image's own decompressor. The bzImage header says where the
compressed payload is (boot protocol 2.08 and later: payload_offset and
payload_length, relative to the protected-mode code after the setup
sectors); its first bytes say how it is compressed.
"""
import lzma
import struct
import subprocess
import sys
import zlib

SETUP_SECTS = 0x1F1
HEADER_MAGIC = 0x202
VERSION = 0x206
PAYLOAD_OFFSET = 0x248


def fail(message):
    sys.stderr.write(f"extract-vmlinux: {message}\n")
    sys.exit(1)


def decompress(payload):
    if payload.startswith(b"\xfd7zXZ\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(payload)
    if payload.startswith(b"\x1f\x8b"):
        return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(payload)
    if payload.startswith(b"\x28\xb5\x2f\xfd"):
        # The payload ends with the uncompressed size, which zstd takes for
        # trailing garbage: keep what it wrote and judge it by its header.
        done = subprocess.run(["zstd", "-dcq"], input=payload, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=False)
        return done.stdout
    if payload.startswith(b"\x5d\x00\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(payload)
    fail(f"unknown compression, payload starts with {payload[:6].hex()}")


def main():
    if len(sys.argv) != 3:
        fail("usage: extract-vmlinux.py <vmlinuz> <vmlinux>")
    with open(sys.argv[1], "rb") as image_file:
        image = image_file.read()
    if len(image) < PAYLOAD_OFFSET + 8 or image[HEADER_MAGIC:HEADER_MAGIC + 4] != b"HdrS":
        fail(f"{sys.argv[1]} is not a bzImage")
    (version,) = struct.unpack_from("<H", image, VERSION)
    if version < 0x208:
        fail(f"boot protocol {version:#x} has no payload fields")
    setup_sects = image[SETUP_SECTS] or 4
    offset, length = struct.unpack_from("<II", image, PAYLOAD_OFFSET)
    start = (setup_sects + 1) * 512 + offset
    if start > len(image) or length > len(image) - start:
        fail(f"payload {start}+{length} lies outside the {len(image)}-byte image")
    kernel = decompress(image[start:start + length])
    if not kernel.startswith(b"\x7fELF"):
        fail("the payload did not decompress to an ELF file")
    with open(sys.argv[2], "wb") as out:
        out.write(kernel)


if __name__ == "__main__":
    main()
