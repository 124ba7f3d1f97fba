// multipart/form-data bodies (RFC 7578) as the fake platform reads them, strictly, so tests
// see exactly what a client sent: field names, file names, each part's own headers and bytes.
#pragma once

#include "fakeplatform/fake_platform.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::fake {

struct FormPart {
    std::map<std::string, std::string> headers; // lower-case names
    std::string name; // the Content-Disposition `name`
    std::optional<std::string> filename; // the Content-Disposition `filename`, as sent
    std::string content;
};

// The parts of a request whose Content-Type is multipart/form-data with a boundary; nullopt
// when the type is another, the boundary is missing, or the body does not follow the format
// (every part delimited, headers ended by an empty line, a closing delimiter, nothing but an
// optional line break after it).
std::optional<std::vector<FormPart>> parse_multipart(const Request& request);

} // namespace qv::fake
