#include "storage/server_database.h"

#include <exception>

#include "log/log.h"
#include "platform/file_lock.h"

namespace voxhall::storage {

std::unique_ptr<FreeBase> ServerDatabase;

namespace {

platform::FileLock g_lock;  // held while ServerDatabase is open

// Takes an exclusive lock on "<path>.lock" for as long as the database is
// open. The lock lies on a file of its own because every flush puts a new
// database file in place, which a lock on the database file itself would not
// follow. False only when another process holds the lock; a lock file that
// cannot be created does not stop the start (the database then reports its
// own errors).
bool LockDatabaseFile(const std::string& path) {
  return g_lock.Lock(path + ".lock") != platform::FileLock::Result::HeldElsewhere;
}

void UnlockDatabaseFile() { g_lock.Release(); }

void LogUnableToOpen(const std::string& database_path) {
  log::LogFmt(log::lmtError, log::lmdImportant, "SERVER",
              "Start_Voxhall_Server: unable to open server db file : %1", database_path);
}

}  // namespace

bool OpenServerDatabase(const std::string& database_path) {
  if (!LockDatabaseFile(database_path)) {
    log::LogFmt(log::lmtError, log::lmdImportant, "SERVER",
                "Start_Voxhall_Server: server db file is in use by another process : %1",
                database_path);
    LogUnableToOpen(database_path);
    return false;
  }
  try {
    ServerDatabase = std::make_unique<FreeBase>();
    ServerDatabase->SetOpenFlag(FBOpenFlag::kCreateNotExists);
    ServerDatabase->SetFileName(database_path);
    ServerDatabase->SetActive(true);
    ServerDatabase->SetDatabaseName(kServerDatabaseName);
    ServerDatabase->Flush();
    return true;
  } catch (const std::exception&) {
    LogUnableToOpen(database_path);
    ServerDatabase.reset();
    UnlockDatabaseFile();
    return false;
  }
}

void CloseServerDatabase() {
  if (!ServerDatabase) return;
  ServerDatabase->Flush();
  ServerDatabase->SetActive(false);
  ServerDatabase.reset();
  UnlockDatabaseFile();
}

}  // namespace voxhall::storage
