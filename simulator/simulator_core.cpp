#include "simulator/simulator_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "link/link_profile.h"
#include "link/link_workers.h"
#include "link/utf8_path.h"
#include "protocol/protocol_folders.h"
#include "serial/port_names.h"
#include "simulator/replay_file.h"
#include "simulator/replay_reader.h"

namespace scooter {
namespace {

// The capture names its file by the directory it was given, "." unless
// told otherwise: the user needs to know where that was.
std::string FullPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(PathFromUtf8(path), error);
  return error ? path : Utf8Of(full.lexically_normal());
}

}  // namespace

SimulatorCore::SimulatorCore(LinkRole role) : role_(role) {
  // The reasons went to standard error when the files were read; the
  // status line says that some were skipped, until a command's status
  // replaces it.
  if (const std::size_t failed = ProtocolLoadErrors().size(); failed > 0)
    m_statusText = "Протоколы: ошибок " + std::to_string(failed);
}

ProtocolKind SimulatorCore::SelectedProtocol() const {
  const ProtocolDescription* selected = SelectedDescription();
  return selected != nullptr ? selected->kind : ProtocolKind::None;
}

SimulatorCore::~SimulatorCore() { Shutdown(); }

std::string SimulatorCore::DevicePathForPort() const {
  if (!portOverride_.empty()) return portOverride_;
  return DeviceForComNumber(m_portNumber, ListSerialDevices());
}

std::string SimulatorCore::PortName() const {
  if (!portOverride_.empty()) return portOverride_;
  return "COM" + std::to_string(m_portNumber);
}

WorkerContext SimulatorCore::MakeContext() {
  return WorkerContext{link_, *port_.Device(), port_.ConnectedFlag(), role_, session_, ++runs_};
}

void SimulatorCore::CloseLink(bool restore) {
  StopReplayReading();
  link_.StopAllWorkers();
  EndReplayReadThroughSilence();
  port_.Close(restore);
}

bool SimulatorCore::OpenPath(const std::string& path, std::string& reason) {
  if (!port_.Open(path, SelectedProtocol(), reason)) return false;
  m_portStatusText = kConnectedText;
  m_portReason.clear();
  m_readButtonsEnabled = true;
  m_captureButtonEnabled = true;
  stableName_ = ReopenNameOf(path);
  return true;
}

void SimulatorCore::Connect() {
  // The old port's settings are not written back when Connect replaces it.
  CloseLink(false);
  ++session_;
  reopenName_.clear();
  command_ = Command::None;
  const std::string path = DevicePathForPort();
  std::string reason;
  if (path.empty()) {
    reason = "за COM" + std::to_string(m_portNumber) + " не стоит ни одно последовательное устройство";
  } else if (OpenPath(path, reason)) {
    return;
  } else {
    reason = path + ": " + reason;
  }
  m_portStatusText = kNoAccessText + PortName();
  m_portReason = reason;
}

void SimulatorCore::Disconnect() {
  CloseLink(true);
  reopenName_.clear();
  command_ = Command::None;
  m_portStatusText.clear();
  m_portReason.clear();
  m_readButtonsEnabled = false;
  m_captureButtonEnabled = false;
}

void SimulatorCore::Shutdown() { CloseLink(true); }

void SimulatorCore::PortSpin(int delta) {
  if (delta > 0 && m_portNumber > 1)
    --m_portNumber;
  else if (delta < 0 && m_portNumber < 10)
    ++m_portNumber;
}

void SimulatorCore::StopReadersAndSender() {
  // A running capture is a reader too: it goes, so two readers never share
  // the port. A file still being read for a replay would start one over the
  // command that comes now.
  StopReplayReading();
  link_.StopAllWorkers();
  EndReplayReadThroughSilence();
}

void SimulatorCore::EndReplayReadThroughSilence() {
  if (!ownerReadsThroughSilence_) return;
  link_.ReadThroughSilence.store(*ownerReadsThroughSilence_);
  ownerReadsThroughSilence_.reset();
}

bool SimulatorCore::StartLink(bool testProtocolRuns) {
  if (!port_.PortConnected()) return false;
  StopReadersAndSender();
  replay_.reset();
  // Text of its own in the combo box selects no protocol: there is no frame
  // to read (its length would be 0, and a read of nothing "completes" at
  // once), so nothing starts and nothing is reported.
  const ProtocolDescription* protocol = SelectedDescription();
  if (protocol == nullptr || (!protocol->framesSent && !testProtocolRuns)) return false;
  link_.ActiveProtocol.store(protocol->kind);
  port_.ApplyProtocolBaud(protocol->kind);
  port_.Purge();
  return true;
}

void SimulatorCore::StartSender() {
  const ProtocolDescription* protocol = SelectedDescription();
  if (protocol != nullptr && !protocol->framesSent) m_simulate = 0;
  if (m_simulate == 0) return;
  // A template the user typed is sent as typed from 30 characters on.
  if (CharacterCount(m_templateText) < 30) ComposeTemplate();
  link_.WithTx([&] { ParseTemplate(m_templateText, TemplateMaxCount(role_, SelectedProtocol()), link_.TxFrame); });
  composedUnder_ = SelectedProtocol();
  ForgetMovedControls();
  OnTemplateParsed();
  if (templateParsedHook_) templateParsedHook_();
  for (const KeptValue& set : kept_) WriteSentField(set.field, set.value);
  link_.StartWorker(Worker::Sender, [ctx = MakeContext()] { SenderThread(ctx); });
}

void SimulatorCore::SingleRead() {
  if (!StartLink(true)) return;
  command_ = Command::SingleRead;
  if (role_ == LinkRole::Controller) {
    m_statusText.clear();
    link_.LinkStatus.store(kLinkStatusNone);
  }
  StartSender();
  link_.StartWorker(Worker::SingleRead, [ctx = MakeContext()] { SingleReadThread(ctx); });
}

void SimulatorCore::ContinuousRead() {
  if (!StartLink(false)) return;
  command_ = Command::ContinuousRead;
  StartSender();
  if (role_ == LinkRole::Display) link_.LinkStatus.store(kLinkStatusNone);
  link_.StartWorker(Worker::ContinuousRead, [ctx = MakeContext()] { ContinuousReadThread(ctx); });
}

void SimulatorCore::Capture() {
  if (!StartLink(false)) return;
  command_ = Command::Capture;
  StartSender();
  const WorkerContext ctx = MakeContext();
  captureRun_ = ctx.run;
  captureProtocol_ = SelectedProtocol();
  link_.StartWorker(Worker::Capture, [ctx, settings = captureSettings_] { CaptureThread(ctx, settings); });
  m_captureButtonEnabled = false;
}

void SimulatorCore::Replay(std::shared_ptr<const ReplayPlan> plan) {
  if (!plan || plan->frames.empty() || ComboIndex(role_, plan->protocol) < 0) return;
  SelectProtocol(plan->protocol);
  if (!StartLink(false)) return;
  command_ = Command::Replay;
  replay_ = plan;
  link_.StartWorker(Worker::Sender, [ctx = MakeContext(), plan] { ReplayThread(ctx, plan); });
  if (role_ == LinkRole::Display) link_.LinkStatus.store(kLinkStatusNone);
  // The frames played are paced by the file, not by the device's answers:
  // a device that pauses (or only starts to answer later) must still be
  // heard when it goes on. StartLink gave the owner's setting back.
  ownerReadsThroughSilence_ = link_.ReadThroughSilence.exchange(true);
  link_.StartWorker(Worker::ContinuousRead, [ctx = MakeContext()] { ContinuousReadThread(ctx); });
}

void SimulatorCore::ReplayFromFile(const std::filesystem::path& path) {
  if (!port_.PortConnected()) return;
  StopReplayReading();
  const std::uint32_t reading = ++replayReads_;
  const std::uint32_t session = session_;
  // The reading's events come to the window as the workers' do, queued.
  replayReader_ = std::make_unique<ReplayFileReader>(path, role_, false, [this, reading, session] {
    LinkEvent event;
    event.kind = LinkEvent::Kind::ReplayFileRead;
    event.session = session;
    event.run = reading;
    link_.Notify(event);
  });
  m_statusText = "Чтение файла…";
}

void SimulatorCore::PlayReplayFile(ReplayFile file) {
  if (!file.plan) {
    m_statusText = "Не воспроизвести: " + file.refusalRu;
    return;
  }
  const std::size_t frames = file.plan->frames.size();
  Replay(std::make_shared<ReplayPlan>(std::move(*file.plan)));
  m_statusText = file.cut.empty() ? "Воспроизведение: кадров " + std::to_string(frames)
                                  : "Воспроизведение: первые " + std::to_string(frames) + " кадров файла";
  if (file.skippedLines > 0) m_statusText += ", пропущено строк " + std::to_string(file.skippedLines);
}

void SimulatorCore::StopReplayReading() {
  if (!replayReader_) return;
  replayReader_->Stop();
  replayReader_.reset();
}

// How far the reading of a file to replay has come, or its end.
void SimulatorCore::OnReplayFileRead(const LinkEvent& event) {
  if (!replayReader_ || event.run != replayReads_) return;  // a reading stopped since
  if (!replayReader_->Done()) {
    // Short: Zentor2's read status is two short lines.
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::uint64_t size = replayReader_->Size();
    const std::uint64_t read = replayReader_->BytesRead();
    m_statusText = "Чтение файла… " + (size > 0 ? std::to_string(std::min<std::uint64_t>(read, size) * 100 / size) + "%"
                                                : std::to_string(read / kMiB) + " МБ");
    return;
  }
  ReplayFile file = replayReader_->Take();
  replayReader_.reset();
  PlayReplayFile(std::move(file));
}

void SimulatorCore::StopReplay() {
  if (replayReader_) {
    StopReplayReading();
    m_statusText = "Воспроизведение остановлено";
    return;
  }
  if (!ReplayRunning()) return;
  StopReadersAndSender();
  replay_.reset();
  command_ = Command::None;
  m_statusText = "Воспроизведение остановлено";
}

// Every end of a capture shows in the read status, except a stop the user
// caused and a lost port, which the port status tells.
void SimulatorCore::ShowCaptureEnd(const LinkEvent& event) {
  using CaptureEnd = LinkEvent::CaptureEnd;
  const std::string frames =
      " (кадров: " + std::to_string(ProfileFor(role_, captureProtocol_).capture.frameCount) + ")";
  m_captureNote.clear();
  if (!event.file.empty()) m_captureNote = "Записан файл " + FullPath(event.file) + frames;
  switch (event.captureEnd) {
    case CaptureEnd::NoFirstFrame:
    case CaptureEnd::DeviceStopped: m_statusText = LinkStatusText(event.linkStatus); break;
    case CaptureEnd::NotWritten:
      if (event.savedAs.empty()) {
        m_statusText = "Файл не записан: " + event.detail + ", кадры не сохранены";
      } else {
        const std::string savedAs = FullPath(event.savedAs);
        m_statusText = "Файл не записан: " + event.detail + ", кадры сохранены в " + savedAs;
        m_captureNote = "Кадры сохранены в " + savedAs + frames;
      }
      break;
    case CaptureEnd::Written:
    case CaptureEnd::Stopped:
    case CaptureEnd::Lost: break;
  }
}

void SimulatorCore::HandleLinkEvent(const LinkEvent& event) {
  if (event.session != session_) return;  // from a connection since closed
  switch (event.kind) {
    case LinkEvent::Kind::ShowTx: OnShowTx(event); break;
    case LinkEvent::Kind::ShowRx:
      if (event.reader == Worker::SingleRead && command_ == Command::SingleRead) command_ = Command::None;
      received_ = event.record;
      OnShowRx(event);
      break;
    case LinkEvent::Kind::ReaderTimedOut:
      if (command_ == Command::SingleRead) command_ = Command::None;
      OnReaderTimedOut(event);
      break;
    case LinkEvent::Kind::CaptureEnded:
      if (event.run != captureRun_) return;  // a capture replaced since
      if (event.captureEnd != LinkEvent::CaptureEnd::Lost && command_ == Command::Capture) command_ = Command::None;
      m_captureButtonEnabled = port_.PortConnected();
      ShowCaptureEnd(event);
      OnCaptureEnded(event);
      break;
    case LinkEvent::Kind::ReplayFileRead: OnReplayFileRead(event); break;
    case LinkEvent::Kind::DeviceLost:
      // Every worker that used the port may report the loss; the first report
      // closes the link and the rest find it closed.
      if (!port_.IsOpen()) return;
      LoseDevice(event.detail);
      break;
  }
}

void SimulatorCore::NoticeDeviceGone() {
  if (!port_.IsOpen()) return;
  // Found by asking the port, as a read would have found it.
  LoseDevice("read");
}

void SimulatorCore::LoseDevice(const std::string& failed) {
  lostCommand_ = command_;
  lostBaud_ = port_.CurrentBaud();
  lostAt_ = std::chrono::steady_clock::now();
  reopenName_ = reopenOnLoss_ ? stableName_ : std::string();
  CloseLink(true);
  ++session_;  // the reports of workers that saw the loss too are dropped
  m_portStatusText = "Связь с " + PortName() + " потеряна";
  m_portReason = std::string("устройство не отвечает (ошибка ") + (failed == "write" ? "записи" : "чтения") +
                 "): отключено или закрыто";
  if (!reopenName_.empty()) m_portReason += "; ждём его снова: " + reopenName_;
  m_readButtonsEnabled = false;
  m_captureButtonEnabled = false;
  OnLinkLost();
  if (linkGapHook_) linkGapHook_(LinkGap::Lost, std::chrono::milliseconds(0));
}

bool SimulatorCore::ReopenLost() {
  if (port_.IsOpen()) return true;
  if (reopenName_.empty()) return false;
  // Not there yet: nothing to try.
  if (!MayBeBack(reopenName_)) return false;
  std::string reason;
  const std::string name = reopenName_;
  if (!OpenPath(name, reason)) return false;
  ++session_;
  reopenName_.clear();
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lostAt_);
  m_portStatusText = kReconnectedText;
  m_portReason = "перерыв в связи " + std::to_string(gap.count()) + " мс";
  if (linkGapHook_) linkGapHook_(LinkGap::Back, gap);
  Resume(lostCommand_);
  // The rate it ran at, also one set by hand on top of the command's.
  if (lostBaud_ > 0 && port_.CurrentBaud() != lostBaud_) {
    std::string ignored;
    port_.ApplyBaud(lostBaud_, ignored);
  }
  return true;
}

void SimulatorCore::Resume(Command command) {
  switch (command) {
    case Command::None: break;
    case Command::SingleRead: SingleRead(); break;
    case Command::ContinuousRead: ContinuousRead(); break;
    case Command::Capture: Capture(); break;
    case Command::Replay:
      if (replay_) Replay(replay_);
      break;
  }
}

const ProtocolDescription* SimulatorCore::SentFieldsProtocol() const {
  const ProtocolDescription* linked = LinkDescription();
  const ProtocolDescription* shown =
      linked != nullptr && link_.IsRunning(Worker::Sender) ? linked : SelectedDescription();
  return shown != nullptr && shown->framesSent ? shown : nullptr;
}

void SimulatorCore::ForgetMovedControls() {
  const ProtocolDescription* shown = SentFieldsProtocol();
  std::erase_if(kept_, [&](const KeptValue& set) {
    if (!set.control) return false;
    return shown == nullptr || ControlValue(*shown, set.field) != set.control;
  });
}

double SimulatorCore::SentFieldValue(const FieldInfo& info) {
  ForgetMovedControls();
  for (const KeptValue& set : kept_) {
    if (set.field == info.field) return set.value;
  }
  const ProtocolDescription* shown = SentFieldsProtocol();
  if (shown == nullptr) return info.range.min;
  if (const std::optional<int> value = ControlValue(*shown, info.field)) return *value;
  if (composedUnder_ == shown->kind) {
    Frame tx{};
    if (link_.WithTx([&] { tx = link_.TxFrame; })) {
      const Direction direction = ProtocolDescription::SentDirection(role_);
      if (const std::optional<double> value = FieldValueIn(*shown, direction, tx, info.field)) return *value;
    }
  }
  return std::clamp(0.0, info.range.min, info.range.max);
}

void SimulatorCore::SetSentField(Field field, double value) {
  std::erase_if(kept_, [field](const KeptValue& set) { return set.field == field; });
  std::optional<int> control;
  if (const ProtocolDescription* shown = SentFieldsProtocol()) {
    if (ControlValue(*shown, field)) {
      // A control holds whole numbers: it goes as near as it can.
      MoveControl(*shown, field, static_cast<int>(std::clamp(std::round(value), double{INT_MIN}, double{INT_MAX})));
      control = ControlValue(*shown, field);
      // The control's handler has written the value itself.
      if (control && *control == value) return;
    }
  }
  kept_.push_back({field, value, control});
  WriteSentField(field, value);
}

void SimulatorCore::WriteSentField(Field field, double value) {
  const ProtocolDescription* sent = LinkDescription();
  if (sent == nullptr || !sent->framesSent) return;
  const Direction direction = ProtocolDescription::SentDirection(role_);
  link_.WithTx([&] {
    // The sender puts GearCode into every request it finalises, whatever
    // the frame holds there (see FinalizeFrame).
    if (SetField(link_.TxFrame, *sent, direction, field, value) && direction == Direction::Request &&
        field == Field::GearCode)
      link_.GearCode = static_cast<std::uint8_t>(std::llround(value));
  });
}

}  // namespace scooter
