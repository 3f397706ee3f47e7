#include "monitor/dozor_options.h"
#include "protocol/protocol_folders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace scooter::monitor {
namespace {

// How the help names a tap's port and the ways to stop: Windows has COM
// ports and a console to close, not device paths and signals.
#ifdef _WIN32
constexpr std::string_view kPortHelp =
    "a tap: the COM port (COM3, \\\\.\\COM10) whose RX sits on one wire; give it once or twice";
constexpr std::string_view kStopWays = "Ctrl+C or closing the console";
#else
constexpr std::string_view kPortHelp =
    "a tap: the serial device (also a pseudo-terminal) whose RX sits on one wire; give it once or twice";
constexpr std::string_view kStopWays = "SIGINT/SIGTERM/SIGHUP/SIGQUIT";
#endif

// A new option needs an entry here, a row in kOptions and a case in the switch of ParseOptions.
enum class Id { Headless, Port, Seconds, Log, Detect, Reconnect, Help, Version };
struct OptionRow {
  // Without the dashes, as ParseOptions strips them before it compares.
  std::string_view name;
  // Empty means the option takes no value, and one given with "=" is refused. Otherwise it is the
  // placeholder shown in the help and in the "needs a value" message.
  std::string_view valueName;
  std::string_view help;
  Id id;
  bool repeats = false;
};
// The order of the rows is the order of the help. The 30 in the text of --seconds is typed by hand
// and has to follow kDefaultDetectSeconds.
constexpr OptionRow kOptions[] = {
    {"headless", "", "run without a window", Id::Headless},
    {"port", "PATH", kPortHelp, Id::Port, true},
    {"seconds", "S", "stop after S seconds (S > 0); --detect gives up then (default 30)", Id::Seconds},
    {"log", "FILE", "write the frame and noise lines into FILE, a new file (never replaced)", Id::Log},
    {"detect", "", "only tell what each tap hears (protocol, direction, rate), then end", Id::Detect},
    {"reconnect", "", "when a tap's port goes away, wait for it and reopen it (device_lost, reconnected)",
     Id::Reconnect},
    {"help", "", "show this text (also -h)", Id::Help},
    {"version", "", "print the version", Id::Version},
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The whole text must be the number: "30s" stops short of the end and fails, and so does a leading
// space or plus sign. "1e3" is taken as 1000. from_chars also accepts "inf" and "nan", which
// isfinite turns away. The sign is left to the caller.
bool ParseSeconds(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return !text.empty() && ec == std::errc() && at == end && std::isfinite(value);
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
  // Kept as text until the loop is over, so that a bad number doesn't stand in the way of --help
  // or --version.
  std::optional<std::string> seconds;
  std::vector<std::string_view> given;  // every option seen, to refuse repeats
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h") arg = "--help";
    // Refuses plain words, single-dash options other than -h, and a bare "--".
    if (!arg.starts_with("--") || arg.size() == 2) {
      error = "unexpected argument " + Quoted(arg);
      return std::nullopt;
    }
    arg.remove_prefix(2);
    std::optional<std::string_view> inlineValue;
    // Splits at the first "=", so "--port=a=b" gives the value "a=b". "--port=" gives an empty
    // value, which still counts as given.
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const auto row =
        std::find_if(std::begin(kOptions), std::end(kOptions), [arg](const OptionRow& r) { return r.name == arg; });
    if (row == std::end(kOptions)) {
      error = "unknown option --" + std::string(arg);
      return std::nullopt;
    }
    // By now arg is the bare name, so "--seconds=5 --seconds 6" is caught, and so is -h together
    // with --help.
    if (!row->repeats && std::find(given.begin(), given.end(), arg) != given.end()) {
      error = "--" + std::string(arg) + " given twice";
      return std::nullopt;
    }
    given.push_back(row->name);
    std::string value;
    if (row->valueName.empty()) {
      if (inlineValue) {
        error = "--" + std::string(arg) + " takes no value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      // Stepping i keeps the loop from reading the value as an option. The value is taken as it
      // stands, even if it starts with dashes.
      value = argv[++i];
    } else {
      error = "--" + std::string(arg) + " needs a value (" + std::string(row->valueName) + ")";
      return std::nullopt;
    }
    switch (row->id) {
      // Accepted without effect on the options.
      case Id::Headless: break;
      case Id::Port: options.ports.push_back(value); break;
      case Id::Seconds: seconds = value; break;
      case Id::Log: options.logPath = value; break;
      case Id::Detect: options.detect = true; break;
      case Id::Reconnect: options.reconnect = true; break;
      case Id::Help: options.help = true; break;
      case Id::Version: options.version = true; break;
    }
  }
  // Help and version need no port, so they leave before the checks below. A malformed argument
  // anywhere on the line has still been refused in the loop.
  if (options.help || options.version) return options;

  if (options.ports.empty()) {
    error = "--port PATH is required (once for each tap)";
    return std::nullopt;
  }
  if (options.ports.size() > kMaxTaps) {
    error = "--port given " + std::to_string(options.ports.size()) + " times; a line has two wires, two taps at most";
    return std::nullopt;
  }
  // An empty path can come from "--port=" or from an empty argument after --port.
  for (const std::string& port : options.ports) {
    if (port.empty()) {
      error = "--port: an empty path";
      return std::nullopt;
    }
  }
  // At most two ports get this far, so one comparison covers every pair. A larger kMaxTaps would
  // need more.
  if (options.ports.size() == 2 && options.ports[0] == options.ports[1]) {
    error = "--port " + Quoted(options.ports[0]) + " given twice; each tap needs a device of its own";
    return std::nullopt;
  }
  if (options.detect && options.logPath) {
    error = "--log records frames; --detect reads none";
    return std::nullopt;
  }
  // Without --seconds the field stays empty, and the runner then picks the default for --detect or
  // listens with no deadline.
  if (seconds) {
    double s = 0;
    if (!ParseSeconds(*seconds, s) || s <= 0) {
      error = "--seconds: " + Quoted(*seconds) + " is not a number of seconds above 0";
      return std::nullopt;
    }
    options.seconds = s;
  }
  return options;
}

std::string Usage() {
  std::string text =
      "Usage: dozor --headless --port PATH [--port PATH] [OPTION]...\n\n"
      "Listens to a line between a display and a controller through one or two taps\n"
      "(an adapter's RX on the display's TX wire hears requests, one on the\n"
      "controller's TX wire hears responses; ground in common). Sends nothing. Tells\n"
      "for each tap the protocol, direction and rate it hears, then writes every\n"
      "frame as a JSON line on standard output, responses paired with the request\n"
      "before them.\n\n";
  for (const OptionRow& r : kOptions) {
    std::string left = "  --" + std::string(r.name);
    if (!r.valueName.empty()) left += " " + std::string(r.valueName);
    left.resize(std::max<std::size_t>(left.size() + 1, 20), ' ');
    text += left + std::string(r.help) + "\n";
  }
  for (const auto& [left, help] : {std::pair{"  --protocols DIR", kProtocolsOptionHelp},
                                   std::pair{"  --check-protocol FILE", kCheckProtocolOptionHelp}}) {
    std::string row = left;
    row.resize(std::max<std::size_t>(row.size() + 1, 20), ' ');
    text += row + std::string(help) + "\n";
  }
  text +=
      "\nLines (each with \"event\" and \"t\", seconds since the start):\n"
      "  detected  tap, port, protocol, dir, baud, frames, good_checksums, bad_checksums,\n"
      "            search_ms, rates_tried (the search's time and the rates in the order tried)\n"
      "            (protocol null: nothing recognised; the figures are the best heard)\n"
      "  frame     time, index, tap, dir, protocol, hex, checksum_ok, fields [, unmasked]\n"
      "            [, reply_to, gap_ms for a response]\n"
      "  noise     tap, bytes, bad_checksums: bytes between frames that formed none\n"
      "  timeout   tap, ms: the tap heard nothing that long; it hunts on\n"
      "  error     tap, port, status, reason: a port cannot be opened, or went away\n"
      "  device_lost  tap, port, status, reason, waiting_for (--reconnect): the port\n"
      "            went away and is waited for under that name\n"
      "  reconnected  tap, port, device, gap_ms, status (--reconnect): it is back, and\n"
      "            the tap listens again\n"
      "  frames_dropped  count: frames dropped before any line was made (a flood)\n"
      "  end       taps (per tap: frames, bad_checksums, noise_bytes, timeouts,\n"
      "            frames_dropped: its frames not shown as frame lines), exit\n"
      "\nListening runs until --seconds or " +
      std::string(kStopWays) +
      ". Exit status:\n"
      "0 done, 1 standard output lost, 2 bad arguments, 3 a port cannot be opened,\n"
      "4 a port went away (with --reconnect: it was still away at the end), 6 no frame\n"
      "received (--detect: no tap recognised), 7 the --log file failed (it ends at its\n"
      "last whole line).\n";
  return text;
}

}  // namespace scooter::monitor
