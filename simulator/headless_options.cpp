// The command line of the headless mode: the common options and the
// program's controls, checked into Options, and the usage text made from the
// same tables.
#include "simulator/headless.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "link/utf8_path.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "protocol/protocol_folders.h"
#include "protocol/protocol_registry.h"
#include "simulator/headless_detail.h"

namespace scooter::headless {
namespace {

// Turns argv into a checked Options and builds the usage text from the same option table and the
// program's controls, so that help and parser share their names. Parse first walks the arguments,
// matching each against the common table and then the controls, and keeps most values as raw text.
// Only after that walk does it check them against each other, because protocol, read command,
// template and replay limit one another and may come in any order. Failures return a message
// through an error string and nothing is printed here. LogRefusal, which words why a log file
// cannot be created, stands apart from that path.
struct Choice {
  std::string_view name;
  int value;
};
// The enum values are held as int so that FindChoice can stay generic; Parse casts the result
// back. Parse spells these names out by hand in its error message, and the help row does too, so a
// new entry has to be added in all three places.
constexpr Choice kReads[] = {{"single", static_cast<int>(ReadCommand::Single)},
                             {"continuous", static_cast<int>(ReadCommand::Continuous)},
                             {"capture", static_cast<int>(ReadCommand::Capture)}};

// How the help names the port and the ways to stop a run: Windows has COM
// ports and a console to close, not device paths and signals.
#ifdef _WIN32
constexpr std::string_view kPortHelp = "COM port to open (COM3, \\\\.\\COM10); required";
constexpr std::string_view kStopWays = "Ctrl+C or closing the console";
#else
constexpr std::string_view kPortHelp = "serial device (also a pseudo-terminal) to open; required";
constexpr std::string_view kStopWays = "SIGINT/SIGTERM/SIGHUP/SIGQUIT";
#endif

// The common options; the program's controls follow them.
enum class Common {
  Headless, Port, Protocol, Read, Simulate, Template, Seconds, Help, Version, Frames, Log,
  Reconnect, Replay, ReplayAll, Loop, Set
};
struct CommonOption {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;
  Common id;
};
constexpr CommonOption kCommon[] = {
    {"headless", "", "run without a window", Common::Headless},
    {"port", "PATH", kPortHelp, Common::Port},
    {"protocol", "NAME", "", Common::Protocol},  // the help lists the registry (ProtocolHelp)
    {"read", "COMMAND", "single, continuous or capture (default single)", Common::Read},
    {"simulate", "", "tick the simulate box: send frames while reading", Common::Simulate},
    {"template", "\"HEX ...\"", "the template box's text", Common::Template},
    {"set", "NAME=VALUE",
     "set a field of every frame sent (repeatable; fields below); wins over the control writing it",
     Common::Set},
    {"seconds", "S", "stop after S seconds (S > 0)", Common::Seconds},
    {"frames", "", "print a frame event for every frame read or written, a noise event for bytes that formed none",
     Common::Frames},
    {"log", "FILE", "write the frame and noise events into FILE, a new file (never replaced)", Common::Log},
    {"reconnect", "", "when the port goes away, wait for it and reopen it (device_lost, reconnected)",
     Common::Reconnect},
    {"replay", "FILE", "send the frames of a capture file or frame log instead of a read command", Common::Replay},
    {"replay-all", "", "with --replay: send the frames of both directions", Common::ReplayAll},
    {"loop", "", "with --replay: play the file again and again", Common::Loop},
    {"help", "", "show this text (also -h)", Common::Help},
    {"version", "", "print the version", Common::Version},
};

// The whole text must be consumed, so "3x" fails because parsing stops before the end, and so do "
// 3" and "+3", which from_chars does not accept. A number too large for int comes back as an error
// code, not as a wrapped value.
bool ParseWhole(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && at == end;
}

// "1.5", "90", "1e9": any finite number (none too large: the deadline is
// clamped to what the clock holds).
bool ParseSeconds(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite turns away. Zero and negative numbers
  // pass here; Parse refuses them.
  return !text.empty() && ec == std::errc() && at == end && std::isfinite(value);
}

template <std::size_t N>
std::optional<int> FindChoice(const Choice (&choices)[N], std::string_view name) {
  for (const Choice& c : choices) {
    if (c.name == name) return c.value;
  }
  return std::nullopt;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// "a, b or c" ("a" alone, "a or b" for two); `last` is the word before the
// last name.
std::string NameList(const std::vector<std::string_view>& names, std::string_view separator, std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The word before the final name replaces the separator. With names a, b, c, separator ", "
    // and last " or ", the steps add "a", ", b" and " or c".
    if (i > 0) text += i + 1 == names.size() ? std::string(last) : std::string(separator);
    text += names[i];
  }
  return text;
}

// The names --protocol takes: what the program's protocol combo box lists.
std::vector<std::string_view> ProtocolNames(LinkRole role) {
  std::vector<std::string_view> names;
  for (const ProtocolDescription* d : ComboProtocols(role)) names.push_back(d->commandLineName);
  return names;
}

// "test, halten or qs-s4 (default halten)".
std::string ProtocolHelp(LinkRole role) {
  // The default index is read from a fresh Options, so the help follows the member's initializer
  // and cannot drift from what Parse uses when --protocol is absent.
  const ProtocolDescription* byDefault = ComboProtocol(role, Options{}.protocol);
  std::string help = NameList(ProtocolNames(role), ", ", " or ");
  if (byDefault != nullptr) help += " (default " + std::string(byDefault->commandLineName) + ")";
  return help;
}

// A template on the command line is bytes a user typed without seeing the
// window's box: every token must be a byte in hex, and no more of them than
// the frame takes. (The window's box keeps its own lenient reading.)
bool CheckTemplate(std::string_view text, std::size_t most, std::string& error) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // For the last token find returns npos, which min cuts to the text's length. The token is
    // never empty, because spaces were skipped before this point.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view token = text.substr(at, end - at);
    // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    const bool hex = std::all_of(token.begin(), token.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (token.size() > 2 || !hex) {
      error = "--template: " + Quoted(token) + " is not a byte in hex (1 or 2 hex digits)";
      return false;
    }
    ++count;
    at = end;
  }
  // The count is checked after the tokens, so a malformed token is reported ahead of an excess.
  // "0A 1 FF" counts 3; an empty or blank text counts 0 and passes.
  if (count > most) {
    error =
        "--template: " + std::to_string(count) + " bytes, more than the " + std::to_string(most) + " the frame takes";
    return false;
  }
  return true;
}

// "0x1F" or "31" (a field's bits are often thought of in hex), "-8"; a
// field whose values are not whole takes "12.5" too. The hex form is the
// value, not the raw bits.
bool ParseFieldValue(std::string_view text, const FieldRange& range, double& value) {
  const char* end = text.data() + text.size();
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    std::uint64_t hex = 0;
    const auto [at, ec] = std::from_chars(text.data(), end, hex, 16);
    value = static_cast<double>(hex);
    return !text.empty() && ec == std::errc() && at == end;
  }
  if (range.decimals == 0) {
    std::int64_t whole = 0;
    const auto [at, ec] = std::from_chars(text.data(), end, whole);
    value = static_cast<double>(whole);
    return !text.empty() && ec == std::errc() && at == end;
  }
  const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return !text.empty() && ec == std::errc() && at == end && std::isfinite(value);
}

std::string RangeText(const FieldRange& range) {
  std::string text = RangeValueText(range, range.min) + ".." + RangeValueText(range, range.max);
  if (range.step != 1) text += " in steps of " + RangeValueText(range, range.step);
  return text;
}

// The fields --set names under the protocol chosen, in the frames this
// program sends, each within its range and given once.
bool CheckFieldSettings(const Program& program, const ProtocolDescription* chosen, const std::vector<std::string>& sets,
                        std::vector<Options::FieldSetting>& fields, std::string& error) {
  if (chosen == nullptr || !chosen->framesSent) {
    error = "--set needs --protocol " + NameList(SendingProtocolNames(), ", ", " or ") + "; the " +
            std::string(chosen != nullptr ? chosen->commandLineName : "chosen") + " protocol sends no frames";
    return false;
  }
  const Direction direction = ProtocolDescription::SentDirection(program.role);
  const std::vector<FieldInfo> infos = FieldInfos(*chosen, direction);
  for (const std::string& set : sets) {
    const std::size_t eq = set.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "--set: " + Quoted(set) + " is not NAME=VALUE";
      return false;
    }
    const std::string_view name = std::string_view(set).substr(0, eq);
    const std::string_view text = std::string_view(set).substr(eq + 1);
    const std::optional<FieldInfo> info = FindFieldInfo(*chosen, direction, name);
    if (!info) {
      std::vector<std::string_view> names;
      for (const FieldInfo& s : infos) names.push_back(s.name);
      error = "--set " + set + ": the frames " + std::string(program.name) + " sends under " +
              std::string(chosen->commandLineName) + " have no field " + Quoted(name) + " (they have " +
              NameList(names, ", ", " and ") + ")";
      return false;
    }
    double value = 0;
    if (!ParseFieldValue(text, info->range, value)) {
      error = "--set " + set + ": " + Quoted(text) +
              (info->range.decimals == 0 ? " is not a whole number; " : " is not a number; ") + std::string(name) +
              " is " + RangeText(info->range);
      return false;
    }
    if (!info->range.Holds(value)) {
      error = "--set " + set + ": " + std::string(name) + " is " + RangeText(info->range);
      return false;
    }
    if (std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.field == info->field; })) {
      error = "--set " + std::string(name) + " given twice";
      return false;
    }
    fields.push_back({info->field, value});
  }
  return true;
}

// The fields --set takes, by protocol, for the usage text.
std::string FieldSettingsHelp(const Program& program) {
  std::string text = "\nFields --set takes, by --protocol (NAME RANGE; VALUE in decimal or 0x hex):\n";
  for (const ProtocolDescription* d : ComboProtocols(program.role)) {
    if (!d->framesSent) continue;
    std::string line = "  " + std::string(d->commandLineName) + ":";
    const std::size_t indent = line.size();
    const std::vector<FieldInfo> infos = FieldInfos(*d, ProtocolDescription::SentDirection(program.role));
    for (std::size_t i = 0; i < infos.size(); ++i) {
      const std::string item =
          " " + std::string(infos[i].name) + " " + RangeText(infos[i].range) + (i + 1 < infos.size() ? "," : "");
      if (line.size() + item.size() > 78) {
        text += line + "\n";
        line = std::string(indent, ' ');
      }
      line += item;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

namespace detail {

std::string LogRefusal(const std::string& path, int error) {
  // Only EEXIST needs a closer look, since a create-new open gives it both for a file and for a
  // link; other errors get the system's own text.
  if (error != EEXIST) return std::strerror(error);
  std::error_code ec;
  const std::filesystem::path file = PathFromUtf8(path);
  // symlink_status looks at the link itself and does not follow it, so a link whose target is
  // absent is still recognised as one.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    return "the file exists; it is never replaced";
  }
  const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
  // If the target cannot be read, the message still says it is a link and just leaves the name
  // out.
  return "it is a link" + (ec ? std::string() : " to " + Quoted(Utf8Of(target))) +
         "; the log is never written through a link";
}

}  // namespace detail

// Compares whole arguments and checks nothing else, so it can decide the mode before Parse judges
// the rest of the line.
bool Requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return true;
  }
  return false;
}

std::optional<Options> Parse(const Program& program, int argc, char** argv, std::string& error) {
  Options options;
  std::optional<std::string> port, protocol, read, seconds;
  std::vector<std::optional<int>> controls(program.controls.size());
  std::vector<std::string> sets;  // --set's NAME=VALUE, as given

  std::vector<std::string_view> given;  // every option seen, to refuse repeats
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h") arg = "--help";
    if (!arg.starts_with("--") || arg.size() == 2) {
      error = "unexpected argument " + Quoted(arg);
      return std::nullopt;
    }
    arg.remove_prefix(2);
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }

    const CommonOption* common = nullptr;
    for (const CommonOption& c : kCommon) {
      if (c.name == arg) common = &c;
    }
    std::size_t control = program.controls.size();
    for (std::size_t k = 0; k < program.controls.size() && !common; ++k) {
      if (program.controls[k].name == arg) control = k;
    }
    if (!common && control == program.controls.size()) {
      error = "unknown option --" + std::string(arg);
      return std::nullopt;
    }
    // --set is the one option given again and again (once per field).
    if ((!common || common->id != Common::Set) && std::find(given.begin(), given.end(), arg) != given.end()) {
      error = "--" + std::string(arg) + " given twice";
      return std::nullopt;
    }
    given.push_back(arg);
    const std::string_view valueName = common ? common->valueName : program.controls[control].valueName;

    std::string value;
    if (valueName.empty()) {
      if (inlineValue) {
        error = "--" + std::string(arg) + " takes no value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "--" + std::string(arg) + " needs a value (" + std::string(valueName) + ")";
      return std::nullopt;
    }

    if (!common) {
      const ControlOption& c = program.controls[control];
      int number = 1;
      if (!c.valueName.empty() && (!ParseWhole(value, number) || number < c.min || number > c.max)) {
        error = "--" + std::string(c.name) + ": " + Quoted(value) + " is not a whole number within " +
                std::to_string(c.min) + ".." + std::to_string(c.max);
        return std::nullopt;
      }
      controls[control] = number;
      continue;
    }
    switch (common->id) {
      case Common::Headless: break;
      case Common::Help: options.help = true; break;
      case Common::Version: options.version = true; break;
      case Common::Simulate: options.simulate = true; break;
      case Common::Port: port = value; break;
      case Common::Protocol: protocol = value; break;
      case Common::Read: read = value; break;
      case Common::Template: options.templateText = value; break;
      case Common::Seconds: seconds = value; break;
      case Common::Frames: options.frames = true; break;
      case Common::Log: options.logPath = value; break;
      case Common::Reconnect: options.reconnect = true; break;
      case Common::Replay: options.replayPath = value; break;
      case Common::ReplayAll: options.replayAll = true; break;
      case Common::Loop: options.loop = true; break;
      case Common::Set: sets.push_back(value); break;
    }
  }
  if (options.help || options.version) return options;

  if (!port || port->empty()) {
    error = "--port PATH is required";
    return std::nullopt;
  }
  options.port = *port;
  if (!options.replayPath && (options.replayAll || options.loop)) {
    error = std::string(options.loop ? "--loop" : "--replay-all") + " needs --replay FILE";
    return std::nullopt;
  }
  if (options.replayPath) {
    // The file gives the frames and their protocol's timing: nothing that
    // starts or composes frames goes with it.
    const char* clash = read ? "--read" : options.simulate ? "--simulate" : options.templateText ? "--template" : nullptr;
    if (clash == nullptr && std::any_of(controls.begin(), controls.end(), [](const auto& c) { return c.has_value(); }))
      clash = "a control";
    if (clash == nullptr && !sets.empty()) clash = "--set";
    if (clash != nullptr) {
      error = std::string("--replay sends the file's frames; ") + clash + " cannot go with it";
      return std::nullopt;
    }
    if (options.replayPath->empty()) {
      error = "--replay needs a FILE";
      return std::nullopt;
    }
  }
  if (protocol) {
    const ProtocolDescription* named = FindProtocol(*protocol);
    const int index = named != nullptr ? ComboIndex(program.role, named->kind) : -1;
    if (index < 0) {
      error = "--protocol: " + Quoted(*protocol) + " is none of " + NameList(ProtocolNames(program.role), ", ", ", ");
      return std::nullopt;
    }
    options.protocol = index;
    options.protocolGiven = true;
  }
  const ProtocolDescription* chosen = ComboProtocol(program.role, options.protocol);
  if (read) {
    const std::optional<int> command = FindChoice(kReads, *read);
    if (!command) {
      error = "--read: " + Quoted(*read) + " is none of single, continuous, capture";
      return std::nullopt;
    }
    options.read = static_cast<ReadCommand>(*command);
  }
  // The window's continuous read and capture do nothing under a protocol
  // that sends no frames (the test mode): the run would wait for a command
  // that never started.
  if (chosen != nullptr && !chosen->framesSent && options.read != ReadCommand::Single) {
    error = "--read " + *read + " needs --protocol " + NameList(SendingProtocolNames(), ", ", " or ") + "; the " +
            std::string(chosen->commandLineName) + " protocol reads once";
    return std::nullopt;
  }
  if (options.templateText) {
    const ProtocolKind kind = chosen != nullptr ? chosen->kind : ProtocolKind::None;
    const std::size_t most = std::max<std::size_t>(15, TemplateMaxCount(program.role, kind));
    if (!CheckTemplate(*options.templateText, most, error)) return std::nullopt;
  }
  if (!sets.empty() && !CheckFieldSettings(program, chosen, sets, options.fields, error)) return std::nullopt;
  if (seconds) {
    double s = 0;
    if (!ParseSeconds(*seconds, s) || s <= 0) {
      error = "--seconds: " + Quoted(*seconds) + " is not a number of seconds above 0";
      return std::nullopt;
    }
    options.seconds = s;
  }
  for (std::size_t k = 0; k < controls.size(); ++k) {
    if (controls[k]) options.controls.emplace_back(&program.controls[k], *controls[k]);
  }
  return options;
}

std::string Usage(const Program& program) {
  const std::string name(program.name);
  std::string text = "Usage: " + name + " --headless --port PATH [OPTION]...\n\n" + "Runs " + name +
                     "'s window logic without a window: sets the controls, connects to PATH,\n"
                     "runs one read command and writes each event as a JSON line on standard output.\n\n";
  auto line = [&text](std::string_view option, std::string_view valueName, const std::string& help) {
    std::string left = "  --" + std::string(option);
    if (!valueName.empty()) left += " " + std::string(valueName);
    left.resize(std::max<std::size_t>(left.size() + 1, 26), ' ');
    text += left + help + "\n";
  };
  for (const CommonOption& c : kCommon) {
    line(c.name, c.valueName, c.id == Common::Protocol ? ProtocolHelp(program.role) : std::string(c.help));
  }
  line("protocols", "DIR", std::string(kProtocolsOptionHelp));
  line("check-protocol", "FILE", std::string(kCheckProtocolOptionHelp));
  text += "\n" + name + "'s controls:\n";
  for (const ControlOption& c : program.controls) {
    std::string help(c.help);
    if (!c.valueName.empty()) help += " (" + std::to_string(c.min) + ".." + std::to_string(c.max) + ")";
    line(c.name, c.valueName, help);
  }
  text += FieldSettingsHelp(program);
  text += "\nA single read and a capture end by themselves; a continuous read runs until\n"
          "--seconds or " +
          std::string(kStopWays) +
          " (without --seconds, Zentor2's\n"
          "ends when the display falls silent; with it, each silence is a timeout line\n"
          "and the reader hunts again). Exit status: 0 done, 1 standard\n"
          "output lost, 2 bad arguments, 3 the port cannot be opened, 4 the port went\n"
          "away, 5 a capture ended without its file, 6 a read received no frame, 7 the\n"
          "--log file failed (it ends at its last whole line; the end line's log_error\n"
          "says why). With --reconnect a lost port is waited for and reopened, and exit 4\n"
          "means the run ended while it was away. --replay FILE plays the frames this\n"
          "program sends from a capture file (at the sender's period) or a frame log (at\n"
          "the times recorded), with a continuous read beside it; the run ends after the\n"
          "last frame, or with --loop at --seconds or a stop signal. A FILE that is\n"
          "neither, or holds no frame to send, is refused with exit 2. FILE is a regular\n"
          "file or a pipe, read to its end within --seconds and the stop signals; exit 8\n"
          "when the replay did not play the whole file: stopped before its last frame\n"
          "(without --loop), stopped while FILE was read, or FILE held more than\n"
          "1048576 frames (the end line's replay_cut says so). A frame log waits at most\n"
          "600 s between two frames: a longer gap is refused with exit 2.\n";
  return text;
}

}  // namespace scooter::headless
