#!/usr/bin/env python3
"""Makes the Windows icon file from the icon bitmap: make_ico.py ICON.bmp OUT.ico

The bitmap (32 x 32, 16 colours, uncompressed, as make_assets.py draws it) becomes the one image
of the icon, fully opaque: its header with the height doubled for the mask, its palette and
pixels as they are, then an all-zero mask.
"""
import struct
import sys


def main(source, target):
    data = open(source, "rb").read()
    if data[:2] != b"BM":
        sys.exit("%s: not a BMP file" % source)
    pixels_at = struct.unpack_from("<I", data, 10)[0]
    (header_size, width, height, planes, bits, compression, _, _, _, used, _) = \
        struct.unpack_from("<IiiHHIIiiII", data, 14)
    if header_size != 40 or compression != 0 or height <= 0 or bits > 8:
        sys.exit("%s: expected an uncompressed bottom-up palette bitmap" % source)
    colours = used or (1 << bits)
    palette = data[14 + header_size:14 + header_size + 4 * colours]
    row = ((width * bits + 31) // 32) * 4
    image = data[pixels_at:pixels_at + row * height]
    mask = bytes(((width + 31) // 32) * 4 * height)
    if len(palette) != 4 * colours or len(image) != row * height:
        sys.exit("%s: cut short" % source)

    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, len(image) + len(mask),
                       0, 0, colours, 0)
    body = info + palette + image + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, colours % 256, 0, 1, bits,
                        len(body), 6 + 16)
    with open(target, "wb") as out:
        out.write(directory + entry + body)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_ico.py ICON.bmp OUT.ico")
    main(sys.argv[1], sys.argv[2])
