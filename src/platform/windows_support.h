// Helpers the Windows files of the platform layer share: path text in the
// form the wide-character functions take, the system's text for an error
// code, and the security attributes of files only their owner may use.
// Windows only; any thread.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace voxhall::platform {

// `text` in the process's code page (the one the C library's fopen takes
// paths in), as UTF-16.
std::wstring WideText(const std::string& text);

// The system's message for `error` (a GetLastError or WSAGetLastError
// code), without the trailing line break.
std::string SystemErrorText(DWORD error);

// Security attributes that give the file they create to the current user,
// SYSTEM and the Administrators group alone, with inheritance from the
// folder turned off. Attributes() is null when the descriptor could not be
// built, which leaves the folder's inherited access.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return ready_ ? &attributes_ : nullptr; }
  PSECURITY_DESCRIPTOR Descriptor() { return ready_ ? &descriptor_ : nullptr; }

 private:
  bool ready_ = false;
  std::vector<unsigned char> user_;  // the current user's SID
  std::vector<unsigned char> system_;
  std::vector<unsigned char> administrators_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace voxhall::platform
