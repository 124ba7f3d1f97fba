// JSON values, the strict reader used for platform replies and page payloads, and small helpers.
#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv {

using Json = nlohmann::json;
// For JSON written with a fixed member order (files a person may read, wire objects whose
// order is part of the contract).
using OrderedJson = nlohmann::ordered_json;

// Reads exactly one JSON value. Refuses a byte-order mark, a key that occurs twice in one
// object (at any depth), invalid UTF-8 and anything but white space after the value. The
// error text describes the problem with its position ("duplicate key `a` at byte 12").
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_json_strict_ordered(std::string_view text);

// Lenient reading for files we wrote ourselves: nullopt on any problem.
std::optional<Json> parse_json_lenient(std::string_view text);
// The same, keeping each object's members in the order they were written (messages whose
// payloads are passed on to other readers unchanged).
std::optional<OrderedJson> parse_json_lenient_ordered(std::string_view text);

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD).
std::string dump_json(const Json& j, int indent = -1);
std::string dump_json(const OrderedJson& j, int indent = -1);

// Appends `text` as a JSON string body (no quotes), escaped as the JSON writer does: '"', '\\'
// and control characters; everything else, UTF-8 included, as it is.
void append_json_escaped(std::string& out, std::string_view text);
// The end of the run of bytes from text[i] that a JSON string holds as they are (up to the first
// '"', '\\' or control byte).
std::size_t json_plain_run_end(std::string_view text, std::size_t i);
// `text` as a quoted JSON string.
std::string json_quoted(std::string_view text);

// Name of a JSON value's type as the decoder reports it ("a string", "null", ...).
std::string json_type_name(const Json& j);

} // namespace qv
