#include "protocol/protocol_folders.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "protocol/protocol_description.h"
#include "protocol/protocol_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace scooter {

namespace {

// The protocols read from files, with their registrations: kept for the
// whole run (a worker may hold a description's pointer until it stops).
struct Loaded {
  std::vector<std::unique_ptr<LoadedProtocol>> protocols;
  std::vector<ProtocolRegistration> registrations;
  std::vector<std::string> errors;
};
Loaded& Store() {
  static auto* store = new Loaded;  // never destroyed: see above
  return *store;
}
std::mutex loading;  // guards Store() while folders are read

bool IsBuiltInText(std::string_view text) {
  const auto files = BuiltInProtocolFiles();
  return std::any_of(files.begin(), files.end(), [text](const BuiltInProtocolFile& f) { return f.text == text; });
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::FILE* f = nullptr;
#ifdef _WIN32
  f = _wfopen(path.c_str(), L"rb");
#else
  f = std::fopen(path.c_str(), "rb");
#endif
  std::string text;
  if (f == nullptr) return text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMostProtocolFileBytes)
    text.append(buffer, n);
  std::fclose(f);
  return text;
}

std::optional<std::filesystem::path> Environment(const char* name) {
#ifdef _WIN32
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide.c_str());
  if (value == nullptr || *value == 0) return std::nullopt;
  return std::filesystem::path(value);
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::nullopt;
  return std::filesystem::path(value);
#endif
}

// One file: read, checked against the registry, registered.
void LoadFile(const std::filesystem::path& path, Loaded& store, std::vector<std::string>& errors) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  ProtocolFileResult result;
  if (!ec && size <= kMostProtocolFileBytes) {
    const std::string text = ReadWhole(path);
    // The package ships the built-in protocols' own files, for reading:
    // they are the built-in protocols, already there.
    if (IsBuiltInText(text)) return;
    result = ParseProtocolText(text, path.string());
  } else {
    result = LoadProtocolFile(path);  // says why
  }
  for (const ProtocolFileError& e : result.errors) errors.push_back(e.Text());
  if (!result.protocol) return;
  LoadedProtocol& p = *result.protocol;
  const std::string where = path.string() + ":" + std::to_string(p.idLine) + ": id: ";
  const ProtocolDescription* taken = FindProtocol(p.description.commandLineName);
  if (taken != nullptr) {
    const auto builtIns = BuiltInProtocols();
    const bool builtIn =
        std::any_of(builtIns.begin(), builtIns.end(), [taken](const ProtocolDescription* d) { return d == taken; });
    std::string owner = "another file";
    for (const auto& other : store.protocols) {
      if (other->id == p.id) owner = other->source;
    }
    errors.push_back(where + "\"" + p.id + "\" is " + (builtIn ? "a built-in protocol's" : "taken by " + owner));
    return;
  }
  ProtocolRegistration registration = RegisterProtocol(p.description);
  if (!registration) {
    errors.push_back(where + "\"" + p.id + "\" is not loaded: too many protocols");
    return;
  }
  store.protocols.push_back(std::move(result.protocol));
  store.registrations.push_back(std::move(registration));
}

}  // namespace

std::vector<std::filesystem::path> StandardProtocolFolders() {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path sub = std::filesystem::path("scooter-bench-tools") / "protocols";
#ifdef _WIN32
  if (const auto appData = Environment("APPDATA")) folders.push_back(*appData / sub);
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n > 0 && n < MAX_PATH) folders.push_back(std::filesystem::path(exe).parent_path() / "protocols");
#else
  folders.push_back(std::filesystem::path("/usr/share") / sub);
#ifdef BENCH_TOOLS_INSTALL_DATADIR
  const std::filesystem::path installed = std::filesystem::path(BENCH_TOOLS_INSTALL_DATADIR) / sub;
  if (installed != folders.front()) folders.push_back(installed);
#endif
  if (const auto dataHome = Environment("XDG_DATA_HOME")) {
    folders.push_back(*dataHome / sub);
  } else if (const auto home = Environment("HOME")) {
    folders.push_back(*home / ".local" / "share" / sub);
  }
#endif
  return folders;
}

std::vector<std::string> LoadProtocolFolders(const std::vector<std::filesystem::path>& folders) {
  const std::lock_guard lock(loading);
  Loaded& store = Store();
  std::vector<std::string> errors;
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;  // a folder not made is no mistake
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".toml" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) errors.push_back(folder.string() + ": cannot be listed (" + ec.message() + ")");
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) LoadFile(file, store, errors);
  }
  store.errors.insert(store.errors.end(), errors.begin(), errors.end());
  return errors;
}

const std::vector<std::string>& ProtocolLoadErrors() { return Store().errors; }

int CheckProtocolFile(const std::filesystem::path& file, std::FILE* out, std::FILE* err) {
  const ProtocolFileResult result = LoadProtocolFile(file);
  if (!result.protocol) {
    for (const ProtocolFileError& e : result.errors) std::fprintf(err, "%s\n", e.Text().c_str());
    return 2;
  }
  const LoadedProtocol& p = *result.protocol;
  const auto builtIns = BuiltInProtocols();
  const bool builtIn = std::any_of(builtIns.begin(), builtIns.end(), [&p](const ProtocolDescription* d) {
    return d->commandLineName == p.description.commandLineName;
  });
  if (builtIn && !IsBuiltInText(ReadWhole(file))) {
    std::fprintf(err, "%s:%zu: id: \"%s\" is a built-in protocol's\n", file.string().c_str(), p.idLine, p.id.c_str());
    return 2;
  }
  std::fputs(DescribeProtocol(p.description).c_str(), out);
  return 0;
}

std::optional<int> SetUpProtocols(int& argc, char** argv, std::FILE* out, std::FILE* err) {
  std::vector<std::filesystem::path> extra;
  std::optional<std::filesystem::path> check;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    std::string_view name;
    for (const std::string_view option : {"--protocols", "--check-protocol"}) {
      if (arg == option) {
        name = option;
        if (i + 1 >= argc) {
          std::fprintf(err, "%s needs a value (%s)\n", argv[i], option == "--protocols" ? "DIR" : "FILE");
          return 2;
        }
        value = argv[++i];
      } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
        name = option;
        value = arg.substr(option.size() + 1);
      }
    }
    if (arg == "--") {  // what follows is no option of ours
      while (i < argc) argv[kept++] = argv[i++];
      break;
    }
    if (!value) {
      argv[kept++] = argv[i];
      continue;
    }
    if (name == "--protocols")
      extra.emplace_back(std::string(*value));
    else
      check = std::filesystem::path(std::string(*value));
  }
  argc = kept;
  argv[argc] = nullptr;

  std::vector<std::filesystem::path> folders = StandardProtocolFolders();
  folders.insert(folders.end(), extra.begin(), extra.end());
  const std::vector<std::string> errors = LoadProtocolFolders(folders);
  if (check) return CheckProtocolFile(*check, out, err);
  for (const std::string& e : errors) std::fprintf(err, "%s\n", e.c_str());
  return std::nullopt;
}

}  // namespace scooter
