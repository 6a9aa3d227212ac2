#pragma once

// The PKCS#11 (Cryptoki) interface and the texts of its return values. Linux reads the header of
// the p11-kit it links; Windows reads the same header from third_party/p11-kit, with the 1-byte
// structure packing every Windows module is built with (the header asks for it too: this makes
// it so whichever copy is read, and the assertion below proves it).

#include <cstddef>
#include <string>

#ifdef _WIN32
#pragma pack(push, 1)
#include <p11-kit/pkcs11.h>
#pragma pack(pop)
static_assert(offsetof(CK_ATTRIBUTE, pValue) == sizeof(CK_ATTRIBUTE_TYPE),
              "Cryptoki structures on Windows are packed to 1 byte");
#else
#include <p11-kit/pkcs11.h>
#endif

namespace ov {

// "C_Login: the PIN is incorrect (CKR 0xA0)": which call, what its return value means, and the
// value itself (a maker's own value reads "a value of the module's maker").
std::string Pkcs11Cause(const char* call, CK_RV rv);

}  // namespace ov
