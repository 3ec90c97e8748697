#!/usr/bin/env bash
# Makes the archives of this folder with other archivers, and expected.txt: each
# entry as Python's zipfile reads it (name, size, SHA-256), checked against
# unzip.  Not run by the tests; rerun by hand (as root on Debian 12 it installs
# the archivers) after changing what goes in.
#   every archive: mirelo.db (a small backup database), vrm/, vrm/model.vrm
#   link.zip:      the same with vrm/model.vrm a symbolic link
set -euo pipefail
cd "$(dirname "$0")"
for tool in bsdtar zip unzip 7zz python3; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    libarchive-tools zip unzip 7zip >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/vrm"
python3 - "$work/src" <<'EOF'
import random, sqlite3, sys
src = sys.argv[1]
db = sqlite3.connect(f"{src}/mirelo.db")
db.executescript("""
PRAGMA page_size = 512;
CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT);
INSERT INTO app_meta VALUES ('marker', 'from-archive'), ('schema_version', '33');
""")
db.commit()
db.execute("VACUUM")
db.close()
random.seed(3)
open(f"{src}/vrm/model.vrm", "wb").write(bytes(random.getrandbits(8) for _ in range(300)))
EOF

files=(mirelo.db vrm)
(
  cd "$work/src"
  rm -f -- *.zip
  bsdtar --format zip -cf "$work/bsdtar-deflate.zip" "${files[@]}"
  bsdtar --format zip --options zip:compression=store -cf "$work/bsdtar-stored.zip" "${files[@]}"
  # Written to a pipe: data descriptors, and the output padded to whole blocks.
  bsdtar -b 1 --format zip -cf - "${files[@]}" | cat >"$work/bsdtar-piped.zip"
  zip -q -r - "${files[@]}" | cat >"$work/infozip-piped.zip"
  zip -q -r -fz "$work/infozip-fz.zip" "${files[@]}"
  7zz a -tzip -bso0 -bsp0 "$work/7zip.zip" "${files[@]}"
  ln -sf /etc/passwd vrm/model.vrm
  zip -q -r -y "$work/link.zip" "${files[@]}"
)
archives=(bsdtar-deflate bsdtar-stored bsdtar-piped infozip-piped infozip-fz 7zip link)
for a in "${archives[@]}"; do cp "$work/$a.zip" .; done

python3 - "${archives[@]}" >expected.txt <<'EOF'
import hashlib, subprocess, sys, zipfile
print("# archive entry size sha256, as Python's zipfile reads them")
for a in sys.argv[1:]:
    with zipfile.ZipFile(f"{a}.zip") as z:
        for info in z.infolist():
            data = z.read(info)
            unzipped = subprocess.run(["unzip", "-p", f"{a}.zip", info.filename], capture_output=True).stdout
            assert info.is_dir() or data == unzipped, (a, info.filename)
            print(f"{a}.zip {info.filename} {len(data)} {hashlib.sha256(data).hexdigest()}")
EOF
ls -l -- *.zip
