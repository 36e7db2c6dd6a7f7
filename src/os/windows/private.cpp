// Files and directories private to the run's user.
#include <windows.h>

#include "os/windows/shared.hpp"

namespace corvexan::os::windows {
namespace {

// The token's user, as TOKEN_USER; empty when it cannot be read.
std::vector<std::uint8_t> token_user() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  // The first call has no buffer and is expected to fail, leaving the size to allocate in `need`;
  // if that stays zero, the second call is skipped.
  DWORD need = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  std::vector<std::uint8_t> user(need);
  const bool got = need > 0 && GetTokenInformation(token, TokenUser, user.data(), need, &need) != 0;
  (void)CloseHandle(token);
  if (!got) user.clear();
  return user;
}

}  // namespace

OwnerOnly::OwnerOnly(bool inherited_by_contents) : user_(token_user()) {
  if (user_.empty()) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so this is four more than
  // needed: a 28-byte SID gives 8 + 12 + 28 = 48, where 44 would do.
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  const DWORD inheritance = inherited_by_contents ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  // The descriptor keeps a pointer to the list in `acl_`, not a copy, so that buffer must not be
  // resized or freed while the attributes are in use.
  ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) != 0 &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid) != 0 &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

}  // namespace corvexan::os::windows
