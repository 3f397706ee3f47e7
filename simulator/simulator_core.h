// The window logic both programs share, without widgets: the port commands
// (Connect, Disconnect, the COM spin), the read commands with the sender, and
// the handling of the workers' notifications. Each program derives its own
// logic class from it (template composition, frame display), and its dialog
// is a thin view over that class: the view saves its controls into the
// members before a command and loads them back after it.
//
// Everything here runs on the window's thread. Workers reach the window only
// through LinkState::Notify; the view delivers those events back here, on the
// window's thread, through HandleLinkEvent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/protocol_registry.h"
#include "link/capture.h"
#include "link/link_state.h"
#include "link/link_workers.h"
#include "link/replay.h"
#include "link/serial_port.h"

namespace scooter {

class ReplayFileReader;
struct ReplayFile;

inline constexpr const char* kConnectedText = "Соединение установ.";
// "Нет доступа к COM1" and "Связь с COM1 потеряна" name the port as the
// user chose it: "COM" and the number, or the path given with --port.
inline constexpr const char* kNoAccessText = "Нет доступа к ";
inline constexpr const char* kReconnectedText = "Связь восстановлена";

// The two ends of a gap in the link: the device went away, and it is open again.
enum class LinkGap { Lost, Back };

class SimulatorCore {
 public:
  explicit SimulatorCore(LinkRole role);
  virtual ~SimulatorCore();  // calls Shutdown()
  SimulatorCore(const SimulatorCore&) = delete;
  SimulatorCore& operator=(const SimulatorCore&) = delete;

  // Members shared by both windows, bound to their controls by the view.
  int m_portNumber = 1;                 // COM number, 1..10
  int m_protocol = 1;                   // protocol combo index (see ComboProtocols), -1 when none
  std::string m_portStatusText;         // connection status text
  std::string m_portReason;             // why the port cannot be opened or was lost; "" when fine
  std::string m_statusText;             // read status text
  int m_simulate = 0;                   // simulate check box
  std::string m_templateText;           // template edit box
  bool m_readButtonsEnabled = false;    // single read and continuous read
  bool m_captureButtonEnabled = false;  // off while a capture runs
  // Where the last capture's frames went, as a full path, and how many
  // there are ("" when nowhere): beside the read status, whose
  // "300/600 пак. зап." says neither.
  std::string m_captureNote;

  // A device path given on the command line; it replaces the COM mapping.
  void SetPortOverride(std::string path) { portOverride_ = std::move(path); }
  const std::string& PortOverride() const { return portOverride_; }
  // The device that Connect would open now ("" when COM m_portNumber stands for none).
  std::string DevicePathForPort() const;
  // The port as the user named it: the path given, or "COM" and the number.
  std::string PortName() const;

  // Commands.
  void Connect();
  void Disconnect();
  void PortSpin(int delta);  // up arrow gives a negative delta and raises the number
  void SingleRead();
  void ContinuousRead();
  void Capture();
  // Plays `plan` back in the sender's place (link/replay.h), under the
  // plan's protocol, which the combo box then selects; the continuous read
  // runs beside it, so what comes back is read and logged as usual. That
  // reader reads through silence (ReadThroughSilence) until the next
  // command: a device that pauses is told once and heard again when it
  // goes on, in the window as in the headless mode.
  void Replay(std::shared_ptr<const ReplayPlan> plan);
  // The window's "Воспроизвести…": reads the file (simulator/replay_file.h)
  // on a thread of its own (simulator/replay_reader.h), the read status
  // telling how far it has come, and then plays the frames this program
  // sends, once; the read status tells how many and how many lines were
  // passed over, or why the file is refused. Every other command, and the
  // end of the connection, stops the reading.
  void ReplayFromFile(const std::filesystem::path& path);
  // Plays a file read (what ReplayFromFile does once the reading is done).
  void PlayReplayFile(ReplayFile file);
  // Stops a replay that runs (and the read beside it), or the reading of its file.
  void StopReplay();
  // Whether the replay started last is still sending, or its file still being read.
  bool ReplayRunning() const {
    return replayReader_ != nullptr || (replay_ != nullptr && link_.IsRunning(Worker::Sender));
  }
  // Runs after every parse of the template, once the program's controls
  // have written their fields again and before the sender starts (the
  // headless mode works the controls given on its command line here).
  void SetTemplateParsedHook(std::function<void()> hook) { templateParsedHook_ = std::move(hook); }
  // The clock and directory of capture files (tests replace them).
  void SetCaptureSettings(CaptureSettings settings) { captureSettings_ = std::move(settings); }
  // Window destruction: stop every worker, restore the port's settings, close it.
  void Shutdown();

  // Whether the open port's device went away. It never waits, so the view
  // asks it about twice a second: a device lost while no read runs shows
  // without waiting for the next command.
  bool DeviceGone() const { return port_.IsOpen() && port_.DeviceLost(); }
  // Closes the link and shows the loss as a read that finds the device gone
  // shows it (DeviceLost).
  void NoticeDeviceGone();

  // Reconnection, when asked for (the window always, the headless mode
  // with --reconnect). After a loss the port waits to be opened again under the
  // name it had: the link given (a stable /dev/serial/by-id name, or any
  // link), else the stable name udev gave the device, else its path. Each
  // ReopenLost tries once (never waits): when the device is back it is
  // opened, set to the rate it ran at, and the command that was running at
  // the loss (a read, a capture, a replay) starts again; the status says
  // "Связь восстановлена" and the reason how long the gap was. True once open.
  void SetReopenOnLoss(bool reopen) { reopenOnLoss_ = reopen; }
  bool WaitingToReopen() const { return !reopenName_.empty() && !port_.IsOpen(); }
  const std::string& ReopenName() const { return reopenName_; }
  bool ReopenLost();
  // When the loss was noticed (steady clock), for the gap told on reopening.
  std::chrono::steady_clock::time_point LostAt() const { return lostAt_; }
  // Gives up waiting (Disconnect and Connect do too).
  void ForgetLost() { reopenName_.clear(); }
  // Told of both ends of a gap, on the window's thread, with no lock held:
  // Lost once the link is closed and the status texts tell the loss (every
  // frame from before it is in the frame log by then); Back once the port is
  // open again, with how long the gap was, before the command that ran
  // starts again (no frame from after it is in the log yet). The frame
  // log's views mark the gap there.
  void SetLinkGapHook(std::function<void(LinkGap, std::chrono::milliseconds gap)> hook) {
    linkGapHook_ = std::move(hook);
  }

  // --- The fields of the frames sent, one by one ("Поля кадра", --set) ---
  //
  // The protocol the fields of the frames sent belong to: the link's while
  // its sender runs, otherwise the one the combo box selects (what the next
  // read command sends); nullptr when that one sends no frames.
  const ProtocolDescription* SentFieldsProtocol() const;
  // What a field of the frames sent carries: a value set with SetSentField
  // that the control writing the field has not been moved away from since;
  // else that control's value; else what the frame being composed holds
  // (the lower end of the range before a frame of that protocol was
  // composed).
  double SentFieldValue(const FieldInfo& info);
  // Sets a field of the frames sent. A field one of the program's controls
  // writes moves that control (trackbar, box, spin) to the value, or as near
  // as it goes. A value the control cannot take exactly, or one no control
  // writes, is kept: written into the frame being sent now and again after
  // every parse of the template, after the controls have written theirs,
  // until the control that writes the field is moved.
  void SetSentField(Field field, double value);

  // A worker's notification, on the window's thread. Events of an earlier
  // connection are dropped.
  void HandleLinkEvent(const LinkEvent& event);

  LinkState& Link() { return link_; }
  SerialPort& Port() { return port_; }
  const SerialPort& Port() const { return port_; }
  LinkRole Role() const { return role_; }
  // The protocol the combo box selects (None, nullptr: none).
  ProtocolKind SelectedProtocol() const;
  const ProtocolDescription* SelectedDescription() const { return ComboProtocol(role_, m_protocol); }
  // Selects `kind` in the combo box (-1 when the box does not list it).
  void SelectProtocol(ProtocolKind kind) { m_protocol = ComboIndex(role_, kind); }
  // The protocol the last read command started the link with: the layout of
  // the frame being sent and of the frames read. The combo box may have been
  // switched since.
  ProtocolKind LinkProtocol() const { return link_.ActiveProtocol.load(); }
  const ProtocolDescription* LinkDescription() const { return FindProtocol(LinkProtocol()); }
  // The record of the frame the latest ShowRx carried (length 0 before the
  // first): the fields panel shows its values.
  const FrameLogEntry& Received() const { return received_; }

 protected:
  // Writes the program's default frame text for m_protocol into m_templateText.
  virtual void ComposeTemplate() = 0;
  // Shows a frame the sender sent / a reader stored.
  virtual void OnShowTx(const LinkEvent& event) = 0;
  virtual void OnShowRx(const LinkEvent& event) = 0;
  // The port went away; the link has already been stopped and closed.
  virtual void OnLinkLost() {}
  // A reader's wait for data ran out (the reader may have ended).
  virtual void OnReaderTimedOut(const LinkEvent& /*event*/) {}
  // The template was just parsed into TxFrame, before the sender starts: the
  // controls write their fields again so the first frame already follows them.
  virtual void OnTemplateParsed() {}
  // A capture is over, with or without a file (the capture button is
  // already enabled again and the read status tells how it ended).
  virtual void OnCaptureEnded(const LinkEvent& /*event*/) {}
  // The value the program's control for `field` writes under `protocol`
  // (nullopt: no control of the program writes it), and moving that control
  // as near to `value` as it goes, its handler run as when a user moves it.
  virtual std::optional<int> ControlValue(const ProtocolDescription& /*protocol*/, Field /*field*/) const {
    return std::nullopt;
  }
  virtual void MoveControl(const ProtocolDescription& /*protocol*/, Field /*field*/, int /*value*/) {}
  // The read status for a LinkStatus value, in the program's own format.
  virtual std::string LinkStatusText(std::int32_t linkStatus) const { return std::to_string(linkStatus); }

  // The common step of every read command: (maybe) compose and parse the
  // template, then start the sender.
  void StartSender();
  // Stops the readers and the sender (and a running capture, so that two
  // readers never share the port).
  void StopReadersAndSender();
  WorkerContext MakeContext();  // see link_workers.h
  std::uint32_t Session() const { return session_; }

 private:
  void CloseLink(bool restore);
  // Opens `path` as Connect does and sets the status texts; true when open.
  bool OpenPath(const std::string& path, std::string& reason);
  // The command a reopened port runs again.
  enum class Command { None, SingleRead, ContinuousRead, Capture, Replay };
  void Resume(Command command);
  // The start of every read command: with a port, stops every worker; then,
  // under a protocol the command reads (one that sends no frames, the test
  // mode, only when `testProtocolRuns`), starts the link with it: its rate,
  // an empty line.
  // False when the command ends there.
  bool StartLink(bool testProtocolRuns);
  void ShowCaptureEnd(const LinkEvent& event);
  // Gives the owner's ReadThroughSilence back once a replay's reader is
  // stopped (no worker runs).
  void EndReplayReadThroughSilence();
  // The port went away; `failed` is "read" or "write".
  void LoseDevice(const std::string& failed);

  // The values SetSentField keeps (see there), each with the value its
  // control wrote when it was set (nullopt: no control writes the field).
  struct KeptValue {
    Field field;
    double value;
    std::optional<int> control;
  };
  std::vector<KeptValue> kept_;
  // The protocol the template was last parsed into TxFrame under.
  ProtocolKind composedUnder_ = ProtocolKind::None;
  // Drops the kept values whose control has been moved since.
  void ForgetMovedControls();
  // Writes a field into the frame being sent, by the link's layout.
  void WriteSentField(Field field, double value);

  const LinkRole role_;
  LinkState link_;
  SerialPort port_;
  std::string portOverride_;
  CaptureSettings captureSettings_;
  std::function<void()> templateParsedHook_;
  std::function<void(LinkGap, std::chrono::milliseconds)> linkGapHook_;
  std::uint32_t session_ = 0;     // bumped by every Connect; stamps worker events
  std::uint32_t runs_ = 0;        // bumped by every worker start
  std::uint32_t captureRun_ = 0;  // the run of the latest capture
  // The protocol the latest capture records (how many frames its file holds).
  FrameLogEntry received_{};  // the latest ShowRx's record
  ProtocolKind captureProtocol_ = ProtocolKind::None;
  std::shared_ptr<const ReplayPlan> replay_;  // the replay started last
  std::unique_ptr<ReplayFileReader> replayReader_;  // the file being read to replay; null when none
  std::uint32_t replayReads_ = 0;                   // bumped by every reading; stamps its events
  void StopReplayReading();
  void OnReplayFileRead(const LinkEvent& event);
  // The owner's ReadThroughSilence while a replay's reader has it set;
  // nullopt when no replay changed it.
  std::optional<bool> ownerReadsThroughSilence_;
  Command command_ = Command::None;           // the command running, as far as the window knows
  std::string stableName_;                    // the name the open port is reopened under
  bool reopenOnLoss_ = false;
  std::string reopenName_;                    // set at a loss: the name to reopen; "" when not waiting
  Command lostCommand_ = Command::None;       // what ran at the loss
  std::int32_t lostBaud_ = 0;                 // the rate in force at the loss
  std::chrono::steady_clock::time_point lostAt_{};
};

}  // namespace scooter
