// Rules for the names of files the program gives: an exported photo's name
// and a renamed photo's name are cleaned alike, and a name that would break
// other tools (a line break in a listing, a name the file system refuses)
// never reaches the disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnfeld {

// The longest file name, in bytes, that the usual file systems accept.
constexpr size_t kMaxFileNameBytes = 255;

// The C0 and C1 control characters, U+0000 to U+001F and U+007F to U+009F:
// a tab or a line break in a name splits it in every listing and script.
bool is_control_character(char32_t c);

// Characters that a cleaned name never holds: the control characters and
// " * / : < > ? \ |, which Windows refuses and a shared drive would too.
bool is_refused_in_names(char32_t c);

// One name part as the export writes it: every refused character becomes
// "_", white space and then dots are stripped from both ends, white space
// once more; nothing left gives "未命名"; longer than 150 bytes is cut at a
// character boundary; a Windows device name (CON, COM1, ...) gets "_" in
// front. Never empty, never "." or "..", at most 151 bytes.
std::string clean_name_part(std::string_view piece);

// Why a file name cannot be given, in the words the user reads, or none.
// Checks what every caller shares: no control character, at most
// kMaxFileNameBytes bytes.
std::optional<std::string> file_name_problem(std::string_view name);

}  // namespace tarnfeld
