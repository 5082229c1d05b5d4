#!/usr/bin/env bash
# The two Vorbis decoders alone: Tremor (the integer decoder the player uses)
# against libvorbis (the float decoder oggdec uses), each through its file
# interface in the same small program (bench/vorbis_lib_decode.c), on the
# files of bench/vorbis_decode.sh. It tells how much of tolvo-play's gap to
# oggdec is the decoder's and how the two compare on the phones' CPU.
#
# Prints
#   - on this machine: the median CPU of the rounds for oggdec, libvorbis and
#     Tremor (bench/decode_cpu.py, the PCM dropped);
#   - on arm64, when the cross compiler, qemu-aarch64 and the :arm64 builds of
#     both libraries are installed (scripts/test-arm64.sh installs the first
#     two and Tremor; libvorbisfile3:arm64 the other): the instructions each
#     decoder runs, counted under qemu-user by bench/qemu_insn_count.c. qemu's
#     run time says nothing of a real core's (its floating point is emulated
#     in software), the instruction count is the nearest measure it gives;
#   - the accuracy of each against oggdec on this machine: the signal-to-error
#     ratio, the largest difference and the share of samples that differ.
#   bench/vorbis_libraries.sh [ROUNDS]    (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
work=build/vorbis-libraries
mkdir -p "$work"

for tool in sox oggenc oggdec cc; do
  command -v "$tool" >/dev/null || { echo "vorbis_libraries.sh: $tool is not installed" >&2; exit 1; }
done
[[ -f /usr/include/vorbis/vorbisfile.h ]] || { echo "vorbis_libraries.sh: libvorbis-dev is not installed" >&2; exit 1; }

cc -O2 -DTREMOR bench/vorbis_lib_decode.c -o "$work/tremor" -lvorbisidec -logg
cc -O2 bench/vorbis_lib_decode.c -o "$work/libvorbis" -lvorbisfile -lvorbis -logg

arm=/usr/lib/aarch64-linux-gnu
arm64=false
if command -v aarch64-linux-gnu-gcc >/dev/null && command -v qemu-aarch64 >/dev/null \
  && [[ -f $arm/libvorbisidec.so && -f $arm/libvorbisfile.so.3 && -f $arm/libvorbis.so.0 ]]; then
  arm64=true
  # The headers are the host's: they are the same on both architectures.
  aarch64-linux-gnu-gcc -O2 -DTREMOR -isystem /usr/include bench/vorbis_lib_decode.c -o "$work/tremor-arm64" \
    -L"$arm" -lvorbisidec -l:libogg.so.0
  aarch64-linux-gnu-gcc -O2 -isystem /usr/include bench/vorbis_lib_decode.c -o "$work/libvorbis-arm64" \
    -L"$arm" -l:libvorbisfile.so.3 -l:libvorbis.so.0 -l:libogg.so.0
  cc -O2 -shared -fPIC bench/qemu_insn_count.c -o "$work/libqemu_insn_count.so"
else
  echo "vorbis_libraries.sh: no arm64 cross compiler, qemu-aarch64 or arm64 libvorbis: arm64 left out" >&2
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
echo "making test files in $folder ..." >&2
sox -R -n -r 44100 -c 2 -b 16 "$folder/source.wav" synth 300 pinknoise sine 220-3520 sine 330 gain -10
for quality in 3 5 8; do
  oggenc -Q -q "$quality" -o "$folder/q$quality.ogg" "$folder/source.wav"
done
rm "$folder/source.wav"

PYTHONPATH=bench /usr/bin/python3 - "$folder" "$rounds" "$work" "$arm64" <<'PY'
import os, subprocess, sys
import numpy as np
from decode_cpu import measure

folder, rounds, work, arm64 = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "true"
names = ["q3.ogg", "q5.ogg", "q8.ogg"]
tremor, libvorbis = os.path.join(work, "tremor"), os.path.join(work, "libvorbis")

print(f"On this machine, CPU, {rounds} rounds")
cases = [(name, [("oggdec", ["oggdec", "-Q", "-o", "/dev/null", os.path.join(folder, name)]),
                 ("libvorbis", [libvorbis, os.path.join(folder, name)]),
                 ("Tremor", [tremor, os.path.join(folder, name)])]) for name in names]
measure(cases, rounds)

def instructions(program, ogg):
    counted = os.path.join(folder, "count")
    subprocess.run(["qemu-aarch64", "-plugin", os.path.join(work, "libqemu_insn_count.so"), program, ogg],
                   check=True, env=dict(os.environ, INSN_COUNT_FILE=counted))
    with open(counted) as f:
        return int(f.read())

if arm64:
    print("\nOn arm64 under qemu-user, instructions (millions)")
    print(f"{'file':<14} {'libvorbis':>10} {'Tremor':>10} {'Tremor ÷ libvorbis':>19}")
    for name in names:
        ogg = os.path.join(folder, name)
        ours = instructions(os.path.join(work, "tremor-arm64"), ogg)
        theirs = instructions(os.path.join(work, "libvorbis-arm64"), ogg)
        print(f"{name:<14} {theirs / 1e6:10.0f} {ours / 1e6:10.0f} {ours / theirs:19.3f}")

def decoded(argv):
    path = os.path.join(folder, "out.raw")
    subprocess.run(argv + [path], check=True)
    return np.fromfile(path, dtype="<i2").astype(np.float64)

print("\nAgainst oggdec on this machine, q5.ogg")
ogg = os.path.join(folder, "q5.ogg")
reference = decoded(["oggdec", "-Q", "-R", ogg, "-o"])
runs = [("libvorbis", [libvorbis, ogg]), ("Tremor", [tremor, ogg])]
if arm64:
    runs += [("libvorbis on arm64", ["qemu-aarch64", os.path.join(work, "libvorbis-arm64"), ogg]),
             ("Tremor on arm64", ["qemu-aarch64", os.path.join(work, "tremor-arm64"), ogg])]
for label, argv in runs:
    pcm = decoded(argv)
    n = min(len(pcm), len(reference))
    error = pcm[:n] - reference[:n]
    noise = float((error ** 2).sum())
    snr = "identical" if noise == 0 else f"{10 * np.log10(float((reference[:n] ** 2).sum()) / noise):6.1f} dB"
    length = "" if len(pcm) == len(reference) else f"  (length {len(pcm)} against {len(reference)})"
    print(f"{label:<20} {snr:>9}  largest {int(np.abs(error).max()):3d}"
          f"  differing {100 * (error != 0).mean():5.2f} %{length}")
PY
