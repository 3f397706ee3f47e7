// Protocols as files: a TOML text (docs/protocol-files.md) read into a
// description that owns every table and text it points at. A file is data
// only: it is bounded in size, in its names and in its fields, and nothing
// in it runs: the windows' default texts and the V/T trackbar's curve are
// data of the file too.
//
// Pure: parsing touches no global state except the field names it interns
// (InternField). Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol_description.h"

namespace scooter {

inline constexpr std::size_t kMostProtocolFileBytes = 64 * 1024;
inline constexpr std::size_t kMostNameLength = 64;   // ids and field names
inline constexpr std::size_t kMostTextLength = 128;  // titles, units, item texts (bytes)

// One mistake: where it is (line 0: the file as a whole) and why.
struct ProtocolFileError {
  std::string file;
  std::size_t line = 0;
  std::string key;  // "request.field[2].byte"; empty for the file as a whole
  std::string reason;
  // "FILE:LINE: KEY: REASON"
  std::string Text() const;
};

// A description read from a file, with the storage it points into. Not
// movable: the description holds pointers to its own members.
class LoadedProtocol {
 public:
  LoadedProtocol() = default;
  LoadedProtocol(const LoadedProtocol&) = delete;
  LoadedProtocol& operator=(const LoadedProtocol&) = delete;

  const ProtocolDescription& Description() const { return description; }

  ProtocolDescription description{};
  // Storage behind `description`.
  std::string id, title, logName, controllerItem, displayItem;
  std::deque<std::string> texts;                     // field titles and units
  std::deque<std::array<std::uint8_t, 128>> tables;  // mask tables
  std::vector<std::uint8_t> requestMasked, responseMasked;
  std::vector<FieldRow> fields, unsentFields;
  std::vector<std::uint8_t> requestCompose, responseCompose;  // the compose texts
  std::vector<FieldRow> requestComposeFields, responseComposeFields;
  std::string source;      // the file it came from
  std::size_t idLine = 0;  // the line of its id
};

struct ProtocolFileResult {
  std::unique_ptr<LoadedProtocol> protocol;  // null when there are errors
  std::vector<ProtocolFileError> errors;
};

// Reads a protocol from `text`; `fileName` names it in the errors.
ProtocolFileResult ParseProtocolText(std::string_view text, const std::string& fileName);
// Reads the file (refused above kMostProtocolFileBytes, unread).
ProtocolFileResult LoadProtocolFile(const std::filesystem::path& path);

// What --check-protocol prints of a description: id, title, baud, and each
// direction's start, length, checksum and fields.
std::string DescribeProtocol(const ProtocolDescription& d);

// The built-in protocols' own files, compiled in: file name and text.
struct BuiltInProtocolFile {
  std::string_view name;
  std::string_view text;
};
std::span<const BuiltInProtocolFile> BuiltInProtocolFiles();

}  // namespace scooter
