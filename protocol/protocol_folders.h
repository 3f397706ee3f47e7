// Where protocols come from, and the two options every program takes for
// them. The built-in protocols are always there; then, in order, the
// package's folder, the user's folder (on Windows also protocols\ beside the
// executable) and each --protocols DIR. Every *.toml file of each is read
// and its protocol registered (RegisterProtocol); a file that fails is
// skipped with its reason on standard error and kept (ProtocolLoadErrors).
//
// Runs once, at the start of main(), before any link or window exists.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scooter {

// What the option texts say of them (--help of every program).
inline constexpr std::string_view kProtocolsOptionHelp =
    "also read the protocol files (*.toml) of DIR; may be given more than once";
inline constexpr std::string_view kCheckProtocolOptionHelp =
    "check the protocol file FILE, print what it describes and exit (0 good, 2 not)";

// The folders searched before any --protocols DIR, in order: the package's,
// the user's ($XDG_DATA_HOME or ~/.local/share; %APPDATA% on Windows), and on
// Windows protocols\ beside the executable.
std::vector<std::filesystem::path> StandardProtocolFolders();

// Reads and registers the protocols of `folders`, each folder's files in
// name order. Returns the reasons of the files that failed, one line each
// ("FILE:LINE: KEY: REASON"), which are also added to ProtocolLoadErrors().
std::vector<std::string> LoadProtocolFolders(const std::vector<std::filesystem::path>& folders);

// Every reason a protocol file was skipped in this run, for the windows'
// status line.
const std::vector<std::string>& ProtocolLoadErrors();

// --check-protocol FILE: what the file describes on `out`, 0; or its
// mistakes on `err`, 2.
int CheckProtocolFile(const std::filesystem::path& file, std::FILE* out, std::FILE* err);

// The protocol options of main(): takes --protocols DIR (or --protocols=DIR)
// and --check-protocol FILE out of argv, so the program's own parser never
// sees them, then loads the standard folders and each DIR. Returns the exit
// status when the program is to end here (--check-protocol, or one of the
// two given without its value), nullopt to go on.
std::optional<int> SetUpProtocols(int& argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace scooter
