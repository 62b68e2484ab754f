// One measurement-log flush of a large plant: 8 channels x 31 devices x 40 values (9,920 rows)
// added to the cache and written by EndSumm(t, true). Counters per flush: rows, transactions
// (commits, from a commit hook on every connection) and fsyncs (from a counting SQLite VFS
// registered as the default). BM_SummaryFlushWal runs the same on day files in WAL mode for
// comparison. Files go under VELK_ROOT when it is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "BenchRoot.h"
#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "storage/SummaryDatabase.h"

namespace {

std::atomic<long> g_syncs{0};
std::atomic<long> g_commits{0};

// ---- Counting VFS: every file call goes to the default VFS; xSync is counted. ----

sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_counting_vfs;

struct ShimFile {
  const sqlite3_io_methods* methods;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

int ShimClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int ShimRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int ShimWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int ShimSync(sqlite3_file* f, int flags) {
  ++g_syncs;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int ShimLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int ShimUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int ShimCheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int ShimFileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int ShimSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int ShimDeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShimShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShimShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int ShimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int ShimUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
}

const sqlite3_io_methods kShimMethods = {
    3,
    ShimClose,
    ShimRead,
    ShimWrite,
    ShimTruncate,
    ShimSync,
    ShimFileSize,
    ShimLock,
    ShimUnlock,
    ShimCheckReservedLock,
    ShimFileControl,
    ShimSectorSize,
    ShimDeviceCharacteristics,
    ShimShmMap,
    ShimShmLock,
    ShimShmBarrier,
    ShimShmUnmap,
    ShimFetch,
    ShimUnfetch,
};

int ShimOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->methods = nullptr;
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, shim->real, flags, outFlags);
  // The real file's methods decide whether the file is open (and must be closed).
  if (shim->real->pMethods != nullptr) shim->methods = &kShimMethods;
  return rc;
}

int OnCommit(void*) {
  ++g_commits;
  return 0;
}

int HookConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_commit_hook(db, OnCommit, nullptr);
  return SQLITE_OK;
}

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::UseRootOrTemporary("summarybench");
    g_real_vfs = sqlite3_vfs_find(nullptr);
    g_counting_vfs = *g_real_vfs;
    g_counting_vfs.zName = "velk-counting";
    g_counting_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real_vfs->szOsFile;
    g_counting_vfs.xOpen = ShimOpen;
    g_counting_vfs.pNext = nullptr;
    sqlite3_vfs_register(&g_counting_vfs, 1);
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(HookConnection));
  });
}

constexpr int kChannels = 8;
constexpr int kDevices = 31;
constexpr int kValues = 40;

void AddPlantRows(velk::SummaryDatabase* store, const velk::TimeStamp& t) {
  char physicalId[8];
  for (int channel = 1; channel <= kChannels; ++channel) {
    for (int device = 1; device <= kDevices; ++device) {
      std::snprintf(physicalId, sizeof(physicalId), "%02d%02d", channel, device);
      for (int value = 0; value < kValues; ++value) {
        store->AddMeasurementLogData(t, physicalId, "01", 1234.5 + value,
                                     "V" + std::to_string(value), 2, 1, channel * 100 + device);
      }
    }
  }
}

// Puts the day file of `t` in WAL mode before the store first opens it (the mode is kept in
// the file).
void MakeWalDayFile(velk::SummaryDatabase* store, const velk::TimeStamp& t) {
  const std::string path = store->GetFilePath(t);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

void RunFlushes(benchmark::State& state, bool wal) {
  SetUpOnce();
  auto* store = velk::SummaryDatabase::GetInstance();
  store->ResetForTest();
  // Each run writes its own days, one summary per minute, so every row is a new one.
  static std::time_t next =
      velk::TimeStamp::CreateFromDateTimeString("2030-01-01 00:00:00")->EpochSeconds();
  next += 86400 * 10;
  std::time_t minute = next;
  if (wal) MakeWalDayFile(store, velk::TimeStamp(minute));
  // The day file and its table exist before the first measured flush, so the counters show
  // the flush alone.
  store->InitDataBaseFile(store->GetFilePath(velk::TimeStamp(minute)));
  long rows = 0;
  long commits = 0;
  long syncs = 0;
  long flushes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const velk::TimeStamp t(minute);
    minute += 60;
    AddPlantRows(store, t);
    const long commitsBefore = g_commits.load();
    const long syncsBefore = g_syncs.load();
    state.ResumeTiming();
    if (!store->EndSumm(t, true)) state.SkipWithError("flush failed");
    state.PauseTiming();
    commits += g_commits.load() - commitsBefore;
    syncs += g_syncs.load() - syncsBefore;
    rows += kChannels * kDevices * kValues;
    ++flushes;
    state.ResumeTiming();
  }
  if (flushes > 0) {
    state.counters["rows"] = static_cast<double>(rows) / flushes;
    state.counters["transactions"] = static_cast<double>(commits) / flushes;
    state.counters["fsyncs"] = static_cast<double>(syncs) / flushes;
  }
}

void BM_SummaryFlush(benchmark::State& state) { RunFlushes(state, false); }
void BM_SummaryFlushWal(benchmark::State& state) { RunFlushes(state, true); }

BENCHMARK(BM_SummaryFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryFlushWal)->Unit(benchmark::kMillisecond);

}  // namespace
