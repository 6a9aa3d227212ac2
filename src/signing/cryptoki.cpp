/*
 * Turns a PKCS#11 return value into a message that names the call, what the value means, and the
 * value in hexadecimal. The meanings come from a fixed table that is searched in full on each
 * call. Values not in the table are described as the module maker's own when they are at or above
 * CKR_VENDOR_DEFINED, and as unknown otherwise.
 */
#include "signing/cryptoki.h"

#include <cstdio>

namespace ov {

namespace {

// Pairs one return value with the text shown for it.
struct ReturnText {
    CK_RV rv;
    const char* text;
};

// The values a signing meets in practice; the rest are named by their number alone.
constexpr ReturnText kTexts[] = {
    {CKR_OK, "no error"},
    {CKR_CANCEL, "cancelled"},
    {CKR_HOST_MEMORY, "the module ran out of memory"},
    {CKR_SLOT_ID_INVALID, "no such slot"},
    {CKR_GENERAL_ERROR, "the module failed for a reason of its own"},
    {CKR_FUNCTION_FAILED, "the function failed"},
    {CKR_ARGUMENTS_BAD, "the arguments are not valid"},
    {CKR_NEED_TO_CREATE_THREADS, "the module needs to start threads of its own"},
    {CKR_CANT_LOCK, "the module cannot lock as asked"},
    {CKR_ATTRIBUTE_SENSITIVE, "the attribute is sensitive and may not be read"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "no such attribute"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "the attribute's value is not valid"},
    {CKR_DATA_INVALID, "the data are not valid for the mechanism"},
    {CKR_DATA_LEN_RANGE, "the data have the wrong length for the mechanism"},
    {CKR_DEVICE_ERROR, "the device failed"},
    {CKR_DEVICE_MEMORY, "the device ran out of memory"},
    {CKR_DEVICE_REMOVED, "the device was removed"},
    {CKR_FUNCTION_CANCELED, "the function was cancelled"},
    {CKR_FUNCTION_NOT_SUPPORTED, "the module does not offer this function"},
    {CKR_KEY_HANDLE_INVALID, "no such key"},
    {CKR_KEY_SIZE_RANGE, "the key's size is out of the mechanism's range"},
    {CKR_KEY_TYPE_INCONSISTENT, "the key's type does not fit the mechanism"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "the key may not be used for this"},
    {CKR_MECHANISM_INVALID, "the mechanism is not offered"},
    {CKR_MECHANISM_PARAM_INVALID, "the mechanism's parameters are not valid"},
    {CKR_OBJECT_HANDLE_INVALID, "no such object"},
    {CKR_OPERATION_ACTIVE, "another operation is active"},
    {CKR_OPERATION_NOT_INITIALIZED, "no operation was started"},
    {CKR_PIN_INCORRECT, "the PIN is incorrect"},
    {CKR_PIN_INVALID, "the PIN holds characters the token does not take"},
    {CKR_PIN_LEN_RANGE, "the PIN is too long or too short"},
    {CKR_PIN_EXPIRED, "the PIN has expired"},
    {CKR_PIN_LOCKED, "the PIN is locked"},
    {CKR_SESSION_CLOSED, "the session was closed"},
    {CKR_SESSION_COUNT, "the token has too many sessions open"},
    {CKR_SESSION_HANDLE_INVALID, "no such session"},
    {CKR_TOKEN_NOT_PRESENT, "the token is not present"},
    {CKR_TOKEN_NOT_RECOGNIZED, "the token is not recognised"},
    {CKR_USER_ALREADY_LOGGED_IN, "already logged in"},
    {CKR_USER_NOT_LOGGED_IN, "not logged in"},
    {CKR_USER_PIN_NOT_INITIALIZED, "the token's user PIN was never set"},
    {CKR_USER_TYPE_INVALID, "no such user type"},
    {CKR_BUFFER_TOO_SMALL, "the buffer is too small"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "the module was not initialised"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "the module was already initialised"},
};

}  // namespace

std::string Pkcs11Cause(const char* call, CK_RV rv) {
    // The default text depends only on whether the value lies in the range the standard leaves to
    // module makers.
    const char* text = rv >= CKR_VENDOR_DEFINED ? "a value of the module's maker" : "unknown error";
    // The search has no early exit, so if a value appeared twice in the table its last entry would
    // win; a hit replaces the default text.
    for (const ReturnText& t : kTexts)
        if (t.rv == rv) text = t.text;
    char number[32];
    // The cast passes the value as the unsigned long that %lX expects. The buffer holds the
    // surrounding text plus up to 16 hex digits.
    std::snprintf(number, sizeof(number), " (CKR 0x%lX)", static_cast<unsigned long>(rv));
    return std::string(call) + ": " + text + number;
}

}  // namespace ov
