#!/bin/sh
# The mirror against Python's file server on 127.0.0.1: a tree whose .dirindex files this
# script writes itself (hashlib.sha1, independent of tools/make_dirindex.py) syncs to an
# equal folder; a second sync asks only for the root index and leaves it as it was; a deep
# change fetches only it and the indexes above it; strays go, dot-files stay; wrong hashes,
# missing files, error answers and folders the mirror did not make end with their status
# and lose nothing.
set -eu
probe="$1"
tool="$2"
dir=$(mktemp -d)
servers=""
trap 'for p in $servers; do kill $p 2>/dev/null || true; done; rm -rf "$dir"' EXIT
cd "$dir"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The test's own index writer.
cat > index.py <<'EOF'
import hashlib, os, sys
def index(folder):
    lines = ["version:1"]
    for name in sorted(os.listdir(folder)):
        if name.startswith("."):
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            lines.append("d:%s:%s" % (name, index(path)))
        else:
            data = open(path, "rb").read()
            kind = "t" if name.endswith(".tgz") else "f"
            lines.append("%s:%s:%s:%d" % (kind, name, hashlib.sha1(data).hexdigest(), len(data)))
    text = ("\n".join(lines) + "\n").encode()
    open(os.path.join(folder, ".dirindex"), "wb").write(text)
    return hashlib.sha1(text).hexdigest()
index(sys.argv[1])
EOF

# A file server on 127.0.0.1 and a free port, its request log in $2; sets $port.
serve() {
    rm -f fifo; mkfifo fifo
    python3 -u "$@" > fifo 2> "$log" &
    servers="$servers $!"
    exec 3< fifo
    read -r line <&3 # "Serving HTTP on 127.0.0.1 port N (...) ..."
    port=$(echo "$line" | sed -n 's/.* port \([0-9]*\).*/\1/p')
}
# The requests the server logged since the last `mark`.
mark() { marked=$(wc -l < "$log"); }
requests() { tail -n +$((marked + 1)) "$log" | grep -ao '"GET [^ ]*' | sed 's/"GET //'; }

# ---- the tree --------------------------------------------------------------------------
mkdir -p tree/sub/deep tree/empty-dir "tree/sp ace" packsrc/pack/y
printf hello > tree/a.txt
head -c 5000 /dev/urandom > tree/sub/b.bin
printf deep > tree/sub/deep/c.txt
: > tree/empty
printf x > "tree/sp ace/x y.txt"
printf packed > packsrc/pack/x.txt
printf zed > packsrc/pack/y/z.txt
tar --format=ustar -czf tree/pack.tgz -C packsrc pack
python3 index.py tree

# The tool writes the same indexes.
cp -r tree tooltree
find tooltree -name .dirindex -delete
python3 "$tool" tooltree > /dev/null
diff -r tree tooltree > /dev/null || fail "make_dirindex.py differs from the test's indexes"
# ... and the ones written here by hand.
mkdir -p hand/d
printf abc > hand/abc
: > hand/d/e
python3 "$tool" hand > /dev/null
[ "$(cat hand/d/.dirindex)" = "version:1
f:e:da39a3ee5e6b4b0d3255bfef95601890afd80709:0" ] || fail "hand index of d"
dsum=$(sha1sum < hand/d/.dirindex | cut -d' ' -f1)
[ "$(cat hand/.dirindex)" = "version:1
f:abc:a9993e364706816aba3e25717850c26c9cd0d89d:3
d:d:$dsum" ] || fail "hand index of the root"

log=$dir/server.log
serve -m http.server --bind 127.0.0.1 --directory tree 0
url="http://127.0.0.1:$port/"

# ---- first sync ------------------------------------------------------------------------
"$probe" reposync "$url" mirror > out 2> err || { cat out err; fail "first sync"; }
grep -qx 'status 0' out && grep -qx 'status-text no error' out || fail "first status"
diff -r -x .dirindex -x .dirhash -x pack tree mirror || fail "mirror differs from the tree"
diff -r packsrc/pack mirror/pack || fail "tarball not unpacked beside itself"
[ -z "$(find mirror -name '*.part')" ] || fail "partial downloads left"
# .dirhash: path*mtime*size*sha1, with sha1sum's digest and the file's own status.
[ -s mirror/sub/.dirhash ] || fail "no hash cache"
for cache in mirror/.dirhash mirror/sub/.dirhash; do
    while IFS= read -r line; do
        sum=${line##*\*}; rest=${line%\*"$sum"}
        size=${rest##*\*}; rest=${rest%\*"$size"}
        mtime=${rest##*\*}; path=${rest%\*"$mtime"}
        [ "$sum" = "$(sha1sum < "$path" | cut -d' ' -f1)" ] || fail "hash of $path"
        [ "$size" = "$(stat -c %s "$path")" ] || fail "size of $path"
        [ "$mtime" = "$(stat -c %Y "$path")" ] || fail "time of $path"
    done < "$cache"
done

# ---- an unchanged tree: one request ----------------------------------------------------
mark
inode=$(stat -c %i mirror/.dirindex)
"$probe" reposync "$url" mirror > out 2> err || fail "second sync"
[ "$(requests)" = "/.dirindex" ] || { requests; fail "second sync asked for more than the root index"; }
[ "$(stat -c %i mirror/.dirindex)" = "$inode" ] || fail "an unchanged index was written again"

# ---- one deep change: it and the indexes on its path -----------------------------------
printf 'deeper' > tree/sub/deep/c.txt
python3 index.py tree
mark
"$probe" reposync "$url" mirror > out 2> err || fail "third sync"
[ "$(requests | sort | tr '\n' ' ')" = "/.dirindex /sub/.dirindex /sub/deep/.dirindex /sub/deep/c.txt " ] \
    || { requests; fail "deep change fetched more than its path"; }
[ "$(cat mirror/sub/deep/c.txt)" = deeper ] || fail "deep change not mirrored"

# ---- strays go, names beginning with "." stay ------------------------------------------
printf s > mirror/stray.txt
mkdir -p mirror/sub/stray-dir && printf s > mirror/sub/stray-dir/x
printf k > mirror/.keep
"$probe" reposync "$url" mirror > out 2> err || fail "stray sync"
[ ! -e mirror/stray.txt ] && [ ! -e mirror/sub/stray-dir ] || fail "strays kept"
[ -e mirror/.keep ] || fail "dot-file removed"

# ---- a listed hash that is wrong: fetched once more, then dropped ----------------------
printf 'bad' > tree/bad.txt
python3 index.py tree
sed -i 's/^f:bad.txt:[0-9a-f]*:/f:bad.txt:0000000000000000000000000000000000000000:/' tree/.dirindex
mark
status=0; "$probe" reposync "$url" mirror > out 2> err || status=$?
[ $status -ne 0 ] && grep -qx 'status 10' out && grep -qx 'status-text partial update (incomplete)' out \
    || { cat out; fail "wrong hash status"; }
[ "$(requests | grep -c '^/bad.txt$')" = 2 ] || { requests; fail "wrong hash not fetched exactly twice"; }
[ ! -e mirror/bad.txt ] || fail "a file failing its hash was kept"
[ "$(cat mirror/a.txt)" = hello ] || fail "a failed sync lost a mirrored file"
rm tree/bad.txt; python3 index.py tree

# ---- a root that is not there ----------------------------------------------------------
status=0; "$probe" reposync "http://127.0.0.1:$port/nothing-here" other > out 2> err || status=$?
[ $status -ne 0 ] && grep -qx 'status 1' out && grep -qx 'status-text not found' out || { cat out; fail "root 404"; }

# ---- a folder the mirror did not make is left alone ------------------------------------
mkdir user && printf mine > user/mine.txt
status=0; "$probe" reposync "$url" user > out 2> err || status=$?
[ $status -ne 0 ] && grep -qx 'status 5' out || { cat out; fail "foreign folder status"; }
[ "$(cat user/mine.txt)" = mine ] && [ ! -e user/a.txt ] || fail "foreign folder touched"
grep -q 'holds files but no .dirindex' err || fail "foreign folder reason not logged"

# ---- error answers never become files; the 16th failure abandons -----------------------
cat > errserver.py <<'EOF'
import http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if "err500" in self.path:
            self.send_response(500); self.send_header("Content-Length", "11"); self.end_headers()
            self.wfile.write(b"server oops"); return
        super().do_GET()
    def log_message(self, fmt, *args):
        sys.stderr.write('"GET %s\n' % self.path)
http.server.ThreadingHTTPServer.allow_reuse_address = True
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Handler(*a, directory=sys.argv[1])) as s:
    print("Serving HTTP on 127.0.0.1 port %d (x) ..." % s.server_address[1], flush=True)
    s.serve_forever()
EOF
mkdir -p errtree
printf ok > errtree/ok.txt
python3 index.py errtree
printf 'f:err500.txt:%s:3\nf:gone.txt:%s:3\n' "$(printf abc | sha1sum | cut -d' ' -f1)" \
    "$(printf abc | sha1sum | cut -d' ' -f1)" >> errtree/.dirindex
log=$dir/err.log
serve errserver.py errtree
status=0; "$probe" reposync "http://127.0.0.1:$port" errmirror > out 2> err || status=$?
[ $status -ne 0 ] && grep -qx 'status 10' out || { cat out; fail "error answers status"; }
[ ! -e errmirror/err500.txt ] && [ ! -e errmirror/gone.txt ] || fail "an error body became a data file"
[ "$(cat errmirror/ok.txt)" = ok ] || fail "good file next to failing ones"
grep -qx 'failure err500.txt 8' out && grep -qx 'failure gone.txt 7' out || { cat out; fail "failure records"; }

i=0; while [ $i -lt 20 ]; do printf 'f:missing%02d:%s:3\n' $i "$(printf abc | sha1sum | cut -d' ' -f1)" >> errtree/.dirindex; i=$((i+1)); done
status=0; "$probe" reposync "http://127.0.0.1:$port" errmirror > out 2> err || status=$?
[ $status -ne 0 ] && grep -qx 'status 10' out || { cat out; fail "abandon status"; }
grep -q 'exceeded failure count (16), abandoning' err || { cat err; fail "abandon message"; }
[ -z "$(find errmirror -name 'missing*')" ] || fail "missing files created"

# ---- a mirror whose every answer never ends --------------------------------------------
# The index is refused once past its bound, naming the server, and is not asked again.
cat > endless.py <<'EOF'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        sys.stderr.write('"GET %s\n' % self.path)
        sys.stderr.flush()
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"f:x:0000000000000000000000000000000000000000:1\n" * 1000)
        except OSError:
            pass
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) as s:
    print("Serving HTTP on 127.0.0.1 port %d (x) ..." % s.server_address[1], flush=True)
    s.serve_forever()
EOF
log=$dir/endless.log
serve endless.py
status=0; "$probe" reposync "http://127.0.0.1:$port/Terrain" endlessmirror --timeout 60 > out 2> err || status=$?
[ $status -ne 0 ] || { cat out; fail "endless index status"; }
grep -q "refused: it is longer than the 4194304 bytes an index may have" err &&
    grep -q "of the server http://127.0.0.1:$port/Terrain" err || { cat out err; fail "endless index not refused"; }
[ "$(grep -c '"GET /Terrain/.dirindex' "$log")" = 1 ] || { cat "$log"; fail "endless index asked again"; }
echo ok
