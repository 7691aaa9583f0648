/*
 * Layers a file interface over SQLite's default one in which only opening is replaced. x_open puts
 * the default layer's file behind a JoinedFile in the same allocation and installs kMethods. On
 * the write-ahead log, x_write keeps each 24-byte write in `header` and, when the next write
 * starts right after it, copies both into `joined` and writes them as one. The methods that read,
 * size, sync, lock, truncate, control, fetch or close call flush first, so the header reaches the
 * file before the next write or any of these sees the file. joined_wal_vfs registers the layer
 * once per process.
 */
#include "db/joined_wal.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vesket::core::db {

namespace {

constexpr int kFrameHeader = 24;       // the size of a WAL frame header
constexpr int kMaxJoined = 24 + 65536;  // a header and the largest page

// `base` must stay the first member: SQLite hands back the sqlite3_file it allocated, and `joined`
// casts that pointer to the whole struct.
struct JoinedFile {
  sqlite3_file base;    // our methods
  sqlite3_file* real;   // the default layer's file, in the same allocation after this struct
  bool wal;             // the write-ahead log: its frame headers are held back
  bool held;            // a header waits in `header`
  // The file offset at which the held header belongs.
  sqlite3_int64 held_at;
  unsigned char header[kFrameHeader];
  unsigned char* joined;  // header and page, allocated on the first join
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};

JoinedFile* joined(sqlite3_file* file) { return reinterpret_cast<JoinedFile*>(file); }

// Writes a held header as it was.
int flush(JoinedFile* f) {
  if (!f->held) return SQLITE_OK;
  f->held = false;
  return f->real->pMethods->xWrite(f->real, f->header, kFrameHeader, f->held_at);
}

int x_close(sqlite3_file* file) {
  JoinedFile* f = joined(file);
  int rc = flush(f);
  // A file whose default open set no methods has nothing to close; a flush error takes precedence
  // over the close's.
  const int closed = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  std::free(f->joined);
  f->joined = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  JoinedFile* f = joined(file);
  if (f->held) {
    // Joins only a write that starts exactly where the held header ends and fits the buffer: a
    // header held at 32 followed by a 4096-byte page at 56 becomes one 4120-byte write at 32.
    if (offset == f->held_at + kFrameHeader && amount > 0 && amount <= kMaxJoined - kFrameHeader) {
      // Allocated once per file, at kMaxJoined bytes, and freed on close; if allocation fails, the
      // header and page go out as two writes below.
      if (f->joined == nullptr) f->joined = static_cast<unsigned char*>(std::malloc(kMaxJoined));
      if (f->joined != nullptr) {
        std::memcpy(f->joined, f->header, kFrameHeader);
        std::memcpy(f->joined + kFrameHeader, data, static_cast<std::size_t>(amount));
        f->held = false;
        return f->real->pMethods->xWrite(f->real, f->joined, kFrameHeader + amount, f->held_at);
      }
    }
    // Any other write sends the held header out first, so the bytes reach the file in the order
    // SQLite wrote them.
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  // Only writes of exactly 24 bytes on the log are held; any header held before has been joined or
  // flushed above.
  if (f->wal && amount == kFrameHeader) {
    std::memcpy(f->header, data, kFrameHeader);
    f->held_at = offset;
    f->held = true;
    return SQLITE_OK;
  }
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return joined(file)->real->pMethods->xCheckReservedLock(joined(file)->real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) { return joined(file)->real->pMethods->xSectorSize(joined(file)->real); }

int x_device_characteristics(sqlite3_file* file) {
  return joined(file)->real->pMethods->xDeviceCharacteristics(joined(file)->real);
}

// The shared-memory methods touch a separate mapped region, not the log's bytes, so a held header
// stays held.
int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xShmMap(real, region, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xShmLock(real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
  sqlite3_file* real = joined(file)->real;
  real->pMethods->xShmBarrier(real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xShmUnmap(real, delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  JoinedFile* f = joined(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xUnfetch(real, offset, page);
}

// Version 3 makes SQLite call the shared-memory and fetch methods, which forward to the default
// layer's and so need it to offer them.
const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

// Rounds the struct's size up to a multiple of 16 so the default layer's file starts aligned: a
// size of 72 gives 80.
constexpr int real_offset() { return (static_cast<int>(sizeof(JoinedFile)) + 15) & ~15; }

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  JoinedFile* f = joined(file);
  // Zeroing leaves `held` false, `joined` null and our pMethods null until the end, so a file that
  // fails here is never closed through kMethods.
  std::memset(f, 0, sizeof(JoinedFile));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + real_offset());
  const int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // The default layer set no methods: its open failed, and its code is answered.
  if (f->real->pMethods == nullptr) return rc;
  if (f->real->pMethods->iVersion < 3) {
    // Every method of ours forwards to the file's own, which must then all exist (the default layer
    // on Linux has them).
    f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  // SQLite flags the write-ahead log with SQLITE_OPEN_WAL; on the main file and other files every
  // write passes through at once.
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  f->base.pMethods = &kMethods;
  return rc;
}

}  // namespace

// call_once registers the layer at most once even when threads race, and later calls answer the
// same result.
const char* joined_wal_vfs() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    // The default layer as it stands at the first call.
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr || g_real->iVersion < 1) return;
    // Every call other than opening a file is the default layer's own.
    g_vfs = *g_real;
    // SQLite allocates szOsFile bytes for each file: room for the aligned JoinedFile and the
    // default layer's file after it.
    g_vfs.szOsFile = real_offset() + g_real->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.zName = "vesket-joined-wal";
    g_vfs.xOpen = x_open;
    // Registered without becoming the default, so only opens that name it use it.
    registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return registered ? g_vfs.zName : nullptr;
}

}  // namespace vesket::core::db
