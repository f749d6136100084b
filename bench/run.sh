#!/usr/bin/env bash
# Benchmarks the listing against find and tree, in the real window under
# Xvfb, the saving of its text and, on the 1M listing, the text area's
# copy, cut, paste and delete beside the toolkit's own; prints medians and
# the targets. Two
# flat folders (200,000 and 2,000,000 files in the chosen folder itself)
# show that no single folder stops the window. A 1M tree with a .gitignore
# in every folder times git's ignore rules against fdfind, which applies
# them by default.
#
#   bench/run.sh [FOLDER]     (FOLDER holds the test trees; /tmp/verlamo-bench)
#
# Environment: ROUNDS (default 5), VERLAMO_BUILD_DIR (default ./build),
# BENCH_PART=print for the print form and a window run against the peers
# only (warm and, as root, cold after the page cache is dropped: the
# readers' count set from 1 to 64 beside the adaptive count, the
# names-only walk with 4 to 64 threads, the readers the adaptive walk
# reached, --print's peak resident), BENCH_PART=copy for --from-file of the 1M
# listing's text and the window's copy of that listing as tree lines alone,
# ONLY=gitignore for the ignore rules' rows alone, ONLY=deep for the deep
# tree's rows alone (BASELINE=BINARY beside).
# Not part of the test suite. Runs in about 20 minutes once the trees are made.
set -euo pipefail
# Rows that set no count time the adaptive one, whatever the caller's shell has.
unset VERLAMO_READERS
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERLAMO_BUILD_DIR:-$root/build}
data=${1:-/tmp/verlamo-bench}
rounds=${ROUNDS:-5}
only=${ONLY:-}

"$root/scripts/setup.sh" --bench
part=${BENCH_PART:-all}
for tool in find tree bfs fdfind git Xvfb /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target make_tree bench_walk bench_window bench_gitignore names_walk verlamo >/dev/null
bin=$build/bench

mkdir -p "$data"
work=$(mktemp -d /tmp/verlamo-bench-run.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# An empty folder: what a run costs before and after its first entry (the
# program's start, its readers', its end), the same for every tree.
empty=$work/empty
mkdir "$empty"

# The deep rows (ONLY=deep): a chain of folders 950 and 1,900 levels deep,
# twenty empty folders beside the next at every level (make_tree's
# "deep"), listed by --print with one reader, with eight and with the
# count unset (adaptive), in turn each round; BASELINE=BINARY times another
# build's program in the same rounds (an A/B on a machine that others
# load). Targets: eight readers at most 1.3 times as slow as one at 1,900
# levels, the double depth at most twice the time, and at 1,900 levels the
# adaptive run at most 1.3 times the one-reader run.
if [ "$only" = deep ]; then
  for depth in 950 1900; do
    tree_dir=$data/deep$depth stamp=$data/deep$depth.done want="v1 deep $depth"
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
      echo "bench: making $tree_dir ($depth levels)" >&2
      rm -rf "$tree_dir" "$stamp"
      "$bin/make_tree" "$tree_dir" "$depth" deep >/dev/null
      echo "$want" >"$stamp"
    fi
  done
  programs=("this $build/app/verlamo")
  [ -n "${BASELINE:-}" ] && programs+=("baseline $BASELINE")
  : >"$work/deep"
  for ((round = 0; round < rounds; ++round)); do
    for program in "${programs[@]}"; do
      read -r who binary <<<"$program"
      for depth in 950 1900; do
        for readers in 1 8 adaptive; do
          # No env process before either: it would cost the pinned rows alone.
          a=$EPOCHREALTIME
          if [ "$readers" = adaptive ]; then
            "$binary" --print "$data/deep$depth" >"$work/out"
          else
            VERLAMO_READERS=$readers "$binary" --print "$data/deep$depth" >"$work/out"
          fi
          b=$EPOCHREALTIME
          echo "$who $depth $readers $a $b" | awk '{ printf "%s %s %s %.4f\n", $1, $2, $3, $5 - $4 }' >>"$work/deep"
        done
      done
    done
  done
  echo "deep tree, --print, median of $rounds rounds (load $(cut -d' ' -f1-3 /proc/loadavg))"
  # Each group's times in order, then its median.
  sort -k1,1 -k2,2n -k3,3n -k4,4n "$work/deep" | awk '
    { k = $1 " " $2 " " $3; t[k, ++n[k]] = $4 }
    END {
      for (k in n) { m = n[k]; med[k] = m % 2 ? t[k, (m + 1) / 2] : (t[k, m / 2] + t[k, m / 2 + 1]) / 2 }
      split("this baseline", whos, " ")
      for (w = 1; w <= 2; ++w) {
        who = whos[w]
        if (!((who " 1900 1") in med)) continue
        for (d = 950; d <= 1900; d *= 2)
          printf "%s: %d levels: 1 reader %.2f s, 8 readers %.2f s, adaptive %.2f s, 8 against 1 %.2fx, adaptive against 1 %.2fx\n", who, d, med[who " " d " 1"], med[who " " d " 8"], med[who " " d " adaptive"], med[who " " d " 8"] / med[who " " d " 1"], med[who " " d " adaptive"] / med[who " " d " 1"]
        printf "%s: 950 to 1900 levels: 1 reader %.2fx, 8 readers %.2fx, adaptive %.2fx\n", who, med[who " 1900 1"] / med[who " 950 1"], med[who " 1900 8"] / med[who " 950 8"], med[who " 1900 adaptive"] / med[who " 950 adaptive"]
        printf "%s: targets, 8 readers: at most 1.3 times one reader at 1900 levels: %s; the double depth at most twice the time: %s\n", who, med[who " 1900 8"] / med[who " 1900 1"] <= 1.3 ? "met" : "MISSED", med[who " 1900 8"] / med[who " 950 8"] <= 2 ? "met" : "MISSED"
        # Readers must not make a deep tree slower than the walk alone: the
        # adaptive run at most 1.3 times the one-reader run (faster passes).
        a = med[who " 1900 adaptive"] / med[who " 1900 1"]
        printf "%s: target, adaptive: at 1900 levels at most 1.3 times one reader (%.2fx): %s\n", who, a, a <= 1.3 ? "met" : "MISSED"
      }
    }'
  exit 0
fi

# The trees: made once, kept beside a stamp that says they are complete.
# Each is a name, its entries and, for a flat folder, make_tree's "flat".
trees=("t100k 100000" "t1m 1000000" "f200k 200000 flat" "f2m 2000000 flat" "g1m 1000000 gitignore")
[ "$only" = gitignore ] && trees=("g1m 1000000 gitignore")
for tree in "${trees[@]}"; do
  read -r name count kind <<<"$tree"
  [ "$part" = print ] && [ "$name" != t1m ] && [ "$name" != t100k ] && continue
  [ "$part" = copy ] && [ "$name" != t1m ] && continue
  tree_dir=$data/$name stamp=$data/$name.done want="v1 ${kind:+$kind }$count"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    what=entries
    [ "$kind" = flat ] && what="files in one folder"
    [ "$kind" = gitignore ] && what="entries, a .gitignore in every folder"
    echo "bench: making $tree_dir ($count $what)" >&2
    rm -rf "$tree_dir" "$stamp"
    "$bin/make_tree" "$tree_dir" "$count" $kind >/dev/null
    # Its rules apply inside a work tree only.
    [ "$kind" = gitignore ] && git init -q "$tree_dir"
    echo "$want" >"$stamp"
  fi
done

# The window's X server, as the GUI tests start theirs.
fifo=$work/displayfd
mkfifo "$fifo"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 -dpi 96 3>"$fifo" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r display <"$fifo"
export DISPLAY=:$display NO_AT_BRIDGE=1 LANG=C.UTF-8 LC_ALL=C.UTF-8
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset SESSION_MANAGER

results=$work/results  # lines of: name size value
# Clock reads are bash's own (seconds.microseconds): a date process
# forked for each would add its own few milliseconds to every row.
elapsed() { echo "$1 $2" | awk '{printf "%.4f", $2 - $1}'; }
record() { echo "$1 $2 $3" >>"$results"; }
# The awk functions every summary uses: medians(), from the counts n[k]
# and the values v[k, i] of each key k, fills med[k], lo[k] and hi[k].
medians_awk='
function sortv(a, n,   i, j, x) {
  for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
}
function medians(   k, c, i, s) {
  for (k in n) {
    c = n[k]; for (i = 1; i <= c; i++) s[i] = v[k, i]
    sortv(s, c)
    med[k] = (c % 2) ? s[(c + 1) / 2] : (s[c / 2] + s[c / 2 + 1]) / 2
    lo[k] = s[1]; hi[k] = s[c]
  }
}
'

# Warm the cache: every tree read once by each reader. Again after the
# cold runs, which drop it: else the warm rows that follow them would
# read the trees, and the programs, from the disk.
warm_cache() {
  local f t
  if [ "$part" = copy ]; then
    "$build/app/verlamo" --print "$data/t1m" >"$work/out"
    return
  fi
  if [ "$part" != print ] && [ "$only" != gitignore ]; then
    for f in 200k 2m; do
      find -L "$data/f$f" -printf '%f\n' >"$work/out"
      "$bin/bench_walk" all "$data/f$f" "$work/out" >/dev/null
    done
    for t in 100k 1m; do
      find -L "$data/t$t" -printf '%f\n' >"$work/out"
      "$bin/bench_walk" all "$data/t$t" "$work/out" >/dev/null
      "$build/app/verlamo" --print "$data/t$t" >"$work/out"
    done
  fi
  if [ "$part" = print ]; then
    find -L "$data/t1m" -printf '%f\n' >"$work/out"
    "$build/app/verlamo" --print "$data/t1m" >"$work/out"
    fdfind -u -L -j8 . "$data/t1m" >"$work/out"
    bfs -L "$data/t1m" >"$work/out"
  fi
}
warm_cache

# Ten patterns of the kinds people exclude, some matching names of the
# tree, three of them beyond the plain star.
excludes=(--exclude '*.log' --exclude '*.tmp' --exclude '*~' --exclude node_modules --exclude .git
  --exclude build/ --exclude '*.[oa]' --exclude '__pycache__' --exclude 'IMG*.jpg' --exclude 'backup?*')

# Outputs are emptied before the clock starts: truncating the megabytes an
# earlier row left there costs a row 15 to 20 ms of its own.
empty_outputs() { : >"$work/out"; : >"$work/walk.out"; }
# bench_walk prints its lines and the walk's own seconds, timed inside.
record_inside() { record "$1_inside" "$2" "$(cut -d' ' -f2 "$work/out")"; }
run_external() {  # name size command...
  local name=$1 t=$2
  shift 2
  local a b
  empty_outputs
  a=$EPOCHREALTIME
  "$@" >"$work/out"
  b=$EPOCHREALTIME
  record "$name" "$t" "$(elapsed "$a" "$b")"
}

run_window() {  # mode size
  local mode=$1 t=$2 out=$work/window.txt
  # Files and folders also time a later run on the full text area.
  local later= clipboard=
  [ "$mode" = all ] && later=1
  [ "$mode" = all ] && [ "$t" = 1m ] && clipboard=1
  if ! BENCH_LATER_RUN=$later BENCH_CLIPBOARD=$clipboard "$bin/bench_window" "$mode" "$data/t$t" "$work" 3 >"$out" 2>"$work/window.err"; then
    echo "bench: the window run ($mode, $t) failed:" >&2
    cat "$out" "$work/window.err" >&2
    exit 1
  fi
  while IFS='=' read -r key value; do
    record "window_${mode}_$key" "$t" "$value"
  done <"$out"
}

# A flat folder in the window: timed to the last line shown (the view's
# background layout of the lines after it is the 1M tree's business), one
# save.
run_flat_window() {  # mode size
  local mode=$1 f=$2 out=$work/window.txt
  if ! BENCH_STOP_WHEN_SHOWN=1 "$bin/bench_window" "$mode" "$data/f$f" "$work" 1 >"$out" 2>"$work/window.err"; then
    echo "bench: the window run ($mode, flat $f) failed:" >&2
    cat "$out" "$work/window.err" >&2
    exit 1
  fi
  while IFS='=' read -r key value; do
    record "window_flat_${mode}_$key" "$f" "$value"
  done <"$out"
}

# The print form beside the peers that follow links, every command once a
# round in turn; cold runs drop the page cache first (root only).
cold=0
if [ "$(id -u)" = 0 ] && sync && echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then cold=1; fi
peers=$work/peers  # lines of: name cache value
run_peer() {  # name cache command...
  local name=$1 cache=$2 a b
  shift 2
  empty_outputs
  if [ "$cache" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
  a=$EPOCHREALTIME
  "$@" >"$work/out"
  b=$EPOCHREALTIME
  echo "$name $cache $(elapsed "$a" "$b")" >>"$peers"
}
peer_round() {  # cache
  local c=$1 tree_dir=$data/t1m n
  run_peer find "$c" find -L "$tree_dir" -printf '%f\n'
  run_peer bfs "$c" bfs -L "$tree_dir"
  run_peer fd2 "$c" fdfind -u -L -j2 . "$tree_dir"
  run_peer fd8 "$c" fdfind -u -L -j8 . "$tree_dir"
  # The readers' curve: the count set, then unset (the adaptive default).
  for n in 1 2 4 8 16 32 64; do
    run_peer "readers$n" "$c" env VERLAMO_READERS=$n "$build/app/verlamo" --print "$tree_dir"
  done
  run_peer print "$c" "$build/app/verlamo" --print "$tree_dir"
  # Its peak resident, once a round (the main part's row of it is warm).
  if [ "$c" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
  /usr/bin/time -f %M -o "$work/print.rss" "$build/app/verlamo" --print "$tree_dir" >"$work/out"
  echo "print_maxrss_kb $c $(cat "$work/print.rss")" >>"$peers"
  # The machine's mark: threads that only read names, in no order (see
  # names_walk), with as many threads as the adaptive count reaches and
  # with more and fewer.
  for n in 4 8 16 32 64; do
    run_peer "names$n" "$c" "$bin/names_walk" "$n" "$tree_dir"
  done
  # The smaller tree, for the cost per entry warm and cold. Warm, it is
  # read once first, as the main rows read each tree with find: pages
  # unread for a while here are reclaimed, and the 1M runs took a while.
  # These short rows vary the most from run to run: each goes three times.
  # An empty folder takes what every run takes at its start and end; cold,
  # the program and its libraries come from the disk too.
  [ "$c" = warm ] && "$build/app/verlamo" --print "$data/t100k" >"$work/out"
  for n in 1 2 3; do
    run_peer print100k "$c" "$build/app/verlamo" --print "$data/t100k"
    run_peer print_empty "$c" "$build/app/verlamo" --print "$empty"
  done
  # The walk alone, timed inside its process as well (see bench_walk),
  # and the readers its adaptive count reached.
  run_peer walk1m "$c" "$bin/bench_walk" all "$tree_dir" "$work/walk.out"
  echo "walk1m_inside $c $(cut -d' ' -f2 "$work/out")" >>"$peers"
  echo "walk1m_readers $c $(cut -d' ' -f3 "$work/out")" >>"$peers"
  for n in 1 2 3; do
    run_peer walk100k "$c" "$bin/bench_walk" all "$data/t100k" "$work/walk.out"
    echo "walk100k_inside $c $(cut -d' ' -f2 "$work/out")" >>"$peers"
    echo "walk100k_readers $c $(cut -d' ' -f3 "$work/out")" >>"$peers"
  done
  # A whole window run, timed from its start to the last line shown.
  if [ "$c" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
  n=$(BENCH_STOP_WHEN_SHOWN=1 "$bin/bench_window" all "$tree_dir" "$work" 0 2>>"$work/window.err" | sed -n 's/^shown_s=//p')
  echo "window $c ${n:--1}" >>"$peers"
}
summarize_peers() {
  awk -v cold="$cold" "$medians_awk"'
{ k = $1 SUBSEP $2; n[k]++; v[k, n[k]] = $3 }
END {
  medians()
  printf "\nprint form and peers, 1M tree, seconds (median of %d)   warm    cold\n", n["find", "warm"]
  split("find|bfs|fd2|fd8|print|readers1|readers2|readers4|readers8|readers16|readers32|readers64|window|names4|names8|names16|names32|names64", r, "|")
  label["find"] = "find -L TREE -printf %f\\n"; label["bfs"] = "bfs -L TREE"
  label["fd2"] = "fdfind -u -L -j2 . TREE"; label["fd8"] = "fdfind -u -L -j8 . TREE"
  label["print"] = "verlamo --print TREE (adaptive, the default)"
  for (i = 0; i <= 6; i++) label["readers" (2 ^ i)] = "  VERLAMO_READERS=" (2 ^ i)
  label["window"] = "window run, files+folders, last line shown"
  for (i = 2; i <= 6; i++) label["names" (2 ^ i)] = "names only, " (2 ^ i) " threads (the limit)"
  for (i = 1; i in r; i++) printf "%-44s %8.3f %7s\n", label[r[i]], med[r[i], "warm"], cold ? sprintf("%7.3f", med[r[i], "cold"]) : "-"
  rss_w = hi["print_maxrss_kb", "warm"] * 1024 / 1e6; rss_c = hi["print_maxrss_kb", "cold"] * 1024 / 1e6
  printf "%-44s %8.1f %7s\n", "--print TREE peak resident, MB (worst run)", rss_w, cold ? sprintf("%7.1f", rss_c) : "-"
  printf "readers the adaptive walk reached: warm %s, cold %s (bench_walk, the most in a walk, median and range; 100k tree: warm %s, cold %s)\n", count("walk1m_readers", "warm"), cold ? count("walk1m_readers", "cold") : "-", count("walk100k_readers", "warm"), cold ? count("walk100k_readers", "cold") : "-"
  for (j = 1; j <= 1 + cold; j++) { c = j == 1 ? "warm" : "cold"
    best[c] = fastest("bfs fd2 fd8", c)
    printf "%s: verlamo --print %s x find, %s x the fastest of bfs and fdfind; window run %s x find\n", c, x(med["print", c], med["find", c]), x(med["print", c], best[c]), x(med["window", c], med["find", c])
    same[c] = nearest(got("walk1m_readers", c)); limit[c] = fastest("names16 names32 names64", c)
    printf "%s: verlamo --print %s x the names-only walk with the count the adaptive walk reached (%s threads), %s x its best of 16 to 64\n", c, x(med["print", c], med["names" same[c], c]), same[c] ? same[c] : "-", x(med["print", c], limit[c]) }
  # Per entry of the sizes of the trees, 100k and 1M: the same cost per entry
  # on both says the walk grows with the tree and no faster. The difference
  # is reckoned as in the main part: 1M against 100k.
  # Then again less what a run of an empty folder takes, the same for both.
  for (j = 1; j <= 1 + cold; j++) { c = j == 1 ? "warm" : "cold"
    a = med["print100k", c] * 1e1; b = med["print", c]
    printf "%s: verlamo --print per entry %.3f us (100k), %.3f us (1M), differ by %.1f %%", c, a, b, apart(a, b)
    s = med["print_empty", c]; a = (med["print100k", c] - s) * 1e1; b = med["print", c] - s
    printf "; less the %.1f ms an empty folder takes, %.3f us and %.3f us, differ by %.1f %%\n", s * 1e3, a, b, apart(a, b) }
  for (j = 1; j <= 1 + cold; j++) { c = j == 1 ? "warm" : "cold"
    a = med["walk100k", c] * 1e1; b = med["walk1m", c]
    printf "%s: the walk alone per entry %.3f us (100k), %.3f us (1M), differ by %.1f %%", c, a, b, apart(a, b)
    a = med["walk100k_inside", c] * 1e1; b = med["walk1m_inside", c]
    printf "; timed inside its process, %.3f us and %.3f us, differ by %.1f %%\n", a, b, apart(a, b) }
  printf "targets (1M tree)\n"
  reached = got("walk1m_readers", "warm")
  what = sprintf("warm: --print <= 1.5 x names only, %s threads (%sadaptive walk reached %s)", same["warm"] ? same["warm"] : "-", same["warm"] == reached ? "" : "nearest; ", reached > 0 ? sprintf("%g", reached) : "-")
  t(what, q(med["print", "warm"], med["names" same["warm"], "warm"]), 1.5, "x")
  if (cold) t("cold: --print <= 1.3 x the best names-only walk of 16, 32, 64 threads", q(med["print", "cold"], limit["cold"]), 1.3, "x")
  t("warm: --print <= 0.2 x find -L", q(med["print", "warm"], med["find", "warm"]), 0.2, "x")
  if (cold) t("cold: --print <= 0.4 x the fastest of bfs and fdfind", q(med["print", "cold"], best["cold"]), 0.4, "x")
  t("warm: window run (files+folders, walk over) <= 0.4 x find -L", q(med["window", "warm"], med["find", "warm"]), 0.4, "x")
  t("--print peak resident <= 24 MB (worst run, warm and cold)", rss_c > rss_w ? rss_c : rss_w, 24, "MB")
  if (!cold) print "cold rows left out: dropping the page cache needs root"
}
# How far apart, in percent, two costs per entry are: the 1M tree against
# the 100k tree, as the main part reckons it.
function apart(a, b) { return (b > a ? b / a - 1 : 1 - b / a) * 100 }
# A ratio of two times, or -1 where either is missing (a failed window run
# records -1); x() shows it, "-" for none.
function q(a, b) { return a > 0 && b > 0 ? a / b : -1 }
function x(a, b) { return q(a, b) < 0 ? "-" : sprintf("%.2f", q(a, b)) }
# A median, 0 where the row has none, read without making the element:
# one made by passing it to a function read back as garbage (gawk 5.2).
function got(k, c) { return ((k, c) in med) ? med[k, c] + 0 : 0 }
# The fastest of the rows named, by their medians; 0 if none ran.
function fastest(rows, c,   k, i, m, b) {
  m = split(rows, k, " "); b = 0
  for (i = 1; i <= m; i++) if (med[k[i], c] > 0 && (b == 0 || med[k[i], c] < b)) b = med[k[i], c]
  return b
}
# The names-only row nearest a count of readers on the doubling scale
# (6 goes to 8, 12 to 16); 0 for no count.
function nearest(m,   i, d, bd, b) {
  if (m <= 0) return 0
  for (i = 4; i <= 64; i *= 2) { d = log(i / m); if (d < 0) d = -d; if (b == 0 || d < bd) { bd = d; b = i } }
  return b
}
# A count of readers: the median, and the range where the runs differ.
function count(k, c) {
  if (!((k, c) in med) || med[k, c] <= 0) return "-"
  return lo[k, c] == hi[k, c] ? sprintf("%g", med[k, c]) : sprintf("%g (%g to %g)", med[k, c], lo[k, c], hi[k, c])
}
function t(what, value, limit, unit) {
  if (value < 0) { printf "  %-72s %8s %-2s  %s\n", what, "-", unit, "NO FIGURE"; return }
  printf "  %-72s %8.2f %-2s  %s\n", what, value, unit, value <= limit ? "PASS" : "FAIL"
}' "$peers"
}

# git's ignore rules: the matcher on a bare walk (with no rules, and with
# ours), the print form with and without them once it has the option, and
# fdfind, which applies them by default.
gi_tree=$data/g1m
gi_option=
"$build/app/verlamo" --help 2>&1 | grep -q -- --gitignore && gi_option=1
run_gitignore_rows() {
  run_external gi_walk_none 1m "$bin/bench_gitignore" none "$gi_tree" "$work/walk.out"
  run_external gi_walk_ours 1m "$bin/bench_gitignore" ours "$gi_tree" "$work/walk.out"
  run_external gi_print 1m "$build/app/verlamo" --print "$gi_tree"
  if [ -n "$gi_option" ]; then
    run_external gi_print_gitignore 1m "$build/app/verlamo" --print --gitignore "$gi_tree"
  fi
  run_external gi_fd 1m fdfind --hidden --follow . "$gi_tree"
}
run_gitignore_rows_unrecorded() {  # warms the cache for them
  local results=$work/unrecorded
  run_gitignore_rows >/dev/null
}
[ "$part" = print ] || [ "$part" = copy ] || run_gitignore_rows_unrecorded
: >"$results"

# --from-file of the 1M listing's text in three forms, from the file and
# (tree) from standard input, which the tree form keeps in a temporary
# file: time and peak resident memory from /usr/bin/time -v. Then the
# window copies that listing as tree lines (bench_window).
copy_text=$work/t1m.txt
run_copy_rows() {
  local form name
  [ -s "$copy_text" ] || "$build/app/verlamo" --print "$data/t1m" >"$copy_text"
  for form in tree markdown json tree-stdin; do
    name=from_file_${form//-/_}
    empty_outputs
    if [ "$form" = tree-stdin ]; then
      /usr/bin/time -v -o "$work/ff.time" "$build/app/verlamo" --from-file - --format tree <"$copy_text" >"$work/out"
    else
      /usr/bin/time -v -o "$work/ff.time" "$build/app/verlamo" --from-file "$copy_text" --format "$form" >"$work/out"
    fi
    record "$name" 1m "$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
      for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/ff.time")"
    record "${name}_maxrss_kb" 1m "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/ff.time")"
  done
  if ! BENCH_CLIPBOARD=1 BENCH_COPY_ONLY=1 "$bin/bench_window" all "$data/t1m" "$work" 1 >"$work/window.txt" \
      2>"$work/window.err"; then
    echo "bench: the window's copy as tree lines failed:" >&2
    cat "$work/window.txt" "$work/window.err" >&2
    exit 1
  fi
  while IFS='=' read -r key value; do
    case $key in copy_tree*) record "window_$key" 1m "$value" ;; esac
  done <"$work/window.txt"
}
summarize_copy() {
  awk -v rounds="$rounds" -v load_before="$load_before" -v load_after="$load_after" -v cores="$(nproc)" "$medians_awk"'
{ k = $1; n[k]++; v[k, n[k]] = $3 }
END {
  medians()
  printf "\n--from-file and copy as tree lines, 1M listing (%d rounds; load %s before, %s after, %d cores)\n", rounds, load_before, load_after, cores
  printf "%-52s %8s %8s %8s %10s\n", "seconds (median, min, max), peak resident", "median", "min", "max", "max KB"
  split("tree|markdown|json|tree_stdin", f, "|")
  label["tree"] = "verlamo --from-file FILE --format tree"; label["markdown"] = "verlamo --from-file FILE --format markdown"
  label["json"] = "verlamo --from-file FILE --format json"; label["tree_stdin"] = "verlamo --from-file - --format tree < FILE"
  worst = 0
  for (i = 1; i <= 4; i++) {
    m = "from_file_" f[i]
    printf "%-52s %8.3f %8.3f %8.3f %10d\n", label[f[i]], med[m], lo[m], hi[m], hi[m "_maxrss_kb"]
    if (hi[m "_maxrss_kb"] > worst) worst = hi[m "_maxrss_kb"]
  }
  printf "%-52s %8.3f %8.3f %8.3f\n", "window: copy the 1M listing as tree lines", med["window_copy_tree_s"], lo["window_copy_tree_s"], hi["window_copy_tree_s"]
  printf "%-52s %8.3f %8.3f %8.3f\n", "  then xclip -o of the tree lines", med["window_copy_tree_read_s"], lo["window_copy_tree_read_s"], hi["window_copy_tree_read_s"]
  printf "  longest 5 ms timer wait during the copy: %.1f ms (worst run), during the read %.1f ms; %d bytes\n", hi["window_copy_tree_wait_ms"], hi["window_copy_tree_read_wait_ms"], med["window_copy_tree_bytes"]
  printf "targets\n"
  printf "  %-72s %8.0f KB  %s\n", "--from-file of the 1M listing: peak resident < 16 MB (worst form, worst run)", worst, worst < 16384 ? "PASS" : "FAIL"
  printf "  %-72s %8.1f ms  %s\n", "copy as tree lines: timer wait <= 100 ms (worst run)", hi["window_copy_tree_wait_ms"], hi["window_copy_tree_wait_ms"] <= 100 ? "PASS" : "FAIL"
}' "$results"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$EPOCHREALTIME
if [ "$part" = copy ]; then
  for round in $(seq "$rounds"); do
    echo "bench: copy round $round of $rounds" >&2
    run_copy_rows
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  cp "$results" "$data/last-copy-results"
  summarize_copy
  exit 0
fi
if [ "$part" = print ]; then
  for round in $(seq "$rounds"); do
    echo "bench: print round $round of $rounds" >&2
    [ "$cold" = 1 ] && [ "$round" -gt 1 ] && warm_cache
    peer_round warm
    [ "$cold" = 1 ] && peer_round cold
  done
  cp "$peers" "$data/last-peers"
  echo "Verlamo print-form benchmark: $rounds rounds, interleaved; load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
  summarize_peers
  exit 0
fi
for round in $(seq "$rounds"); do
  echo "bench: round $round of $rounds" >&2
  if [ "$cold" = 1 ] && [ "$round" -gt 1 ]; then
    warm_cache
    run_gitignore_rows_unrecorded
  fi
  run_gitignore_rows
  [ "$only" = gitignore ] && continue
  # The rows that give the cost per entry, where short, go three times a
  # round: they vary the most from run to run.
  for n in 1 2 3; do
    run_external walk_all empty "$bin/bench_walk" all "$empty" "$work/walk.out"
    run_external walk_dirs empty "$bin/bench_walk" dirs "$empty" "$work/walk.out"
    run_external print empty "$build/app/verlamo" --print "$empty"
  done
  for t in 100k 1m; do
    tree_dir=$data/t$t
    reps=1
    [ "$t" = 100k ] && reps=3
    run_external find "$t" find -L "$tree_dir" -printf '%f\n'
    for n in $(seq $reps); do
      run_external walk_all "$t" "$bin/bench_walk" all "$tree_dir" "$work/walk.out"
      record_inside walk_all "$t"
    done
    run_external tree "$t" tree -a -U -l --noreport "$tree_dir"
    for n in $(seq $reps); do
      run_external walk_dirs "$t" "$bin/bench_walk" dirs "$tree_dir" "$work/walk.out"
      record_inside walk_dirs "$t"
      run_external print "$t" "$build/app/verlamo" --print "$tree_dir"
    done
    run_external print_exclude10 "$t" "$build/app/verlamo" --print "${excludes[@]}" "$tree_dir"
    run_external print_sort_name "$t" "$build/app/verlamo" --print --sort name "$tree_dir"
    /usr/bin/time -f %M -o "$work/print.rss" "$build/app/verlamo" --print "$tree_dir" >"$work/out"
    record print_maxrss_kb "$t" "$(cat "$work/print.rss")"
    # The output forms, and the peer that prints sizes.
    run_external print_tree "$t" "$build/app/verlamo" --print --format tree "$tree_dir"
    run_external print_json "$t" "$build/app/verlamo" --print --format json "$tree_dir"
    run_external print_size "$t" "$build/app/verlamo" --print --size "$tree_dir"
    run_external tree_h "$t" tree -a -U -l -h --noreport "$tree_dir"
    /usr/bin/time -f %M -o "$work/print.rss" "$build/app/verlamo" --print --format json "$tree_dir" >"$work/out"
    record print_json_maxrss_kb "$t" "$(cat "$work/print.rss")"
    if [ "$round" = 1 ]; then
      python3 -c 'import json, sys; json.load(open(sys.argv[1], "rb"))' "$work/out" ||
        { echo "bench: the JSON listing of $tree_dir does not parse" >&2; exit 1; }
    fi
    run_window all "$t"
    run_window dirs "$t"
  done
  peer_round warm
  [ "$cold" = 1 ] && peer_round cold
  for f in 200k 2m; do
    run_external find_flat "$f" find -L "$data/f$f" -printf '%f\n'
    run_external walk_all_flat "$f" "$bin/bench_walk" all "$data/f$f" "$work/walk.out"
    run_flat_window all "$f"
    run_flat_window dirs "$f"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

seconds=$(elapsed "$started" "$EPOCHREALTIME")
# The raw times stay beside the trees, whatever becomes of the summary.
cp "$results" "$data/last-results"
[ "$only" = gitignore ] || awk -v rounds="$rounds" -v load_before="$load_before" -v load_after="$load_after" \
    -v seconds="$seconds" "$medians_awk"'
{ k = $1 SUBSEP $2; n[k]++; v[k, n[k]] = $3 }
END {
  medians()
  printf "Verlamo benchmark: %d rounds, interleaved, warm cache; load %s before, %s after; %.0f s\n\n", rounds, load_before, load_after, seconds
  printf "%-44s %8s %8s %8s   %8s %8s %8s\n", "seconds (median, min, max)", "100k", "min", "max", "1M", "min", "max"
  split("find|tree|walk_all|walk_dirs|print|print_exclude10|print_sort_name|print_tree|print_json|print_size|tree_h|window_all_shown_s|window_dirs_shown_s|window_all_walk_return_s|window_all_idle_s|window_all_later_in_buffer_s|window_all_later_idle_s|window_all_save_s|window_all_save_floor_s", rows, "|")
  label["find"] = "find -L TREE -printf %f\\n > file"
  label["tree"] = "tree -a -U -l --noreport TREE > file"
  label["walk_all"] = "walk, files and folders, into a file"
  label["walk_dirs"] = "walk, folders only, into a file"
  label["print"] = "verlamo --print TREE > file"
  label["print_exclude10"] = "  the same with ten --exclude patterns"
  label["print_sort_name"] = "  the same with --sort name"
  label["print_tree"] = "  the same with --format tree"
  label["print_json"] = "  the same with --format json"
  label["print_size"] = "  the same with --size"
  label["tree_h"] = "tree -a -U -l -h --noreport TREE > file"
  label["window_all_shown_s"] = "window run, files+folders, last line shown"
  label["window_dirs_shown_s"] = "window run, folders only, last line shown"
  label["window_all_walk_return_s"] = "  (files+folders: RunListing returned)"
  label["window_all_idle_s"] = "  (files+folders: view idle, layout done)"
  label["window_all_later_in_buffer_s"] = "later run on the full area, all in buffer"
  label["window_all_later_idle_s"] = "  (later run: view idle, layout done)"
  label["window_all_save_s"] = "save (files+folders listing)"
  label["window_all_save_floor_s"] = "  floor: get_text + one write"
  for (r = 1; r <= 19; r++) {
    m = rows[r]
    printf "%-44s %8.3f %8.3f %8.3f   %8.3f %8.3f %8.3f\n", label[m], med[m, "100k"], lo[m, "100k"], hi[m, "100k"], med[m, "1m"], lo[m, "1m"], hi[m, "1m"]
  }
  lines1 = med["window_all_lines", "1m"]; lines0 = med["window_all_lines", "100k"]
  printf "\nlines: %d (100k), %d (1M); save of 1M listing: %.1f MB\n", lines0, lines1, med["window_all_save_bytes", "1m"] / 1e6
  # Responsiveness: the worst of every window run, both sizes and modes,
  # the flat folders included.
  wait = 0; pass = 0; after = 0
  for (k in hi) { split(k, p, SUBSEP)
    if (p[1] ~ /_timer_wait_ms$/ && hi[k] > wait) wait = hi[k]
    if (p[1] ~ /_pass_walk_ms$/ && hi[k] > pass) pass = hi[k]
    if (p[1] ~ /_pass_after_ms$/ && hi[k] > after) after = hi[k] }
  printf "longest 5 ms timer wait: %.1f ms; longest event pass: %.1f ms during walks, %.1f ms after (worst of all window runs, later runs included)\n", wait, pass, after
  rss = hi["window_all_maxrss_kb", "1m"]; rss_l = hi["window_all_maxrss_listing_kb", "1m"]
  printf "peak resident, 1M files+folders window process (worst run): %.1f MB = %.1f MiB with the saves; %.1f MB = %.1f MiB for the listing alone\n", rss * 1024 / 1e6, rss / 1024, rss_l * 1024 / 1e6, rss_l / 1024
  # Per entry of the tree (its lines in files-and-folders mode, less the
  # header), whatever the mode lists. A row timed from outside its process
  # also carries the start and the end of that process, a few milliseconds
  # whatever the tree: the last columns take off what the same row takes
  # on an empty folder. Window rows are timed inside, from the start of
  # the run.
  printf "\n%-44s %10s %10s %8s   %10s %10s %8s\n", "per tree entry (median time / entries)", "100k", "1M", "1M/100k", "less start", "", "1M/100k"
  split("walk_all|window_all_shown_s|walk_dirs|window_dirs_shown_s|print|walk_all_inside|walk_dirs_inside", pe, "|")
  label["walk_all_inside"] = "  walk, files and folders, timed inside"
  label["walk_dirs_inside"] = "  walk, folders only, timed inside"
  for (r = 1; r <= 7; r++) {
    m = pe[r]
    a = med[m, "100k"] / (lines0 - 1) * 1e6; b = med[m, "1m"] / (lines1 - 1) * 1e6
    pr[r] = b / a
    printf "%-44s %7.3f us %7.3f us %8.2f", label[m], a, b, b / a
    if ((m SUBSEP "empty") in med) {
      a = (med[m, "100k"] - med[m, "empty"]) / (lines0 - 1) * 1e6; b = (med[m, "1m"] - med[m, "empty"]) / (lines1 - 1) * 1e6
      printf "   %7.3f us %7.3f us %8.2f   (start %.1f ms)", a, b, b / a, med[m, "empty"] * 1e3
    }
    printf "\n"
  }
  printf "\ntargets (1M tree unless said)\n"
  f = med["find", "1m"]
  t(1, "walk <= 0.8 x find", med["walk_all", "1m"] / f, 0.8, "x")
  t(7, "verlamo --print <= 0.8 x find", med["print", "1m"] / f, 0.8, "x")
  # More readers when processors are free hold more buffers: the bound for
  # the memory of the print form went from 10 to 24 MB with them.
  t(7, "verlamo --print peak resident <= 24 MB (worst run)", hi["print_maxrss_kb", "1m"] * 1024 / 1e6, 24, "MB")
  t(2, "window run (files+folders) <= 2.0 x find", med["window_all_shown_s", "1m"] / f, 2.0, "x")
  t(3, "timer wait <= 30 ms", wait, 30, "ms")
  t(3, "event pass <= 50 ms", (pass > after ? pass : after), 50, "ms")
  t(4, "peak resident <= 200 MB, listing alone", rss_l * 1024 / 1e6, 200, "MB")
  t(4, "peak resident <= 200 MB, listing and three saves in one process", rss * 1024 / 1e6, 200, "MB")
  base = med["print", "1m"]
  t(8, "--print with ten --exclude patterns <= 1.1 x --print", med["print_exclude10", "1m"] / base, 1.1, "x")
  t(8, "--print --sort name <= 1.5 x --print", med["print_sort_name", "1m"] / base, 1.5, "x")
  t(9, "--format tree <= 1.3 x --print", med["print_tree", "1m"] / base, 1.3, "x")
  t(9, "--format json <= 1.3 x --print", med["print_json", "1m"] / base, 1.3, "x")
  t(9, "--size <= 2.0 x --print", med["print_size", "1m"] / base, 2.0, "x")
  t(9, "--format json peak resident < 10 MB (worst run)", hi["print_json_maxrss_kb", "1m"] * 1024 / 1e6, 10, "MB")
  t(5, "save <= 2.0 x floor", med["window_all_save_s", "1m"] / med["window_all_save_floor_s", "1m"], 2.0, "x")
  short[1] = "walk"; short[2] = "window run (files+folders)"
  for (r = 1; r <= 2; r++) { d = pr[r] > 1 ? pr[r] - 1 : 1 - pr[r]; t(6, "per entry, 1M vs 100k, differ <= 30%: " short[r], d * 100, 30, "%") }
  printf "\n100k tree for comparison: walk %.2f x find, window %.2f x find\n", med["walk_all", "100k"] / med["find", "100k"], med["window_all_shown_s", "100k"] / med["find", "100k"]
  printf "\n%-44s %8s %8s %8s   %8s %8s %8s\n", "flat folder, seconds (median, min, max)", "200k", "min", "max", "2M", "min", "max"
  split("find_flat|walk_all_flat|window_flat_all_shown_s|window_flat_dirs_shown_s", fr, "|")
  label["find_flat"] = label["find"]; label["walk_all_flat"] = label["walk_all"]
  label["window_flat_all_shown_s"] = label["window_all_shown_s"]; label["window_flat_dirs_shown_s"] = label["window_dirs_shown_s"]
  for (r = 1; r <= 4; r++) {
    m = fr[r]
    printf "%-44s %8.3f %8.3f %8.3f   %8.3f %8.3f %8.3f\n", label[m], med[m, "200k"], lo[m, "200k"], hi[m, "200k"], med[m, "2m"], lo[m, "2m"], hi[m, "2m"]
  }
  for (i = 1; i <= 2; i++) {
    f = i == 1 ? "200k" : "2m"
    w[i] = hi["window_flat_all_timer_wait_ms", f] > hi["window_flat_dirs_timer_wait_ms", f] ? hi["window_flat_all_timer_wait_ms", f] : hi["window_flat_dirs_timer_wait_ms", f]
  }
  printf "\n%-44s %8s %8s %8s   %8s %8s\n", "editing the 1M listing (median)", "s", "own s", "ratio", "wait ms", "own ms"
  split("select_all|copy|read|cut|paste|delete", ed, "|")
  label["select_all"] = "Ctrl+A"; label["copy"] = "Ctrl+C (all selected)"; label["read"] = "xclip -o -selection clipboard"
  label["cut"] = "Ctrl+X (all selected)"; label["paste"] = "Ctrl+V of that text"; label["delete"] = "Ctrl+A, then Delete"
  edit_wait = 0; edit_ratio = 0
  for (r = 1; r <= 6; r++) {
    m = ed[r]; ours = med["window_all_edit_" m "_s", "1m"]; own = med["window_all_own_" m "_s", "1m"]
    ratio = own > 0 ? ours / own : 0
    printf "%-44s %8.3f %8.3f %8.2f   %8.1f %8.1f\n", label[m], ours, own, ratio, hi["window_all_edit_" m "_wait_ms", "1m"], hi["window_all_own_" m "_wait_ms", "1m"]
    if (hi["window_all_edit_" m "_wait_ms", "1m"] > edit_wait) edit_wait = hi["window_all_edit_" m "_wait_ms", "1m"]
    # Ctrl+A is the toolkit alone in both, and too short to compare.
    if (m != "select_all" && ratio > edit_ratio) edit_ratio = ratio
  }
  printf "%-44s %8.3f %8s %8s   %8.1f\n", "copy as tree lines, nothing selected", med["window_all_copy_tree_s", "1m"], "-", "-", hi["window_all_copy_tree_wait_ms", "1m"]
  t(8, "editing the 1M listing: timer wait <= 100 ms (worst step, worst run)", edit_wait, 100, "ms")
  t(8, "editing the 1M listing: time <= 1.5 x the toolkit alone (worst step)", edit_ratio, 1.5, "x")
  printf "longest 5 ms timer wait in a flat folder (worst of both modes): %.1f ms (200k), %.1f ms (2M); walk %.2f x find (200k), %.2f x find (2M)\n", w[1], w[2], med["walk_all_flat", "200k"] / med["find_flat", "200k"], med["walk_all_flat", "2m"] / med["find_flat", "2m"]
}
function t(n, what, value, limit, unit) {
  printf "  %d. %-72s %8.2f %-2s  %s\n", n, what, value, unit, value <= limit ? "PASS" : "FAIL"
}' "$results"

awk -v rounds="$rounds" -v load_before="$load_before" -v load_after="$load_after" -v seconds="$seconds" "$medians_awk"'
$1 ~ /^gi_/ { k = $1; n[k]++; v[k, n[k]] = $3 }
END {
  medians()
  printf "\ngit ignore rules, 1M tree with a .gitignore in every folder: %d rounds, interleaved; load %s before, %s after; %.0f s in all\n", rounds, load_before, load_after, seconds
  printf "%-52s %8s %8s %8s\n", "seconds (median, min, max)", "1M", "min", "max"
  split("gi_walk_none|gi_walk_ours|gi_print|gi_print_gitignore|gi_fd", rows, "|")
  label["gi_walk_none"] = "bare walk, no rules, into a file"
  label["gi_walk_ours"] = "bare walk, GitIgnore, into a file"
  label["gi_print"] = "verlamo --print TREE > file"
  label["gi_print_gitignore"] = "verlamo --print --gitignore TREE > file"
  label["gi_fd"] = "fdfind --hidden --follow . TREE > file"
  for (r = 1; r <= 5; r++) {
    m = rows[r]
    if (!(m in n)) { printf "%-52s %8s\n", label[m], "(none)"; continue }
    printf "%-52s %8.3f %8.3f %8.3f\n", label[m], med[m], lo[m], hi[m]
  }
  printf "  bare walk with the rules / without: %.2f x\n", med["gi_walk_ours"] / med["gi_walk_none"]
  if ("gi_print_gitignore" in n) {
    printf "targets\n"
    t(8, "verlamo --print --gitignore <= 1.5 x verlamo --print", med["gi_print_gitignore"] / med["gi_print"], 1.5, "x")
    t(8, "verlamo --print --gitignore <= fdfind --hidden --follow", med["gi_print_gitignore"] / med["gi_fd"], 1.0, "x")
  } else {
    printf "  (this verlamo has no --gitignore: the print rows with the rules are left out)\n"
  }
}
function t(n, what, value, limit, unit) {
  printf "  %d. %-72s %8.2f %-2s  %s\n", n, what, value, unit, value <= limit ? "PASS" : "FAIL"
}' "$results"
summarize_peers
