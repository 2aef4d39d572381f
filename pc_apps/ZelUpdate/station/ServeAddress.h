// The address a station's page is served on, as --serve (or `serve` in a station file) gives
// it: "[ADDR:]PORT". ADDR is an IPv4 address ("0.0.0.0", "192.168.1.20"), an IPv6 address in
// brackets ("[::]", "[::1]") or a host name ("station-4.local"); without it the station's own
// machine alone (127.0.0.1). PORT is 1 to 65535. Only the form is checked here: whether the
// address can be bound is the server's to find out.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::station {

struct ServeAddress {
    std::string host;  // without brackets: "127.0.0.1", "::1", "station-4.local"
    std::uint16_t port = 0;
    bool ipv6 = false;  // `host` was given in brackets
};

inline constexpr const char* kDefaultServeHost = "127.0.0.1";

namespace serve_address_detail {

inline bool Number(std::string_view text, unsigned max, unsigned& value) {
    if (text.empty() || text.size() > 5 || text.front() == '+') return false;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failed == std::errc{} && end == text.data() + text.size() && value <= max;
}

inline bool Ipv4(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const std::string_view digits = part < 3 ? text.substr(0, dot) : text;
        if ((part < 3 && dot == std::string_view::npos) || digits.size() > 3) return false;
        unsigned value = 0;
        if (!Number(digits, 255, value)) return false;
        if (part < 3) text.remove_prefix(dot + 1);
    }
    return true;
}

// Hex groups, colons (one "::" at most) and an IPv4 tail: the form, not every rule of RFC 4291.
inline bool Ipv6(std::string_view text) {
    if (text.size() < 2 || text.size() > 45 || text.find(':') == std::string_view::npos) return false;
    if (text.find("::") != text.rfind("::")) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

// RFC 1123 labels: letters, digits and '-' (not at a label's ends), at most 63 each.
inline bool HostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t label = 0;
    char previous = '.';
    for (const char c : text) {
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alnum && !(c == '-' && label > 0)) return false;
            if (++label > 63) return false;
        }
        previous = c;
    }
    return previous != '-' && previous != '.';
}

}  // namespace serve_address_detail

// The address `text` gives, or none when it is not one.
inline std::optional<ServeAddress> ParseServeAddress(std::string_view text) {
    namespace d = serve_address_detail;
    ServeAddress address;
    std::string_view port = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
            if (!d::Ipv6(host)) return std::nullopt;
            address.ipv6 = true;
        } else {
            const bool dotted = !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
            if (dotted ? !d::Ipv4(host) : !d::HostName(host)) return std::nullopt;
        }
        address.host = host;
    } else {
        address.host = kDefaultServeHost;
    }
    unsigned number = 0;
    if (!d::Number(port, 65535, number) || number == 0) return std::nullopt;
    address.port = static_cast<std::uint16_t>(number);
    return address;
}

}  // namespace zel::station
