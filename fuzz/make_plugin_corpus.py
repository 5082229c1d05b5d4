#!/usr/bin/python3
"""Writes the seed corpora of the decoder plug-in fuzz targets
(fuzz/corpus/opus_plugin, m4a_plugin, flac_plugin): small files made by the
reference encoders, and damaged copies of them (cut short, lying sizes,
broken pictures). Needs sox, opusenc, ffmpeg, flac, metaflac and mutagen.
Run from anywhere; it replaces the three folders."""

import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.oggopus import OggOpus

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURE = os.path.join(HERE, "..", "tests", "metadata", "picture_fixtures", "front.jpg")


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tone(path, seconds, rate, channels):
    run("sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path,
        "synth", str(seconds), "sine", "440", "vol", "0.3")


def cut(data, length):
    return data[:max(0, min(len(data), length))]


def picture_block(data, declared=None, mime=b"image/jpeg"):
    """A FLAC picture block (as METADATA_BLOCK_PICTURE holds it)."""
    length = len(data) if declared is None else declared
    return (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", 0)
            + struct.pack(">IIIII", 1, 1, 24, 0, length) + data)


def boxes(data):
    """(offset, size, type) of the top-level MP4 boxes."""
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield at, size, kind
        if size < 8:
            return
        at += size


def find_box(data, kind):
    at = data.find(kind)
    return at - 4 if at >= 4 else -1


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def opus_corpus(work, folder):
    wav = os.path.join(work, "o.wav")
    tone(wav, 0.3, 48000, 1)
    base = os.path.join(work, "o.opus")
    run("opusenc", "--quiet", "--bitrate", "16", "--title", "T", "--artist", "A",
        "--picture", PICTURE, wav, base)
    stereo_wav = os.path.join(work, "s.wav")
    tone(stereo_wav, 0.2, 44100, 2)
    stereo = os.path.join(work, "s.opus")
    run("opusenc", "--quiet", "--bitrate", "24", stereo_wav, stereo)
    good = open(base, "rb").read()
    write(folder, "mono.opus", good)
    write(folder, "chained-mono-stereo.opus", good + open(stereo, "rb").read())
    write(folder, "cut-in-headers.opus", cut(good, 120))
    write(folder, "cut-half.opus", cut(good, len(good) // 2))
    middle = bytearray(good)
    for i in range(len(good) // 2, len(good) // 2 + 64):
        middle[i] ^= 0x5A
    write(folder, "damaged-middle.opus", bytes(middle))
    for name, block in (("lying-picture-length.opus", picture_block(b"\xff\xd8\xff", declared=0xFFFFFF00)),
                        ("picture-url.opus", picture_block(b"http://x/y.jpg", mime=b"-->")),
                        ("picture-not-base64.opus", None)):
        path = os.path.join(work, name)
        shutil.copy(stereo, path)
        tagged = OggOpus(path)
        tagged["METADATA_BLOCK_PICTURE"] = ["@@not base64@@" if block is None
                                            else base64.b64encode(block).decode()]
        tagged["R128_TRACK_GAIN"] = ["-99999999999"]
        tagged.save()
        write(folder, name, open(path, "rb").read())


def m4a_corpus(work, folder):
    wav = os.path.join(work, "m.wav")
    tone(wav, 0.3, 22050, 1)
    aac = os.path.join(work, "m.m4a")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-i", PICTURE, "-map", "0", "-map", "1",
        "-c:a", "aac", "-b:a", "24k", "-c:v", "copy", "-disposition:v", "attached_pic",
        "-metadata", "title=T", "-metadata", "track=1/2", aac)
    alac = os.path.join(work, "a.m4a")
    short = os.path.join(work, "short.wav")
    tone(short, 0.05, 8000, 1)
    run("ffmpeg", "-v", "error", "-y", "-i", short, "-c:a", "alac", "-movflags", "+faststart", alac)
    good = open(aac, "rb").read()
    write(folder, "aac.m4a", good)
    write(folder, "alac-faststart.m4a", open(alac, "rb").read())
    write(folder, "cut-half.m4a", cut(good, len(good) // 2))
    write(folder, "cut-before-moov.m4a", cut(good, find_box(good, b"moov") + 40))
    for kind, name in ((b"moov", "lying-moov-size.m4a"), (b"stsz", "lying-stsz-size.m4a"),
                       (b"covr", "lying-covr-size.m4a"), (b"mdat", "lying-mdat-size.m4a")):
        at = find_box(good, kind)
        if at >= 0:
            lying = bytearray(good)
            lying[at:at + 4] = struct.pack(">I", 0xFFFFFFF0)
            write(folder, name, bytes(lying))
    at = find_box(good, b"stsz")
    if at >= 0:  # a sample count far beyond the table
        lying = bytearray(good)
        lying[at + 16:at + 20] = struct.pack(">I", 0x7FFFFFFF)
        write(folder, "lying-sample-count.m4a", bytes(lying))
    tagged_path = os.path.join(work, "smpb.m4a")
    shutil.copy(aac, tagged_path)
    tagged = MP4(tagged_path)
    tagged["----:com.apple.iTunes:iTunSMPB"] = [MP4FreeForm(b" 00000000 FFFFFFFF FFFFFFFF FFFFFFFFFFFFFFFF")]
    tagged["covr"] = [MP4Cover(b"\xff\xd8 not a picture", imageformat=MP4Cover.FORMAT_JPEG)]
    tagged.save()
    write(folder, "absurd-itunsmpb.m4a", open(tagged_path, "rb").read())
    adts = os.path.join(work, "m.aac")
    run("ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "24k", "-f", "adts", adts)
    stream = open(adts, "rb").read()
    write(folder, "stream.aac", stream)
    damaged = bytearray(stream)
    for i in range(len(stream) // 3, len(stream) // 3 + 40):
        damaged[i] ^= 0xA5
    write(folder, "stream-damaged.aac", bytes(damaged))


def flac_corpus(work, folder):
    wav = os.path.join(work, "f.wav")
    tone(wav, 0.1, 8000, 1)
    flac = os.path.join(work, "f.flac")
    run("flac", "-s", "-f", "--tag=TITLE=T", wav, "-o", flac)
    run("metaflac", "--import-picture-from=3||||" + PICTURE, flac)
    good = open(flac, "rb").read()
    write(folder, "mono.flac", good)
    write(folder, "cut-half.flac", cut(good, len(good) // 2))
    write(folder, "cut-in-metadata.flac", cut(good, 60))


def main():
    with tempfile.TemporaryDirectory() as work:
        for name, make in (("opus_plugin", opus_corpus), ("m4a_plugin", m4a_corpus), ("flac_plugin", flac_corpus)):
            folder = os.path.join(HERE, "corpus", name)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            make(work, folder)
            print(name, len(os.listdir(folder)), "files", file=sys.stderr)


if __name__ == "__main__":
    main()
