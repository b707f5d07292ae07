#!/usr/bin/env python3
"""Draws the renderer's own small pictures as 24-bit BMP files:
ICONALARM.bmp and ICONVMS.bmp (16 x 16, white shapes on black: the canvas
uses them as alpha masks) and Logo373.bmp (42 x 29, the program's logo)."""
import struct


def write_bmp(path, width, height, pixel):
    step = (3 * width + 3) // 4 * 4
    rows = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(step - len(row))
        rows += row
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    with open(path, 'wb') as f:
        f.write(header + info + rows)


def alarm(x, y):
    # A bell: dome, body widening downwards, rim and clapper.
    cx = 7.5
    inside = False
    if 1 <= y <= 11:
        half = 2.0 + (y - 1) * 0.45
        inside = abs(x - cx) <= half
        if y <= 3:
            inside = abs(x - cx) <= 1.5 + (y - 1) * 0.8
    if y == 12:
        inside = 1 <= x <= 14
    if y in (13, 14):
        inside = 6 <= x <= 9
    v = 255 if inside else 0
    return v, v, v


def vms(x, y):
    # A camera: body with a lens ring, and a mount below.
    body = 1 <= x <= 11 and 4 <= y <= 10
    lens = (x - 6) ** 2 + (y - 7) ** 2 <= 4
    front = 12 <= x <= 14 and 5 + (14 - x) <= y + 2 and y <= 9 + (x - 12) // 2 and y >= 4
    mount = (5 <= x <= 7 and 11 <= y <= 12) or (3 <= x <= 9 and y == 13)
    inside = (body and not lens) or front or mount
    v = 255 if inside else 0
    return v, v, v


def logo(x, y):
    # Dark blue ground with an orange ring ("O") and a white cross ("X").
    ground = (16, 32, 80)
    if (x - 11) ** 2 / 81 + (y - 14) ** 2 / 121 <= 1 and (x - 11) ** 2 / 25 + (y - 14) ** 2 / 64 > 1:
        return (240, 140, 20)
    u, v = x - 30, y - 14
    if 20 <= x <= 40 and 3 <= y <= 25 and (abs(u * 11 - v * 10) <= 12 or abs(u * 11 + v * 10) <= 12):
        return (250, 250, 250)
    if y == 27 and 2 <= x <= 39:
        return (240, 140, 20)
    return ground


write_bmp('ICONALARM.bmp', 16, 16, alarm)
write_bmp('ICONVMS.bmp', 16, 16, vms)
write_bmp('Logo373.bmp', 42, 29, logo)
