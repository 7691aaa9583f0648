#pragma once
// A file layer over SQLite's default one that writes each WAL frame in one system call.
//
// SQLite writes a WAL frame as two writes: its 24-byte header, then the page right after it. On the
// write-ahead log of a database opened through this layer, a 24-byte write is held back until the
// next call on the file: when that call writes the bytes that follow, header and page go out in one
// write; any other call first writes the held header as it was. The file receives the same bytes in
// the same order before every sync, read, size query or close, so what a commit makes durable is
// unchanged; a received message (some four frames) makes four system calls fewer.

namespace vesket::core::db {

// The layer's name for sqlite3_open_v2, registered on first use (nullptr: it could not be registered,
// and the default layer is used).
[[nodiscard]] const char* joined_wal_vfs();

}  // namespace vesket::core::db
