// The database of one run of a harness: a fresh copy of a file filled once
// per process, so that what one run writes (a registration, a ban) is gone
// in the next and every run starts alike.
#pragma once

#include <filesystem>

#include "scratch_folder.h"
#include "storage/tree_db.h"

namespace voxhall::fuzz {

// Opens `db` on a copy of `folder`'s seed file, which `fill` writes into a
// new database the first time.
inline void OpenSeededDatabase(storage::FreeBase& db, const ScratchFolder& folder,
                               void (*fill)(storage::FreeBase&)) {
  const std::filesystem::path seed = folder.path() / "seed.db";
  if (!std::filesystem::exists(seed)) {
    storage::FreeBase fresh;
    fresh.SetFileName(seed.string());
    fresh.SetOpenFlag(storage::FBOpenFlag::kCreateNotExists);
    fresh.SetActive(true);
    fill(fresh);
    fresh.SetActive(false);
  }
  const std::filesystem::path file = folder.path() / "run.db";
  // Removed first: MinGW's library refuses to overwrite with copy_file.
  std::filesystem::remove(file);
  std::filesystem::copy_file(seed, file);
  db.SetFileName(file.string());
  db.SetActive(true);
}

}  // namespace voxhall::fuzz
