#include "ledger/ledger_url.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ov::ledger {

namespace {

using Span = std::pair<std::size_t, std::size_t>;  // [first, last) of the URL

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" as "A", as libpq decodes a URL's pieces; a broken escape is kept as written.
std::string Decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where a PostgreSQL URL holds a password, in order and apart: after the user's colon up to the
// last "@" (a password may hold "/", "?" or "@" that a careful URL would escape), and the value
// of each parameter whose name decodes to "password", wherever a "?" or "&" starts one.
std::vector<Span> Passwords(const std::string& url) {
    std::vector<Span> spans;
    if (KindOf(url) != LedgerKind::Postgres) return spans;
    const std::size_t authority = url.find("://") + 3;
    const std::size_t at = url.rfind('@');
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = url.find(':', authority);
        if (colon != std::string::npos && colon < at) spans.emplace_back(colon + 1, at);
    }
    for (std::size_t start = url.find_first_of("?&", authority); start != std::string::npos;
         start = url.find_first_of("?&", start + 1)) {
        const std::size_t end = std::min(url.find('&', start + 1), url.size());
        const std::size_t equals = url.find('=', start + 1);
        if (equals < end && Decoded(url.substr(start + 1, equals - start - 1)) == "password")
            spans.emplace_back(equals + 1, end);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<Span> apart;
    for (const Span& span : spans) {
        if (!apart.empty() && span.first <= apart.back().second)
            apart.back().second = std::max(apart.back().second, span.second);
        else
            apart.push_back(span);
    }
    return apart;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

LedgerKind KindOf(const std::string& url) {
    if (url.rfind("sqlite:", 0) == 0 && url.size() > 7) return LedgerKind::Sqlite;
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return LedgerKind::Postgres;
    return LedgerKind::Unknown;
}

std::string SqlitePath(const std::string& url) { return url.substr(7); }

std::string RedactedUrl(const std::string& url) {
    std::string out;
    std::size_t from = 0;
    for (const auto& [first, last] : Passwords(url)) {
        out += url.substr(from, first - from) + "***";
        from = last;
    }
    return out + url.substr(from);
}

std::string MaskedReason(const std::string& reason, const std::string& url) {
    std::string out = reason;
    const std::string redacted = RedactedUrl(url);
    ReplaceAll(out, url, redacted);
    for (const auto& [first, last] : Passwords(url)) {
        const std::string written = url.substr(first, last - first);
        ReplaceAll(out, written, "***");
        ReplaceAll(out, Decoded(written), "***");
    }
    return out;
}

}  // namespace ov::ledger
