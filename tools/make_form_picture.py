#!/usr/bin/env python3
"""Prints a picture file as the Picture.Data block of a form file.

Usage: make_form_picture.py FILE  (JPEG files become TJPEGImage data, BMP files TBitmap data)
The pictures in resources/pictures were drawn with ImageMagick for this program.
"""
import struct
import sys

path = sys.argv[1]
data = open(path, "rb").read()
cls = b"TJPEGImage" if data[:2] == b"\xff\xd8" else b"TBitmap"
blob = bytes([len(cls)]) + cls + struct.pack("<I", len(data)) + data
hexs = blob.hex().upper()
indent = " " * int(sys.argv[2]) if len(sys.argv) > 2 else "      "
print("Picture.Data = {")
for i in range(0, len(hexs), 64):
    print(indent + "  " + hexs[i:i + 64])
print(indent + "}")
