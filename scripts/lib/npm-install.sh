# Installs a folder's node_modules (npm ci) unless they are already there, reusing an earlier install
# from a cache outside the checkout. Sourced by scripts/setup, with $root set and the node in use on PATH.
#
# The key of an install is a hash of what it depends on: the contents of package.json (but for the
# scripts npm ci does not run) and package-lock.json, and the node that native modules are built
# for. It holds no paths, so a moved or fresh checkout with the same files and node installs nothing
# again.
#
# The cache (VESKET_NODE_MODULES_CACHE, by default ~/.cache/vesket/node-modules) holds one entry per
# folder and key: KEY-FOLDER/node_modules beside KEY-FOLDER/key. An entry is written in a temporary
# folder and renamed into place when complete, so a partial entry is never taken; an entry whose key
# file does not match its name is ignored. Entries are copied out (reflinked where the file system
# can), never linked, so nothing a test writes into node_modules reaches the cache.

vesket_npm_cache_dir="${VESKET_NODE_MODULES_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesket/node-modules}"
# Entries kept per folder; the least recently used go first.
vesket_npm_cache_keep="${VESKET_NODE_MODULES_CACHE_KEEP:-3}"

vesket_npm_key() { # dir
  node -e '
    const fs = require("fs")
    const hash = require("crypto").createHash("sha256")
    const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f) : null)
    const pkg = read(process.argv[1] + "/package.json")
    if (pkg === null) hash.update("no package.json\n")
    else {
      // package.json without the scripts npm ci does not run: changing how tests run reinstalls nothing.
      const p = JSON.parse(pkg)
      const kept = ["preinstall", "install", "postinstall", "prepare"]
      if (p.scripts) p.scripts = Object.fromEntries(Object.entries(p.scripts).filter(([k]) => kept.includes(k)))
      hash.update("package.json " + JSON.stringify(p) + "\n")
    }
    const lock = read(process.argv[1] + "/package-lock.json")
    hash.update(lock === null ? "no package-lock.json\n" : Buffer.concat([Buffer.from("package-lock.json\n"), lock]))
    hash.update("\n" + [process.version, process.versions.modules, process.arch].join(" "))
    console.log(hash.digest("hex"))' "$1"
}

# The cache's name for a folder of the checkout: its path below $root, "/" written as "_".
vesket_npm_label() { # dir
  local rel="${1#$root/}"
  echo "${rel//\//_}"
}

# Copies node_modules from the cache entry into dir; fails (leaving dir without node_modules) when
# there is no complete entry or the copy fails.
vesket_npm_restore() { # dir key
  local dir="$1" key="$2" entry
  entry="$vesket_npm_cache_dir/$key-$(vesket_npm_label "$dir")"
  [[ -d $entry/node_modules && -f $entry/key && "$(cat "$entry/key")" == "$key" ]] || return 1
  local tmp="$dir/.node_modules.restoring.$$"
  rm -rf "$dir"/.node_modules.restoring.* "$dir/node_modules"
  if ! cp -a --reflink=auto "$entry/node_modules" "$tmp"; then
    rm -rf "$tmp"
    return 1
  fi
  mv -T "$tmp" "$dir/node_modules"
  touch "$entry"
}

# Stores dir's node_modules under key. Failing to store is not an error: the next run installs again.
vesket_npm_store() { # dir key
  local dir="$1" key="$2" label entry tmp
  label="$(vesket_npm_label "$dir")"
  entry="$vesket_npm_cache_dir/$key-$label"
  [[ -e $entry ]] && return 0
  mkdir -p "$vesket_npm_cache_dir" 2>/dev/null || return 0
  tmp="$(mktemp -d "$vesket_npm_cache_dir/.incomplete.XXXXXX" 2>/dev/null)" || return 0
  if cp -a --reflink=auto "$dir/node_modules" "$tmp/node_modules" && echo "$key" >"$tmp/key" &&
    mv -T "$tmp" "$entry" 2>/dev/null; then
    vesket_npm_prune "$label"
  else
    rm -rf "$tmp"
  fi
  # Leftovers of a run that stopped half-way through storing.
  find "$vesket_npm_cache_dir" -maxdepth 1 -name '.incomplete.*' -mmin +120 -exec rm -rf {} + 2>/dev/null || true
  return 0
}

vesket_npm_prune() { # label: keeps the newest entries of one folder
  local label="$1" old
  # Entry names are 64 hex digits, "-" and the label; listed newest first.
  ls -1td "$vesket_npm_cache_dir"/*-"$label" 2>/dev/null | grep -E "/[0-9a-f]{64}-$label\$" |
    tail -n +"$((vesket_npm_cache_keep + 1))" | while IFS= read -r old; do rm -rf "$old"; done || true
}

vesket_npm_install() { # dir
  local dir="$1"
  [[ -f "$dir/package.json" ]] || return 0
  local stamp="$dir/node_modules/.setup-stamp" want
  want="$(vesket_npm_key "$dir")"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then return 0; fi
  if vesket_npm_restore "$dir" "$want"; then
    echo "setup: node_modules of ${dir#$root/} taken from the cache"
    return 0
  fi
  echo "setup: npm ci in ${dir#$root/}"
  # Native modules are compiled against the headers of the node in use (no prebuilt downloads here),
  # through ccache when there is one, so a second checkout on the same machine reuses the objects.
  local cc=() nodedir
  nodedir="$(vesket_node_headers_dir)"
  if command -v ccache >/dev/null; then
    cc=(CC="ccache gcc" CXX="ccache g++" CCACHE_BASEDIR="$dir" CCACHE_NOHASHDIR=1)
  fi
  (cd "$dir" && env "${cc[@]}" npm_config_nodedir="$nodedir" npm ci --no-audit --no-fund --loglevel=error) || return 1
  mkdir -p "$dir/node_modules"
  echo "$want" >"$stamp.tmp" && mv -f "$stamp.tmp" "$stamp"
  vesket_npm_store "$dir" "$want"
}
