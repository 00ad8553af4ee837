// Test-only views of a file's security on Windows, in the system's string
// form (SDDL), so a failure shows what the file was given.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>

namespace security {

// The parts (OWNER_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION) of a
// file's security descriptor as a string; "unreadable" when it cannot be read.
inline std::string of_file(const std::string& path, SECURITY_INFORMATION parts) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return "unreadable";
    }
    char* text = nullptr;
    std::string result = "unconvertible";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts, &text,
                                                             nullptr) != 0) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// Sets a file's access list from its string form ("D:P(A;;FA;;;S-1-...)").
inline bool set_access_list(const std::string& path, const std::string& access_list) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(access_list.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == 0) {
        return false;
    }
    const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return set;
}

// The process's user as a SID string.
inline std::string user() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return "unknown";
    }
    DWORD user[64];
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    char* text = nullptr;
    if (got == 0 || ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text) == 0) {
        return "unknown";
    }
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Whom the entries of an access list in string form name ("WD", "SY", a SID).
inline std::set<std::string> trustees(const std::string& access_list) {
    std::set<std::string> names;
    for (std::size_t close = access_list.find(')'); close != std::string::npos;
         close = access_list.find(')', close + 1)) {
        const std::size_t last_separator = access_list.rfind(';', close);
        names.insert(access_list.substr(last_separator + 1, close - last_separator - 1));
    }
    return names;
}

} // namespace security
