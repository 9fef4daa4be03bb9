#include "platform/seal.h"

#include <cstring>
#include <new>

#include <windows.h>
#include <dpapi.h>

namespace {

// Sealed by the Data Protection API: only this Windows user, on this
// machine (or with this user's roaming profile), can open it.
const unsigned char kSealDpapi = 0x02;

// Ties the blob to this use, so a blob some other program sealed for the
// same user does not open here.
const char kEntropy[] = "Brakvel remembered sign-in";

DATA_BLOB entropyBlob() {
    DATA_BLOB e;
    e.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
    e.cbData = sizeof kEntropy - 1;
    return e;
}

}  // namespace

bool sealData(const std::string& plain, std::string& sealed) {
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()));
    in.cbData = static_cast<DWORD>(plain.size());
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, L"Brakvel", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    bool ok = false;
    try {
        std::string result(1, static_cast<char>(kSealDpapi));
        result.append(reinterpret_cast<const char*>(out.pbData), out.cbData);
        sealed.swap(result);
        ok = true;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    LocalFree(out.pbData);
    return ok;
}

bool unsealData(const std::string& sealed, std::string& plain) {
    if (sealed.size() < 2 || static_cast<unsigned char>(sealed[0]) != kSealDpapi) return false;
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data() + 1));
    in.cbData = static_cast<DWORD>(sealed.size() - 1);
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB out = {0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    bool ok = false;
    try {
        std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
        plain.swap(result);
        ok = true;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return ok;
}
