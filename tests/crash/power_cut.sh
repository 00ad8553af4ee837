#!/usr/bin/env bash
# The power-cut test: what the disk holds of tirvokal.out when the power goes
# right after a run that reported success. For each file system (ext4 with
# noauto_da_alloc, which has no rename-over heuristic of its own, xfs and
# btrfs; all at once, each on a loop device of its own), the program runs in
# two directories of a fresh file system: over an old tirvokal.out with an
# output of 12 MB (the writer thread, space set aside, the write-back behind
# the writer) and with one of 600 KB (written in one go). The journal is then
# made to commit what the run changed (the fsync of an unrelated file forces
# ext4's and xfs's; btrfs, mounted with commit=1, commits every second), but
# nothing forces the output's data out: the machine's data write-back
# waits for vm.dirty_expire_centisecs. The loop device's backing file is
# copied (what reached the disk, as after a power cut), the copy mounted (its
# journal replayed) and each tirvokal.out judged: the old file or the new one,
# byte for byte, passes; anything else is lost.
#
#   tests/crash/power_cut.sh PROGRAM [FS...]     FS: ext4 xfs btrfs (default all)
#
# Exit status 0 when every output is old or new, 1 when one was lost, 77
# (skipped, with the reason) when the test cannot be made here: not root, no
# loop devices, no mkfs for a file system, or a data write-back that comes
# too soon for the cut to tell anything. Nothing of the machine's settings
# is changed.
set -uo pipefail
export LC_ALL=C

skip() {
  echo "power cut: skipped: $*"
  exit 77
}

[ $# -ge 1 ] || { sed -n 2,24p "$0"; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
[ -x "$program" ] || { echo "power cut: no program $program"; exit 2; }
systems=("$@")
[ ${#systems[@]} -gt 0 ] || systems=(ext4 xfs btrfs)

# The journal commits within a few seconds of the run; the cut is taken
# before the machine writes dirty data back on its own, or it would tell
# nothing. The window is the run, the commit wait and the copy.
commit_wait=2
expire=$(cat /proc/sys/vm/dirty_expire_centisecs 2>/dev/null || echo 0)
[ "$(id -u)" -eq 0 ] || skip "needs root, for loop devices and mounts"
[ "$expire" -ge 1500 ] ||
  skip "vm.dirty_expire_centisecs is $expire: data is written back within 15 s, too soon for the cut"
command -v losetup >/dev/null && losetup -f >/dev/null 2>&1 || skip "no free loop device"
for fs in "${systems[@]}"; do
  case $fs in ext4 | xfs | btrfs) ;; *) echo "power cut: unknown file system $fs"; exit 2 ;; esac
  command -v "mkfs.$fs" >/dev/null || skip "mkfs.$fs is missing (its package: e2fsprogs, xfsprogs, btrfs-progs)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tirvokal-power-cut.XXXXXX") || exit 2
cleanup() {
  local m
  for m in "$scratch"/*/live "$scratch"/*/cut; do
    mountpoint -q "$m" 2>/dev/null && umount "$m"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The input of each case, made once: text lines with the job's `search`.
awk 'BEGIN { for (i = 0; i < 420000; i++) printf "line %d: struct ( x = value, key struct\n", i }' \
  >"$scratch/large.txt"
head -c 600000 "$scratch/large.txt" >"$scratch/small.txt"
cases=(large small)
printf 'old contents\n' >"$scratch/old"

# One file system, from its making to the judgement of its outputs; prints
# one line per case and fails when one was lost.
cut_one() {
  local fs=$1 w=$scratch/$1 options
  mkdir -p "$w/live" "$w/cut"
  truncate -s 320M "$w/image"
  case $fs in
    ext4) mkfs.ext4 -q -F "$w/image" && options=noauto_da_alloc ;;
    xfs) mkfs.xfs -q -f "$w/image" && options= ;;
    btrfs) mkfs.btrfs -q -f "$w/image" >/dev/null && options=commit=1 ;;
  esac || { echo "$fs: mkfs.$fs failed"; return 2; }
  mount -o "loop${options:+,$options}" "$w/image" "$w/live" || { echo "$fs: cannot mount a loop device"; return 2; }
  local c
  for c in "${cases[@]}"; do
    mkdir "$w/live/$c"
    cp "$scratch/$c.txt" "$w/live/$c/in.txt"
    cp "$scratch/old" "$w/live/$c/tirvokal.out"
  done
  # Everything so far on the disk: what follows is the run's alone.
  sync -f "$w/live" || return 2
  for c in "${cases[@]}"; do
    (cd "$w/live/$c" && "$program" in.txt struct '(' STRUCT struct >/dev/null) ||
      { echo "$fs: the run failed before the cut"; return 2; }
    cp "$w/live/$c/tirvokal.out" "$w/$c.want"
  done
  dd if=/dev/zero of="$w/live/commit" bs=4096 count=1 conv=fsync status=none || return 2
  sleep "$commit_wait"
  cp --sparse=always "$w/image" "$w/cut.image" && umount "$w/live" || return 2
  mount -o loop "$w/cut.image" "$w/cut" || { echo "$fs: the cut image does not mount"; return 1; }
  local lost=0 f state size zeros
  for c in "${cases[@]}"; do
    f=$w/cut/$c/tirvokal.out
    if cmp -s "$f" "$scratch/old"; then
      state=old
    elif cmp -s "$f" "$w/$c.want"; then
      state=new
    else
      state=lost
      lost=1
    fi
    size=$(stat -c %s "$f" 2>/dev/null || echo absent)
    zeros=$(tr -cd '\0' <"$f" 2>/dev/null | wc -c)
    echo "$fs${options:+,$options}, $c output: tirvokal.out after the cut: $state ($size bytes, $zeros of them zero)"
  done
  umount "$w/cut"
  return "$lost"
}

start=$(date +%s)
pids=()
for fs in "${systems[@]}"; do
  cut_one "$fs" >"$scratch/$fs.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!systems[@]}"; do
  wait "${pids[$i]}"
  result=$?
  cat "$scratch/${systems[$i]}.log"
  if [ "$result" -eq 2 ]; then
    status=2
  elif [ "$result" -ne 0 ] && [ "$status" -eq 0 ]; then
    status=1
  fi
done
echo "power cut: ${systems[*]} in $(($(date +%s) - start)) s"
exit "$status"
