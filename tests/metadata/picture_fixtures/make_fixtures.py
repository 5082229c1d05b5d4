#!/usr/bin/python3
"""Makes the embedded-picture fixtures of embedded_picture_test.cpp and of
the cover tests in tests/ui/skin_test.cpp: small music files whose pictures
other programs wrote (eyeD3, mutagen, metaflac), some then damaged on
purpose, and the picture files they hold.

Each NAME.mp3 / NAME.ogg / NAME.flac comes with NAME.expected: the name of
the picture file its cover must look like, or "none" when the music icon
must stay.

Run from anywhere: /usr/bin/python3 make_fixtures.py [OUTPUT_DIR]
Needs sox, lame, vorbis-tools, flac, libjpeg-turbo-progs, eyeD3 and
python3-mutagen.
"""
import base64
import os
import struct
import subprocess
import sys
import zlib

from mutagen.flac import Picture
from mutagen.id3 import ID3, APIC, TIT2
from mutagen.oggvorbis import OggVorbis

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE


def out(name):
    return os.path.join(OUT, name)


def write_jpeg(name, width, height):
    """A colour gradient, through cjpeg."""
    ppm = out(name + ".ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        for y in range(height):
            f.write(bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 128)))
    with open(out(name), "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90", ppm], stdout=f, check=True)
    os.remove(ppm)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, rows=None):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    if rows is None:
        rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (200, x * 255 // width, y * 255 // height))
                        for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows))
            + png_chunk(b"IEND", b""))


def write_png(name, width, height):
    with open(out(name), "wb") as f:
        f.write(png_bytes(width, height))


def read(name):
    with open(out(name), "rb") as f:
        return f.read()


def wav(path):
    subprocess.run(["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", path, "synth", "0.1", "sine", "440"], check=True)


def mp3(name):
    path = out(name + ".mp3")
    wav(path + ".wav")
    subprocess.run(["lame", "--silent", "-b", "8", "-m", "m", path + ".wav", path], check=True)
    os.remove(path + ".wav")
    return path


def ogg(name):
    path = out(name + ".ogg")
    wav(path + ".wav")
    subprocess.run(["oggenc", "--quiet", "-q", "0", "-o", path, path + ".wav"], check=True)
    os.remove(path + ".wav")
    return path


def flac(name):
    path = out(name + ".flac")
    wav(path + ".wav")
    subprocess.run(["flac", "--silent", "--force", "-o", path, path + ".wav"], check=True)
    os.remove(path + ".wav")
    return path


def expect(name, picture):
    with open(out(name + ".expected"), "w") as f:
        f.write(picture + "\n")


def eyed3(path, *images):
    args = ["eyeD3", "--quiet", "--no-color"]
    for image in images:
        args += ["--add-image", image]
    subprocess.run(args + [path], check=True, stdout=subprocess.DEVNULL)


def mutagen_id3(path, version, pictures):
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Embedded"))
    for kind, mime, description, data, encoding in pictures:
        tags.add(APIC(encoding=encoding, mime=mime, type=kind, desc=description, data=data))
    tags.save(path, v2_version=version)


def flac_picture(kind, mime, data, description=""):
    picture = Picture()
    picture.type = kind
    picture.mime = mime
    picture.desc = description
    picture.data = data
    return base64.b64encode(picture.write()).decode("ascii")


def patch(path, old, new):
    data = read(path)
    assert data.count(old) == 1, path
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


def main():
    os.makedirs(OUT, exist_ok=True)
    write_jpeg("front.jpg", 64, 48)
    write_jpeg("back.jpg", 30, 60)
    write_png("other.png", 40, 40)
    with open(out("huge.png"), "wb") as f:  # a header claiming 20000 x 20000
        f.write(png_bytes(20000, 20000, rows=b"\0" * 100))

    # eyeD3 (ID3v2.4): another picture first, then the front cover.
    eyed3(mp3("eyed3_front_second"), out("other.png") + ":OTHER:first", out("front.jpg") + ":FRONT_COVER:second")
    expect("eyed3_front_second", "front.jpg")
    # eyeD3 with only a back cover: any picture will do.
    eyed3(mp3("eyed3_back_only"), out("back.jpg") + ":BACK_COVER")
    expect("eyed3_back_only", "back.jpg")

    # mutagen, ID3v2.3: UTF-16 descriptions before the data; a PNG cover.
    mutagen_id3(mp3("mutagen_v23_utf16"), 3, [(3, "image/png", "Vorderseite \u00e4", read("other.png"), 1)])
    expect("mutagen_v23_utf16", "other.png")
    # mutagen, ID3v2.4 UTF-8, two front covers: the first one counts.
    mutagen_id3(mp3("mutagen_v24_two_fronts"), 4, [(3, "image/jpeg", "a", read("back.jpg"), 3),
                                                  (3, "image/jpeg", "b", read("front.jpg"), 3)])
    expect("mutagen_v24_two_fronts", "back.jpg")

    # mutagen, Ogg Vorbis: METADATA_BLOCK_PICTURE, a back cover then the front.
    path = ogg("mutagen_vorbis")
    tags = OggVorbis(path)
    tags["title"] = "Embedded"
    tags["metadata_block_picture"] = [flac_picture(4, "image/jpeg", read("back.jpg")),
                                      flac_picture(3, "image/jpeg", read("front.jpg"))]
    tags.save()
    expect("mutagen_vorbis", "front.jpg")

    # metaflac: a native FLAC PICTURE block, whose layout the Ogg comment shares.
    path = flac("metaflac_front")
    subprocess.run(["metaflac", "--import-picture-from=3|image/jpeg|cover||" + out("front.jpg"), path], check=True)
    expect("metaflac_front", "front.jpg")

    # Damaged on purpose: the music icon must stay.
    # An APIC frame whose size runs past the end of the tag.
    path = mp3("lying_frame_size")
    mutagen_id3(path, 3, [(3, "image/jpeg", "", read("front.jpg"), 0)])
    size = len(read("front.jpg")) + len(b"\0image/jpeg\0\x03\0")
    patch(path, b"APIC" + struct.pack(">I", size), b"APIC" + struct.pack(">I", size + 100000))
    expect("lying_frame_size", "none")
    # A picture whose header claims 20000 x 20000 pixels.
    eyed3(mp3("huge_picture"), out("huge.png") + ":FRONT_COVER")
    expect("huge_picture", "none")
    # A JPEG cut in half.
    with open(out("broken.jpg"), "wb") as f:
        f.write(read("front.jpg")[: len(read("front.jpg")) // 2])
    eyed3(mp3("broken_picture"), out("broken.jpg") + ":FRONT_COVER")
    os.remove(out("broken.jpg"))
    expect("broken_picture", "none")
    # A FLAC picture block in an Ogg comment that claims more data than it holds.
    path = ogg("lying_block_picture")
    block = base64.b64decode(flac_picture(3, "image/jpeg", read("front.jpg")))
    length_at = len(block) - len(read("front.jpg")) - 4
    block = block[:length_at] + struct.pack(">I", len(read("front.jpg")) + 1) + block[length_at + 4:]
    tags = OggVorbis(path)
    tags["metadata_block_picture"] = [base64.b64encode(block).decode("ascii")]
    tags.save()
    expect("lying_block_picture", "none")
    os.remove(out("huge.png"))


main()
