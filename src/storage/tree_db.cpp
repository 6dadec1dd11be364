/*
 * Implements the tree engine declared in tree_db.h: activation reads the file and decodes it into
 * root_ and header_, or starts a new tree. Reads and writes resolve backslash paths through
 * FindEntry and touch typed entries in memory only. Flush encodes an image under mu_, drops mu_
 * and writes the image under write_mu_. Image numbers from image_generation_ and
 * written_generation_ let concurrent flushes finish in any order without older data landing last.
 * SetActive and Flush end in ReportError, so the error handler runs with mu_ held.
 */
#include "storage/tree_db.h"

#include <new>

#include "common/file_io.h"
#include "log/log.h"

#ifdef _WIN32
#include "platform/windows_support.h"  // windows.h, for SetErrorMode
#endif

namespace voxhall::storage {

using common::CreateEmptyFile;
using common::FileExists;
using common::ReadWholeFile;
using common::ReplaceFileContents;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Keeps Windows from showing critical-error message boxes (a drive without a
// medium, say) while the file is opened; restores the previous mode after.
class ErrorModeGuard {
 public:
#ifdef _WIN32
  // SetErrorMode returns the mode it replaces, which the destructor puts back.
  ErrorModeGuard() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~ErrorModeGuard() { SetErrorMode(previous_); }

 private:
  UINT previous_;
#endif
};

// Caps sizes at the field's range: a file of 3,000,000,000 bytes is reported as 2,147,483,647.
std::int32_t FileSizeField(std::size_t size) {
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

}  // namespace

bool FreeBase::Active() const {
  Guard lock(mu_);
  return active_;
}

// The error-mode guard covers both the file read of activation and the file write of deactivation.
void FreeBase::SetActive(bool active) {
  Guard lock(mu_);
  [[maybe_unused]] ErrorModeGuard error_mode;
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
  ReportError();
}

void FreeBase::Activate() {
  last_error_ = kFBSuccess;
  if (active_) {
    last_error_ = kFBAlreadyInState;
    return;
  }
  if (file_name_.empty()) {
    last_error_ = kFBNoFileName;
    return;
  }
  const bool exists = FileExists(file_name_);
  // With kReadWrite or kReadOnly a missing file is not created; `exists` stays false, so the tree
  // is made new below.
  if (!exists && open_flag_ == FBOpenFlag::kCreateNotExists && !CreateEmptyFile(file_name_)) {
    last_error_ = kFBCreateFailed;
    return;
  }
  try {
    std::optional<std::string> bytes;
    if (exists) {
      bytes = ReadWholeFile(file_name_);
      // An existing file that cannot be read is reported like one that fails to decode.
      if (!bytes) {
        last_error_ = kFBNotADatabase;
        return;
      }
    }
    // An empty file is what a crash between its creation here and the first
    // flush leaves; it is taken as a missing one, not as a damaged database.
    if (!bytes || bytes->empty()) {
      MakeNew();
    } else {
      std::optional<DecodedDatabase> decoded = DecodeDatabase(*bytes);
      if (!decoded) {
        last_error_ = kFBNotADatabase;
        return;
      }
      header_ = decoded->header;
      root_ = std::move(decoded->root);
      current_file_size_ = FileSizeField(bytes->size());
    }
  } catch (const std::bad_alloc&) {
    // The tree is left null, as it is while inactive, and active_ stays false.
    root_.reset();
    last_error_ = kFBNotADatabase;
    return;
  }
  // Reached only when the tree was loaded or made new.
  active_ = true;
}

void FreeBase::Deactivate() {
  last_error_ = kFBSuccess;
  if (!active_) {
    last_error_ = kFBAlreadyInState;
    return;
  }
  // The tree is freed even when the write fails, so unwritten changes are then lost with code 4.
  if (!Save()) last_error_ = kFBWriteFailed;
  root_.reset();
  current_file_size_ = 0;
  active_ = false;
}

// A new tree has Created and LastWrite both set to now, and size 0 until the first write.
void FreeBase::MakeNew() {
  const common::DateTime now = common::Now();
  header_ = HeaderRecord{now, now};
  root_ = std::make_unique<FBRoot>(kDefaultName);
  current_file_size_ = 0;
}

// The number is assigned only after encoding succeeds, so numbers start at 1 and an encoding that
// throws leaves both counters unchanged.
std::string FreeBase::EncodeImage(std::uint64_t& generation) {
  header_.last_write = common::Now();
  if (root_->Name().size() > kMaxDatabaseNameLength) {
    root_->SetName(root_->Name().substr(0, kMaxDatabaseNameLength));
  }
  std::string image = EncodeDatabase(header_, *root_);
  generation = ++image_generation_;
  return image;
}

bool FreeBase::WriteImage(const std::string& file_name, const std::string& image,
                          std::uint64_t generation) {
  std::lock_guard write_lock(write_mu_);
  // Encoded before an image that is on disk already: that one holds these
  // changes too, and it must not be replaced by older data.
  if (generation <= written_generation_) return true;
  std::string reason;
  if (!ReplaceFileContents(file_name, image, common::kOwnerOnlyMode, &reason)) {
    log::LogFmt(log::lmtError, log::lmdAll, "SERVER", "unable to write database file: %1 (%2)",
                file_name, reason);
    return false;
  }
  // Raised only after a successful write, so a failed image can still be overtaken by a later one.
  written_generation_ = generation;
  return true;
}

// Runs with mu_ held by the caller and writes while still holding it, unlike Flush.
bool FreeBase::Save() {
  if (!active_ || open_flag_ == FBOpenFlag::kReadOnly) return false;
  try {
    std::uint64_t generation = 0;
    const std::string image = EncodeImage(generation);
    if (!WriteImage(file_name_, image, generation)) return false;
    current_file_size_ = FileSizeField(image.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void FreeBase::ReportError() {
  if (last_error_ != kFBSuccess && on_error_) {
    // The handler gets a local copy by reference and may change it; a handler that sets 0 clears
    // the error.
    std::int32_t code = last_error_;
    on_error_(*this, code);
    last_error_ = code;
  }
}

std::string FreeBase::FileName() const {
  Guard lock(mu_);
  return file_name_;
}

void FreeBase::SetFileName(std::string file_name) {
  Guard lock(mu_);
  if (!active_) file_name_ = std::move(file_name);
}

FBOpenFlag FreeBase::OpenFlag() const {
  Guard lock(mu_);
  return open_flag_;
}

void FreeBase::SetOpenFlag(FBOpenFlag flag) {
  Guard lock(mu_);
  if (!active_) open_flag_ = flag;
}

std::int32_t FreeBase::CurrentFileSize() const {
  Guard lock(mu_);
  return current_file_size_;
}

std::int32_t FreeBase::LastError() const {
  Guard lock(mu_);
  return last_error_;
}

void FreeBase::SetOnError(FBErrorHandler handler) {
  Guard lock(mu_);
  on_error_ = std::move(handler);
}

std::string FreeBase::DatabaseName() const {
  Guard lock(mu_);
  return root_ ? root_->Name() : std::string();
}

void FreeBase::SetDatabaseName(std::string_view name) {
  Guard lock(mu_);
  // While inactive there is no root, so the call does nothing.
  if (active_) root_->SetName(std::string(name));
}

common::DateTime FreeBase::CreationTime() const {
  Guard lock(mu_);
  return active_ ? header_.created : 0;
}

bool FreeBase::Reload() {
  Guard lock(mu_);
  if (!active_) return false;
  try {
    const std::optional<std::string> bytes = ReadWholeFile(file_name_);
    // Unlike activation, an empty file is refused here rather than taken as a new database.
    if (!bytes || bytes->empty()) return false;
    std::optional<DecodedDatabase> decoded = DecodeDatabase(*bytes);
    if (!decoded) return false;
    header_ = decoded->header;
    // The tree is replaced only after the whole file has decoded, so any failure leaves memory as
    // it was.
    root_ = std::move(decoded->root);
    current_file_size_ = FileSizeField(bytes->size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A generation of 0 marks that no image was made: inactive, read-only or out of memory.
bool FreeBase::Flush() {
  std::unique_lock lock(mu_);
  std::string image;
  std::string file_name;
  std::uint64_t generation = 0;
  if (!active_) {
    last_error_ = kFBNotActive;
  } else if (open_flag_ == FBOpenFlag::kReadOnly) {
    last_error_ = kFBWriteFailed;
  } else {
    try {
      image = EncodeImage(generation);
      file_name = file_name_;
    } catch (const std::bad_alloc&) {
      last_error_ = kFBWriteFailed;
      // Copying the file name can throw after EncodeImage has numbered the image; clearing the
      // number keeps that image from being written.
      generation = 0;
    }
  }
  if (generation != 0) {
    // Only the data lock of this call is released here; a caller that holds
    // Lock() itself keeps the tree locked through the write.
    lock.unlock();
    const bool written = WriteImage(file_name, image, generation);
    // mu_ is taken again before the fields are updated and the handler is called.
    lock.lock();
    last_error_ = written ? kFBSuccess : kFBWriteFailed;
    // If another flush encoded a newer image during the write, the size is left for that flush to
    // record.
    if (written && generation == image_generation_) {
      current_file_size_ = FileSizeField(image.size());
    }
  }
  ReportError();
  return last_error_ == kFBSuccess;
}

FBEntry* FreeBase::GetEntry(std::string_view path, EntryKind kind) {
  Guard lock(mu_);
  if (!active_) return nullptr;
  // With kRoot the path is not looked at.
  if (kind == EntryKind::kRoot) return root_.get();
  return FindEntry(path, kind, false);
}

FBEntry* FreeBase::FindEntry(std::string_view path, EntryKind kind, bool create) {
  Guard lock(mu_);
  if (!active_) return nullptr;
  const std::size_t start = path.find_first_not_of('\\');
  // E.g. "\Servers\\7\Users" resolves through Servers, 7 and Users; an empty path, one of
  // backslashes only, or "\Servers\7\" gives null. `start` found means the path is not empty, so
  // back() is valid.
  if (start == std::string_view::npos || path.back() == '\\') return nullptr;
  path.remove_prefix(start);

  FBContainer* container = root_.get();
  while (true) {
    const std::size_t part = path.find_first_not_of('\\');
    if (part == std::string_view::npos || container == nullptr) return nullptr;
    path.remove_prefix(part);
    const std::size_t separator = path.find('\\');
    if (separator == std::string_view::npos) {
      FBEntry* entry = container->FindChild(path, kind);
      // Matching is by name and kind, so creating an integer "Flags" beside a string "Flags" adds
      // a second entry rather than reusing the first.
      if (entry == nullptr && create) entry = container->AddChild(kind, std::string(path));
      return entry;
    }
    const std::string_view name = path.substr(0, separator);
    FBEntry* node = container->FindChild(name, EntryKind::kNode);
    if (node == nullptr && create) node = container->AddChild(EntryKind::kNode, std::string(name));
    if (node == nullptr) return nullptr;
    // A found node that is not a container gives null here, and the next pass returns null.
    container = node->AsContainer();
    path.remove_prefix(separator + 1);
  }
}

bool FreeBase::WriteInteger(std::string_view path, std::int32_t value) {
  Guard lock(mu_);
  // The lookup creates missing nodes on the way; null when the path is malformed or the entry
  // found is not of this type.
  auto* entry = EntryCast<FBInteger>(FindEntry(path, EntryKind::kInteger, true));
  if (entry == nullptr) return false;
  entry->SetValue(value);
  return true;
}

bool FreeBase::WriteString(std::string_view path, std::string_view value) {
  Guard lock(mu_);
  auto* entry = EntryCast<FBString>(FindEntry(path, EntryKind::kString, true));
  if (entry == nullptr) return false;
  entry->SetValue(std::string(value));
  return true;
}

bool FreeBase::WriteFloat(std::string_view path, double value) {
  Guard lock(mu_);
  auto* entry = EntryCast<FBFloat>(FindEntry(path, EntryKind::kFloat, true));
  if (entry == nullptr) return false;
  entry->SetValue(value);
  return true;
}

std::int32_t FreeBase::ReadInteger(std::string_view path, std::int32_t fallback) {
  Guard lock(mu_);
  // No creation: a missing entry, or one of another kind, yields `fallback`.
  const auto* entry = EntryCast<FBInteger>(FindEntry(path, EntryKind::kInteger, false));
  return entry != nullptr ? entry->Value() : fallback;
}

std::string FreeBase::ReadString(std::string_view path, std::string_view fallback) {
  Guard lock(mu_);
  const auto* entry = EntryCast<FBString>(FindEntry(path, EntryKind::kString, false));
  return entry != nullptr ? entry->Value() : std::string(fallback);
}

double FreeBase::ReadFloat(std::string_view path, double fallback) {
  Guard lock(mu_);
  const auto* entry = EntryCast<FBFloat>(FindEntry(path, EntryKind::kFloat, false));
  return entry != nullptr ? entry->Value() : fallback;
}

void FreeBase::CreateNode(std::string_view path) {
  Guard lock(mu_);
  // The entry that is found or made is not returned; a malformed path does nothing.
  FindEntry(path, EntryKind::kNode, true);
}

bool FreeBase::DeleteEntry(FBEntry* entry) {
  Guard lock(mu_);
  // The root has no parent, so it is refused here.
  if (!active_ || entry == nullptr || entry->Parent() == nullptr) return false;
  return entry->Parent()->DestroyChild(entry);
}

}  // namespace voxhall::storage
