#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signing/cryptoki.h"

namespace ov {

// A "pkcs11:" URI (RFC 7512) as the signer reads it: its path names the module, the slot, the
// token and the object, its query where the module and the PIN are. Values are percent-decoded;
// an attribute left out matches anything, one given matches its field exactly (the token's
// blank padding aside).
struct Pkcs11Uri {
    // The token's information.
    std::optional<std::string> token, manufacturer, serial, model;
    // The slot's.
    std::optional<CK_SLOT_ID> slotId;
    std::optional<std::string> slotDescription, slotManufacturer;
    // The module's.
    std::optional<std::string> libraryManufacturer, libraryDescription;
    std::optional<CK_VERSION> libraryVersion;
    // The object: its label (object=), its CKA_ID bytes (id=) and its class (type=).
    std::optional<std::string> object;
    std::optional<std::vector<std::uint8_t>> id;
    std::optional<CK_OBJECT_CLASS> type;
    // The query. Other query attributes are left to whoever knows them.
    std::optional<std::string> modulePath, moduleName, pinSource;

    bool Matches(const CK_INFO& module) const;
    bool Matches(CK_SLOT_ID id, const CK_SLOT_INFO& slot) const;
    bool Matches(const CK_TOKEN_INFO& info) const;
};

// Reads a "pkcs11:" URI. One that is not well formed (an attribute this reader does not know, a
// bad percent escape, a value longer than its field, an attribute given twice, white space)
// raises a LoaderError of kind Key: "not a PKCS#11 URI: TEXT" with what is wrong as its cause.
// So does one that carries the PIN itself (pin-value=), which any user may read where the URI
// is written (the process list, a settings file): the PIN has its own sources.
Pkcs11Uri ParsePkcs11Uri(const std::string& text);

}  // namespace ov
