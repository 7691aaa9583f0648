# The Windows (mingw-w64) builds of the native dependencies, in a cache outside the checkout.
# Sourced by scripts/test-windows and scripts/build-windows (bash), with $root set.
#
#   vesket_windows_deps    makes sure every dependency is built, then sets and exports
#                          VESKET_MINGW_DEPS to the prefix that holds them all (include/, lib/,
#                          lib/pkgconfig, lib/cmake): the value for cmake/toolchains/mingw-w64.cmake.
#
# Sources come from Debian's source packages, fetched with apt-get through a private apt state (the
# machine's Debian archives as "deb-src" entries; the machine's own apt configuration is not changed).
# apt checks each downloaded file against the signed archive index; dpkg-source then checks the
# tarballs against the .dsc, and we check the .dsc against the SHA-256 pinned below, so a different
# upload under the same version is refused.
#
# Each dependency is built into ~/.cache/vesket/mingw-deps/<name>-<key>, where the key hashes its
# version, the .dsc's hash, its build recipe (this file) and the compiler's version. A warm run finds
# every folder in place and does nothing else. The combined prefix is a copy of them, keyed the same.
#
# OpenSSL is configured with only what the MLS library, the core and SQLCipher call (hashes SHA-1/2,
# HMAC, PBKDF2, AES-CBC/GCM, Ed25519, BLAKE2b, the DRBG and the system's random source): no shared
# library, no apps, tests, docs, engines or legacy algorithms, and only libcrypto is built.

vesket_mingw_cache="${VESKET_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesket/mingw-deps}"
vesket_mingw_triplet=x86_64-w64-mingw32

# name version sha256-of-the-.dsc (Debian 12's source packages)
vesket_mingw_sources=(
  "openssl 3.0.17-1~deb12u2 8eff0f04976f65df9a00507f286c18f42644d73124e3844258f037ff47c4f6cf"
  "libsodium 1.0.18-1+deb12u1 2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4"
  "googletest 1.12.1-0.2 cc90251040c145be18d5090787d9ec79e48217c6cef3ae78eb20f0e31551404c"
)

vesket_mingw_jobs() { echo "${BUILD_JOBS:-$(nproc)}"; }

# The source package's pinned version and .dsc hash: "version sha256".
vesket_mingw_pin() { # name
  local entry
  for entry in "${vesket_mingw_sources[@]}"; do
    read -r n v h <<<"$entry"
    [[ $n == "$1" ]] && { echo "$v $h"; return 0; }
  done
  return 1
}

# A private apt state whose sources are the machine's Debian archives as deb-src entries; updated once
# per cold run.
vesket_mingw_apt() { # apt-get|apt-cache arguments...
  local apt="$vesket_mingw_cache/apt"
  local opts=(-o "Dir::State=$apt/state" -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1" -q)
  if [[ ! -f $apt/updated ]]; then
    mkdir -p "$apt/state" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    # Only archives whose Release file says Origin: Debian (the other configured archives have no sources).
    apt-get indextargets --format '$(ORIGIN) $(SITE) $(RELEASE) $(COMPONENT)' 2>/dev/null | sort -u |
      awk '$1 == "Debian" { print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $2 " " $3 " " $4 }' \
        >"$apt/sources.list"
    if [[ ! -s $apt/sources.list ]]; then
      echo "windows-deps: no Debian archive is configured for apt (run apt-get update first)" >&2
      return 1
    fi
    apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; return 1; }
    touch "$apt/updated"
  fi
  local program="$1"
  shift
  "$program" "${opts[@]}" "$@"
}

# Downloads and unpacks a source package at its pinned version into $vesket_mingw_cache/src; prints the
# unpacked folder. The .dsc must have the pinned hash; dpkg-source checks the tarballs against it.
vesket_mingw_source() { # name
  local name="$1" version sha dir dsc actual
  read -r version sha <<<"$(vesket_mingw_pin "$name")"
  dir="$vesket_mingw_cache/src/$name-$version"
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir" && mkdir -p "$dir/dl"
    if ! (cd "$dir/dl" && vesket_mingw_apt apt-get source --download-only "$name=$version" >"$dir/fetch.log" 2>&1); then
      # Debian's archives keep only the newest upload of a stable release's package (a point release
      # or a security update replaces it). Then the newest one is taken, still checked by apt against
      # the signed archive index and by dpkg-source against its .dsc; the pin above wants updating.
      echo "windows-deps: $name $version is no longer in the archive; taking the newest $name (update the pin)" >&2
      sha=""
      rm -rf "$dir/dl" && mkdir -p "$dir/dl"
      (cd "$dir/dl" && vesket_mingw_apt apt-get source --download-only "$name" >"$dir/fetch.log" 2>&1) || {
        cat "$dir/fetch.log" >&2
        echo "windows-deps: could not fetch the source of $name" >&2
        return 1
      }
    fi
    dsc=$(ls "$dir"/dl/*.dsc)
    actual=$(sha256sum "$dsc" | cut -d' ' -f1)
    if [[ -n $sha && $actual != "$sha" ]]; then
      echo "windows-deps: $(basename "$dsc") has SHA-256 $actual, expected $sha; refusing it" >&2
      rm -rf "$dir"
      return 1
    fi
    (cd "$dir" && dpkg-source --no-check -x "$dsc" tree >"$dir/unpack.log" 2>&1) || {
      cat "$dir/unpack.log" >&2
      return 1
    }
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

# The key of one dependency's build: its pin, its build recipe (the function below), the toolchain file
# and the compiler's version. Editing another part of this file rebuilds nothing.
vesket_mingw_key() { # name extra...
  {
    echo "$@"
    vesket_mingw_pin "$1"
    declare -f "vesket_mingw_build_$1"
    cat "$root/cmake/toolchains/mingw-w64.cmake"
    "$vesket_mingw_triplet-gcc-posix" --version | head -1
  } | sha256sum | cut -c1-16
}

vesket_mingw_build_openssl() { # src prefix
  local src="$1" prefix="$2"
  (
    cd "$src" &&
      ./Configure mingw64 --cross-compile-prefix="$vesket_mingw_triplet-" --prefix="$prefix" --libdir=lib \
        no-shared no-module no-tests no-legacy no-engine no-dso no-ui-console no-autoload-config \
        no-ssl no-tls no-dtls no-sock no-srtp no-psk no-srp no-ct no-ocsp no-cms no-ts no-comp \
        no-aria no-bf no-camellia no-cast no-des no-dh no-dsa no-ec2m no-gost no-idea no-md4 no-mdc2 \
        no-ocb no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash no-sm2 no-sm3 no-sm4 \
        no-whirlpool no-cmp no-rfc3779 no-multiblock \
        CFLAGS="-O2" &&
      make -s -j"$(vesket_mingw_jobs)" build_generated &&
      make -s -j"$(vesket_mingw_jobs)" libcrypto.a &&
      mkdir -p "$prefix/lib" "$prefix/include" &&
      cp libcrypto.a "$prefix/lib/" &&
      cp -r include/openssl "$prefix/include/"
  )
}

vesket_mingw_build_libsodium() { # src prefix
  local src="$1" prefix="$2"
  (
    cd "$src" &&
      { [[ -x configure ]] || autoreconf -fi >/dev/null; } &&
      ./configure --host="$vesket_mingw_triplet" --prefix="$prefix" --disable-shared --enable-static \
        --enable-minimal --disable-dependency-tracking --disable-debug CC="$vesket_mingw_triplet-gcc-posix" \
        CFLAGS="-O2" &&
      make -s -j"$(vesket_mingw_jobs)" &&
      make -s install
  )
}

vesket_mingw_build_googletest() { # src prefix
  local src="$1" prefix="$2"
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON &&
    cmake --build "$src/_build" -j"$(vesket_mingw_jobs)" &&
    cmake --install "$src/_build"
}

# nlohmann-json is headers and a CMake package only; the machine's copy (nlohmann-json3-dev) serves as it
# is, placed in the prefix so that no Linux header folder is put on the Windows compile line.
vesket_mingw_build_nlohmann_json() { # (no source) prefix
  local prefix="$2"
  mkdir -p "$prefix/include" "$prefix/share/cmake" &&
    cp -r /usr/include/nlohmann "$prefix/include/" &&
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# Rewrites a folder's name in the text files of a prefix that name it (.pc, .la and CMake files); the
# libraries are left alone (a changed length would break them).
vesket_mingw_relocate() { # prefix from to
  find "$1" -type f \( -name '*.pc' -o -name '*.la' -o -name '*.cmake' \) -print0 |
    xargs -0 -r grep -lF "$2" | xargs -r sed -i "s|$2|$3|g"
}

# Builds one dependency unless its keyed folder is there; prints the folder.
vesket_mingw_dep() { # name
  local name="$1" extra="" key dir src="" t0=$SECONDS log
  if [[ $name == nlohmann_json ]]; then
    extra="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    key=$( { echo "$name $extra"; declare -f "vesket_mingw_build_$name"; } | sha256sum | cut -c1-16)
  else
    key=$(vesket_mingw_key "$name")
  fi
  dir="$vesket_mingw_cache/$name-$key"
  if [[ ! -f $dir/.done ]]; then
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$vesket_mingw_cache"
    log="$vesket_mingw_cache/$name-$key.log"
    if [[ $name != nlohmann_json ]]; then
      src=$(vesket_mingw_source "$name") || return 1
      rm -rf "$src.build" && cp -a "$src" "$src.build" && src="$src.build"
    fi
    echo "windows-deps: building $name for Windows" >&2
    # Built into a temporary folder, then renamed: an interrupted build leaves no half prefix.
    if ! "vesket_mingw_build_${name}" "$src" "$dir.tmp" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      rm -rf "$dir.tmp" "$src"
      echo "windows-deps: building $name failed (log: $log)" >&2
      return 1
    fi
    [[ -n $src ]] && rm -rf "$src"
    # Paths inside .pc and CMake files name the temporary folder; point them at the final one.
    vesket_mingw_relocate "$dir.tmp" "$dir.tmp" "$dir"
    touch "$dir.tmp/.done" && mv "$dir.tmp" "$dir"
    echo "windows-deps: $name built ($((SECONDS - t0))s)" >&2
  fi
  echo "$dir"
}

vesket_windows_deps() {
  local names=(openssl libsodium googletest nlohmann_json) dirs=() name d key prefix
  command -v "$vesket_mingw_triplet-g++-posix" >/dev/null || {
    echo "windows-deps: $vesket_mingw_triplet-g++-posix is missing (run scripts/setup)" >&2
    return 1
  }
  for name in "${names[@]}"; do
    d=$(vesket_mingw_dep "$name") || return 1
    dirs+=("$d")
  done
  key=$(printf '%s\n' "${dirs[@]}" | sha256sum | cut -c1-16)
  prefix="$vesket_mingw_cache/prefix-$key"
  if [[ ! -f $prefix/.done ]]; then
    rm -rf "$prefix" "$prefix.tmp" && mkdir -p "$prefix.tmp"
    for d in "${dirs[@]}"; do cp -a "$d/." "$prefix.tmp/"; done
    rm -f "$prefix.tmp/.done"
    # The copies' .pc and CMake files name their own folders; point them at the combined prefix.
    for d in "${dirs[@]}"; do
      vesket_mingw_relocate "$prefix.tmp" "$d" "$prefix"
    done
    touch "$prefix.tmp/.done" && mv "$prefix.tmp" "$prefix"
  fi
  export VESKET_MINGW_DEPS="$prefix"
}
