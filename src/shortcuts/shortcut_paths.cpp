/*
 * Brings paths into one comparable form and predicts whether this process may change a file,
 * folder or registry key. normalizePath runs three system calls in turn, each falling back to the
 * form before it when it fails. samePath does not normalise, so callers do that first. The access
 * checks read a security descriptor and let granted test it against the process token; when a step
 * of that fails the answer is yes, and the real operation then decides. The may... functions ask
 * through the context's function pointers, so a replaced check applies to them too.
 */
#include "shortcuts/shortcut_paths.h"

#include <vector>

#include "base/handles.h"

namespace {

// Calls fill(buffer, units) until the buffer is big enough; empty on failure.
template <typename Fill>
std::wstring grow(Fill fill) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  // The needed size can change between calls, so the retry is repeated, but it ends after four
  // rounds with an empty result.
  for (int round = 0; round < 4; ++round) {
    DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    // ExpandEnvironmentStringsW counts the terminating null and the other two calls do not: "C:\A"
    // gives 5 or 4. Cutting at the null makes both four characters long.
    if (n < buffer.size()) return std::wstring(buffer.data(), wcsnlen(buffer.data(), n));
    // The extra unit is needed because the test above is strict: a call that asks for 300 gets
    // 301, and an answer of 300 then passes.
    buffer.resize(n + 1);
  }
  return std::wstring();
}

std::wstring withoutExtendedPrefix(const std::wstring& path) {
  // Has to come before the shorter prefix, which matches as well: "\\?\UNC\srv\share" must become
  // "\\srv\share", not "UNC\srv\share".
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

bool granted(PSECURITY_DESCRIPTOR sd, DWORD mask, GENERIC_MAPPING mapping) {
  HANDLE processToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &processToken)) return true;
  UniqueHandle owned(processToken);
  HANDLE copy = nullptr;
  // AccessCheck accepts only an impersonation token, and the process token is a primary one.
  if (!DuplicateToken(processToken, SecurityImpersonation, &copy)) return true;
  UniqueHandle token(copy);
  // AccessCheck refuses generic rights such as GENERIC_WRITE, so they are turned into the specific
  // bits of files or keys first.
  MapGenericMask(&mask, &mapping);
  // AccessCheck insists on this buffer, though its contents are not used here.
  BYTE privileges[512];
  DWORD privilegesLength = sizeof privileges;
  DWORD grantedAccess = 0;
  BOOL status = FALSE;
  if (!AccessCheck(sd, token.get(), mask, &mapping, reinterpret_cast<PPRIVILEGE_SET>(privileges),
                   &privilegesLength, &grantedAccess, &status))
    return true;
  return status != FALSE;
}

// AccessCheck needs the owner and the group in the descriptor, not only the access list.
constexpr SECURITY_INFORMATION kDescriptorParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

}  // namespace

std::wstring normalizePath(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring expanded = grow([&](wchar_t* b, DWORD n) { return ExpandEnvironmentStringsW(path.c_str(), b, n); });
  if (expanded.empty()) expanded = path;
  std::wstring full = grow([&](wchar_t* b, DWORD n) { return GetFullPathNameW(expanded.c_str(), n, b, nullptr); });
  if (full.empty()) full = expanded;
  std::wstring longForm = grow([&](wchar_t* b, DWORD n) { return GetLongPathNameW(full.c_str(), b, n); });
  if (longForm.empty()) longForm = full;  // a path that does not exist keeps its form
  std::wstring out = withoutExtendedPrefix(longForm);
  // "C:\Games\\" loses both separators. "C:\" keeps its own, since "C:" means something else, and
  // the size test keeps a lone "\" from becoming empty.
  while (out.size() > 1 && (out.back() == L'\\' || out.back() == L'/') &&
         !(out.size() == 3 && out[1] == L':') && out != L"\\\\")
    out.pop_back();
  return out;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

std::wstring fileNameOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring folderOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return std::wstring();
  // For "C:\a.lnk" the cut is at 2, and plain "C:" would mean the drive's current folder.
  if (cut == 2 && path[1] == L':') return path.substr(0, 3);  // the drive root itself
  return path.substr(0, cut);
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

bool canAccess(const std::wstring& path, DWORD mask) {
  DWORD need = 0;
  // This call is expected to fail and only report the size; a size still at 0 means the descriptor
  // cannot be read.
  GetFileSecurityW(path.c_str(), kDescriptorParts, nullptr, 0, &need);
  if (need == 0) return true;
  std::vector<BYTE> sd(need);
  if (!GetFileSecurityW(path.c_str(), kDescriptorParts, sd.data(), need, &need)) return true;
  return granted(sd.data(), mask, {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS});
}

bool canAccessKey(HKEY key, DWORD mask) {
  DWORD need = 0;
  if (RegGetKeySecurity(key, kDescriptorParts, nullptr, &need) != ERROR_INSUFFICIENT_BUFFER || need == 0)
    return true;
  std::vector<BYTE> sd(need);
  if (RegGetKeySecurity(key, kDescriptorParts, sd.data(), &need) != ERROR_SUCCESS) return true;
  return granted(sd.data(), mask, {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS});
}

bool pathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isReadOnlyFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool mayDelete(const ShortcutContext& ctx, const std::wstring& path) {
  return ctx.fileAccess(path, kDeleteSelf) || ctx.fileAccess(folderOf(path), kDeleteChild);
}

bool mayAddFile(const ShortcutContext& ctx, const std::wstring& folder) {
  return ctx.fileAccess(folder, kAddFileOrWriteData);
}

bool mayWriteData(const ShortcutContext& ctx, const std::wstring& path) {
  return ctx.fileAccess(path, kAddFileOrWriteData);
}
