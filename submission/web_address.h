// The highscore list's address as a request. Both window bindings send exactly what this makes of
// an address, so a server sees the same request line from Linux and from Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

struct WebAddress {
    bool secure = false;     // https
    std::string host;        // a name or address; an IPv6 address without its brackets
    std::uint16_t port = 0;  // 80 or 443 unless the address gives one
    std::string target;      // path and query, percent-encoded; "/" when the address has none
    std::string encoded;     // the whole address as requested: scheme, host, port and target
};

// Why `address` (a Windows-1252 text) cannot be requested, or nothing when it can. Only http and
// https addresses with a plain host are requested; an address with a fragment ("#") is refused,
// since everything after the "#" (the numbers of a submission among it) would never reach the
// server, and so is one with a user name or password, which would travel and be kept in the clear.
std::optional<std::string> webAddressProblem(std::string_view address);

// Why a submission's numbers cannot be appended to `base`, the highscore list's base address, or
// nothing when they can: the problems of webAddressProblem, and an address that ends at its host
// or port ("http://host:8080"), where the numbers would join the host or the port.
std::optional<std::string> baseAddressProblem(std::string_view base);

// The address as a request. Fails with NavigationRefused, naming the address and the problem.
// Characters of the path and query that a request line cannot carry are percent-encoded as UTF-8,
// as browsers do; a "%" that starts no valid escape is encoded too.
WebAddress parseWebAddress(std::string_view address);

// `base` as the highscore list's base address, before any numbers are appended: fails as
// parseWebAddress does, and also for the addresses that baseAddressProblem refuses.
WebAddress parseBaseAddress(std::string_view base);

}  // namespace vandrel
