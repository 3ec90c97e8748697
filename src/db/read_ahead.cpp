#include "db/read_ahead.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "db/open_file.h"

namespace mirelo {
namespace {

constexpr const char* kVfsName = "mirelo-read-ahead";
constexpr int kWindowBytes = 256 * 1024;

// The VFS every call goes on to (the default one), set before ours is registered.
sqlite3_vfs* g_root = nullptr;

// A run of the file's bytes read in one call.
struct Window {
  char* bytes;         // kWindowBytes from sqlite3_malloc, made at first use
  sqlite3_int64 from;  // file offset of bytes[0]
  int filled;          // valid bytes; 0 when the window holds nothing
  unsigned used;       // when it last served a read, to pick the one to refill

  bool holds(sqlite3_int64 offset, int amount) const {
    return filled > 0 && offset >= from && offset + amount <= from + filled;
  }
  sqlite3_int64 end() const { return from + filled; }
};

// SQLite allocates szOsFile bytes per file: this header, then the root VFS's
// own file, which every method is handed on to.
//
// Two windows, because the scan is not one stream: every few hundred pages a
// table's rows lead to an interior page further on in the file.  Such a read
// takes only its own page into the window used least lately, and the stream's
// window stays; a read just past a window's end refills that window with the
// kWindowBytes from there, so a new stream grows from its second page.
struct ReadAheadFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool main_db;
  unsigned clock;      // counts reads served, for Window::used
  sqlite3_int64 size;  // the file's size when a window was last read, -1 unknown
  Window windows[2];
};
static_assert(sizeof(ReadAheadFile) % 8 == 0);

ReadAheadFile* self(sqlite3_file* f) { return reinterpret_cast<ReadAheadFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return self(f)->real; }
const sqlite3_io_methods& on(sqlite3_file* f) { return *real(f)->pMethods; }
// Forgets the windows and the size they were read at.
void drop_window(sqlite3_file* f) {
  for (Window& w : self(f)->windows) w.filled = 0;
  self(f)->size = -1;
}

int ra_close(sqlite3_file* f) {
  int rc = real(f)->pMethods != nullptr ? on(f).xClose(real(f)) : SQLITE_OK;
  for (Window& w : self(f)->windows) {
    sqlite3_free(w.bytes);
    w.bytes = nullptr;
  }
  return rc;
}

// The window to read `offset` into and how much: the one whose end the read
// follows closely gets the next run of its stream, else the one used least
// lately takes only the page asked for.
Window& pick_window(ReadAheadFile* p, sqlite3_int64 offset, int amount, int* length) {
  for (Window& w : p->windows) {
    if (w.filled == 0 || offset < w.end() || offset >= w.end() + kWindowBytes) continue;
    *length = kWindowBytes;
    return w;
  }
  *length = amount;
  return p->windows[0].used <= p->windows[1].used ? p->windows[0] : p->windows[1];
}

int ra_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  ReadAheadFile* p = self(f);
  if (!p->main_db || amount > kWindowBytes) return on(f).xRead(p->real, out, amount, offset);
  Window* w = p->windows[0].holds(offset, amount) ? &p->windows[0]
              : p->windows[1].holds(offset, amount) ? &p->windows[1]
                                                   : nullptr;
  if (w == nullptr) {
    int length = 0;
    w = &pick_window(p, offset, amount, &length);
    w->filled = 0;
    // The size is asked once per read transaction: the pages the transaction
    // reads from the file are there from its start (a file grown since is
    // asked again, and one shrunk reads short, which the fallback below covers).
    if (offset + amount > p->size && on(f).xFileSize(p->real, &p->size) != SQLITE_OK) p->size = -1;
    // Reads at or past the end keep the root VFS's short-read answer.
    if (offset + amount > p->size) return on(f).xRead(p->real, out, amount, offset);
    if (w->bytes == nullptr) w->bytes = static_cast<char*>(sqlite3_malloc(kWindowBytes));
    if (w->bytes == nullptr) return on(f).xRead(p->real, out, amount, offset);
    length = static_cast<int>(std::min<sqlite3_int64>(length, p->size - offset));
    if (on(f).xRead(p->real, w->bytes, length, offset) != SQLITE_OK)
      return on(f).xRead(p->real, out, amount, offset);  // its own error for the page asked for
    w->from = offset;
    w->filled = length;
  }
  w->used = ++p->clock;
  std::memcpy(out, w->bytes + (offset - w->from), static_cast<size_t>(amount));
  return SQLITE_OK;
}

int ra_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  drop_window(f);
  return on(f).xWrite(real(f), in, amount, offset);
}
int ra_truncate(sqlite3_file* f, sqlite3_int64 size) {
  drop_window(f);
  return on(f).xTruncate(real(f), size);
}
int ra_sync(sqlite3_file* f, int flags) { return on(f).xSync(real(f), flags); }
int ra_file_size(sqlite3_file* f, sqlite3_int64* size) { return on(f).xFileSize(real(f), size); }
int ra_lock(sqlite3_file* f, int level) {
  drop_window(f);
  return on(f).xLock(real(f), level);
}
int ra_unlock(sqlite3_file* f, int level) {
  drop_window(f);
  return on(f).xUnlock(real(f), level);
}
int ra_check_reserved(sqlite3_file* f, int* out) { return on(f).xCheckReservedLock(real(f), out); }
int ra_file_control(sqlite3_file* f, int op, void* arg) { return on(f).xFileControl(real(f), op, arg); }
int ra_sector_size(sqlite3_file* f) { return on(f).xSectorSize(real(f)); }
int ra_device_characteristics(sqlite3_file* f) { return on(f).xDeviceCharacteristics(real(f)); }
int ra_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return on(f).xShmMap(real(f), region, size, extend, out);
}
// The log's read and write locks bracket every transaction in WAL mode.
int ra_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  drop_window(f);
  return on(f).xShmLock(real(f), offset, n, flags);
}
void ra_shm_barrier(sqlite3_file* f) { on(f).xShmBarrier(real(f)); }
int ra_shm_unmap(sqlite3_file* f, int remove) { return on(f).xShmUnmap(real(f), remove); }
int ra_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return on(f).xFetch(real(f), offset, amount, out);
}
int ra_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) { return on(f).xUnfetch(real(f), offset, page); }

constexpr sqlite3_io_methods kMethods = {
    3,           ra_close,          ra_read,     ra_write,          ra_truncate,     ra_sync,
    ra_file_size, ra_lock,          ra_unlock,   ra_check_reserved, ra_file_control, ra_sector_size,
    ra_device_characteristics,      ra_shm_map,  ra_shm_lock,       ra_shm_barrier,  ra_shm_unmap,
    ra_fetch,    ra_unfetch,
};

int ra_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  ReadAheadFile* p = self(f);
  std::memset(p, 0, sizeof *p);
  p->size = -1;
  p->real = reinterpret_cast<sqlite3_file*>(p + 1);
  p->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  int rc = g_root->xOpen(g_root, name, p->real, flags, out_flags);
  if (rc == SQLITE_OK && p->real->pMethods->iVersion < kMethods.iVersion) {
    p->real->pMethods->xClose(p->real);
    return SQLITE_CANTOPEN;  // every method is passed on, so the root's must all exist
  }
  // A root file that failed but set its methods is still closed through ours.
  p->base.pMethods = p->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}

// Registered once per process; nullptr when SQLite has no default VFS.
const char* read_ahead_vfs() {
  static const char* name = []() -> const char* {
    g_root = sqlite3_vfs_find(nullptr);
    if (g_root == nullptr) return nullptr;
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(ReadAheadFile)) + g_root->szOsFile;
    vfs.mxPathname = g_root->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = ra_open;
    vfs.xDelete = [](sqlite3_vfs*, const char* path, int sync) { return g_root->xDelete(g_root, path, sync); };
    vfs.xAccess = [](sqlite3_vfs*, const char* path, int what, int* out) {
      return g_root->xAccess(g_root, path, what, out);
    };
    vfs.xFullPathname = [](sqlite3_vfs*, const char* path, int n, char* out) {
      return g_root->xFullPathname(g_root, path, n, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs*, const char* path) { return g_root->xDlOpen(g_root, path); };
    vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { g_root->xDlError(g_root, n, out); };
    vfs.xDlSym = [](sqlite3_vfs*, void* lib, const char* symbol) { return g_root->xDlSym(g_root, lib, symbol); };
    vfs.xDlClose = [](sqlite3_vfs*, void* lib) { g_root->xDlClose(g_root, lib); };
    vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return g_root->xRandomness(g_root, n, out); };
    vfs.xSleep = [](sqlite3_vfs*, int micros) { return g_root->xSleep(g_root, micros); };
    vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return g_root->xCurrentTime(g_root, out); };
    vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return g_root->xGetLastError(g_root, n, out); };
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      return g_root->xCurrentTimeInt64(g_root, out);
    };
    if (g_root->iVersion < 2 || sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
    return kVfsName;
  }();
  return name;
}

}  // namespace

std::expected<Connection, std::string> open_db_read_ahead(const std::filesystem::path& path) {
  auto conn = open_db_file_via(path, read_ahead_vfs());
  if (!conn) return conn;
  // The scan uses each page once: a page cache of 128 KiB (instead of 2 MiB)
  // reuses the same few buffers, which stay in the processor's cache beside
  // the windows.  Pages a statement holds are kept whatever the size.
  if (auto r = conn->exec("PRAGMA cache_size = -128"); !r) return std::unexpected(r.error());
  return conn;
}

}  // namespace mirelo
