#include "simulator/simulator_core.h"

#include <filesystem>
#include <system_error>

#include "protocol/hex_text.h"
#include "link/link_profile.h"
#include "link/link_workers.h"
#include "link/utf8_path.h"
#include "serial/port_names.h"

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

SimulatorCore::SimulatorCore(LinkRole role) : role_(role) {}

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
  link_.StopAllWorkers();
  port_.Close(restore);
}

void SimulatorCore::Connect() {
  // The old port's settings are not written back when Connect replaces it.
  CloseLink(false);
  ++session_;
  const std::string path = DevicePathForPort();
  std::string reason;
  if (path.empty()) {
    reason = "за COM" + std::to_string(m_portNumber) + " не стоит ни одно последовательное устройство";
  } else if (port_.Open(path, SelectedProtocol(), reason)) {
    m_portStatusText = kConnectedText;
    m_portReason.clear();
    m_readButtonsEnabled = true;
    m_captureButtonEnabled = true;
    return;
  } else {
    reason = path + ": " + reason;
  }
  m_portStatusText = kNoAccessText + PortName();
  m_portReason = reason;
}

void SimulatorCore::Disconnect() {
  CloseLink(true);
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
  // the port.
  link_.StopAllWorkers();
}

bool SimulatorCore::StartLink(bool testProtocolRuns) {
  if (!port_.PortConnected()) return false;
  StopReadersAndSender();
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
  OnTemplateParsed();
  if (templateParsedHook_) templateParsedHook_();
  link_.StartWorker(Worker::Sender, [ctx = MakeContext()] { SenderThread(ctx); });
}

void SimulatorCore::SingleRead() {
  if (!StartLink(true)) return;
  if (role_ == LinkRole::Controller) {
    m_statusText.clear();
    link_.LinkStatus.store(kLinkStatusNone);
  }
  StartSender();
  link_.StartWorker(Worker::SingleRead, [ctx = MakeContext()] { SingleReadThread(ctx); });
}

void SimulatorCore::ContinuousRead() {
  if (!StartLink(false)) return;
  StartSender();
  if (role_ == LinkRole::Display) link_.LinkStatus.store(kLinkStatusNone);
  link_.StartWorker(Worker::ContinuousRead, [ctx = MakeContext()] { ContinuousReadThread(ctx); });
}

void SimulatorCore::Capture() {
  if (!StartLink(false)) return;
  StartSender();
  const WorkerContext ctx = MakeContext();
  captureRun_ = ctx.run;
  captureProtocol_ = SelectedProtocol();
  link_.StartWorker(Worker::Capture, [ctx, settings = captureSettings_] { CaptureThread(ctx, settings); });
  m_captureButtonEnabled = false;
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
      received_ = event.frame;
      receivedProtocol_ = event.protocol;
      OnShowRx(event);
      break;
    case LinkEvent::Kind::ReaderTimedOut: OnReaderTimedOut(event); break;
    case LinkEvent::Kind::CaptureEnded:
      if (event.run != captureRun_) return;  // a capture replaced since
      m_captureButtonEnabled = port_.PortConnected();
      ShowCaptureEnd(event);
      OnCaptureEnded(event);
      break;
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
  CloseLink(true);
  ++session_;  // the reports of workers that saw the loss too are dropped
  m_portStatusText = "Связь с " + PortName() + " потеряна";
  m_portReason = std::string("устройство не отвечает (ошибка ") + (failed == "write" ? "записи" : "чтения") +
                 "): отключено или закрыто";
  m_readButtonsEnabled = false;
  m_captureButtonEnabled = false;
  OnLinkLost();
}

}  // namespace scooter
