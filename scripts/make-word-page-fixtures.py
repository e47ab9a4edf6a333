#!/usr/bin/python3
"""Word documents for the Word-page canvas tests, made with python-docx.

make-word-page-fixtures.py FOLDER          letter.docx: a short letter with names to highlight
make-word-page-fixtures.py FOLDER BYTES    large.docx: the letter and a picture of noise, about BYTES long
"""
import os
import struct
import sys
import zlib

import docx
from docx.shared import Inches

LETTER = [
    "Dear Jane Doe,",
    "Thank you for your letter of last week. Jane Doe and Tom Smith will visit the office on Monday.",
    "The meeting covers the annual budget, the new hires and the plans for the coming spring.",
    "Kind regards,",
    "Tom Smith",
]


def noise_png(path, size):
    """A greyscale PNG of random bytes, stored without compression, about `size` bytes long."""
    width = 4096
    height = max(1, size // (width + 1))
    raw = b"".join(b"\x00" + os.urandom(width) for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 0)) +
                  chunk(b"IEND", b""))


def letter():
    document = docx.Document()
    for text in LETTER:
        document.add_paragraph(text)
    return document


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if len(sys.argv) > 2:
        picture = os.path.join(folder, "noise.png")
        noise_png(picture, int(sys.argv[2]))
        document = letter()
        document.add_picture(picture, width=Inches(6))
        document.save(os.path.join(folder, "large.docx"))
        os.remove(picture)
    else:
        letter().save(os.path.join(folder, "letter.docx"))


if __name__ == "__main__":
    main()
