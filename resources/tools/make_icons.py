#!/usr/bin/env python3
"""Draws the default application icons of the web-application templates:
a blue rounded square with a white ring, as PNG, Apple icns and Windows ico.
Run from resources/: python3 tools/make_icons.py"""
import struct
import zlib


def pixel(x, y, size):
    # Coordinates in units of the icon's size, antialiased by 4x4 samples.
    covered_square = covered_ring = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            r = 0.18
            dx = max(abs(u - 0.5) - (0.5 - r), 0)
            dy = max(abs(v - 0.5) - (0.5 - r), 0)
            if dx * dx + dy * dy <= r * r:
                covered_square += 1
                d = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
                if 0.2 <= d <= 0.32:
                    covered_ring += 1
    if covered_square == 0:
        return (0, 0, 0, 0)
    alpha = covered_square * 255 // 16
    w = covered_ring / covered_square
    blue = (0x1E, 0x5A, 0xA8)
    rgb = tuple(int(c * (1 - w) + 255 * w) for c in blue)
    return rgb + (alpha,)


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel(x, y, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) +
            chunk(b'IEND', b''))


def icns(entries):
    body = b''.join(kind + struct.pack('>I', len(data) + 8) + data for kind, data in entries)
    return b'icns' + struct.pack('>I', len(body) + 8) + body


def ico(sizes):
    images = [png(s) for s in sizes]
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b''
    for s, data in zip(sizes, images):
        directory += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b''.join(images)


cache = {}


def sized(s):
    if s not in cache:
        cache[s] = png(s)
    return cache[s]


def write(name, data):
    with open('templates/' + name, 'wb') as f:
        f.write(data)


write('iconreslow.png', sized(64))
write('iconresmid.png', sized(256))
write('iconreshigh.png', sized(512))
write('electronlinux.png', sized(1024))
write('electronmac.icns', icns([(b'ic04', sized(16)), (b'ic05', sized(32)), (b'ic07', sized(128)),
                                (b'ic08', sized(256)), (b'ic09', sized(512)), (b'ic11', sized(32)),
                                (b'ic12', sized(64))]))
write('electronwindows.ico', ico([16, 24, 32, 48, 64, 128, 256]))
