/*
 * Builds Windows security identifiers and a protected owner-only descriptor, converts code-page
 * text to UTF-16, and turns system error codes into trimmed message text. OwnerOnlySecurity
 * gathers three SIDs in its constructor, sizes and fills an ACL from them, then wraps it in a
 * descriptor and attributes. Any failing step returns early and leaves ready_ false, so
 * Attributes() and Descriptor() answer null.
 */
#include "platform/windows_support.h"

namespace voxhall::platform {

namespace {

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  // Starts at the largest size a SID can have; the call writes the real size back and the vector
  // is shrunk to it. An empty result means failure.
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // The first call only asks for the buffer size; a size of 0 means the query failed, and the
  // empty SID is returned.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = GetLengthSid(user);
    // The SID points into the token buffer, which is freed on return, so it is copied into a
    // vector of its own.
    sid.resize(length);
    if (!CopySid(length, sid.data(), user)) sid.clear();
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

std::wstring WideText(const std::string& text) {
  if (text.empty()) return {};
  // Two passes: the first measures the UTF-16 length, the second converts into a string of that
  // size. A failed measure yields an empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

std::string SystemErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
      0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates buffer, hence the LocalFree below. A
  // code without a message becomes "error 1234" for 1234.
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                     : "error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

OwnerOnlySecurity::OwnerOnlySecurity()
    : user_(CurrentUserSid()),
      system_(WellKnownSid(WinLocalSystemSid)),
      administrators_(WellKnownSid(WinBuiltinAdministratorsSid)) {
  if (user_.empty() || system_.empty() || administrators_.empty()) return;
  std::vector<const std::vector<unsigned char>*> sids = {&user_};
  // A service running as SYSTEM is its own owner: one entry for it.
  if (!EqualSid(user_.data(), system_.data())) sids.push_back(&system_);
  sids.push_back(&administrators_);
  // Each ACE is the fixed ACCESS_ALLOWED_ACE less its SidStart placeholder DWORD, plus the SID's
  // own length; the ACL header is counted once.
  DWORD size = sizeof(ACL);
  for (const auto* sid : sids) {
    size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid->size());
  }
  acl_.assign(size, 0);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return;
  for (const auto* sid : sids) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS,
                             const_cast<unsigned char*>(sid->data()))) {
      return;
    }
  }
  // SE_DACL_PROTECTED stops entries inherited from the folder from being merged in, so only the
  // two or three entries above apply.
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ready_ = true;
}

}  // namespace voxhall::platform
