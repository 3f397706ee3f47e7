#include "monitor/dozor_window.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStringList>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "monitor/frame_line.h"
#include "serial/port_identity.h"
#include "serial/serial_device.h"
#include "simulator/frame_events.h"
#include "simulator/simulator_core.h"
#include "widgets/log_window.h"
#include "widgets/window_keys.h"

namespace scooter::monitor {
namespace {

using namespace std::chrono_literals;

// How long a changed value stays highlighted.
constexpr auto kHighlight = 1500ms;
// The window takes the taps' reports ten times a second.
constexpr auto kDrainEvery = 100ms;

const QColor kChangedColour(0xff, 0xe0, 0x80);

// The size the window would like: both panels' rows and a page of the log.
constexpr QSize kWantedSize(1280, 860);

// The length is passed along because a string_view need not end in a zero byte.
QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "Halten RS", "QS-S4": the protocol as the protocol boxes name it.
QString ProtocolTitle(const ProtocolDescription& protocol) {
  // A protocol may lack either box text: the controller's is preferred, then the display's, and
  // the log name serves when both are null.
  const char* item = protocol.controllerItemText != nullptr ? protocol.controllerItemText : protocol.displayItemText;
  return item != nullptr ? QString::fromUtf8(item).trimmed() : Utf8(protocol.logName);
}

QString DirectionTitle(Direction direction) {
  return direction == Direction::Request ? QStringLiteral("дисплей → контроллер")
                                         : QStringLiteral("контроллер → дисплей");
}

LogWindowSettings DefaultLogSettings() { return {}; }

}  // namespace

DozorWindow::DozorWindow(const std::vector<QString>& ports, QWidget* parent)
    : DozorWindow(ports, DefaultLogSettings(), parent) {}

DozorWindow::DozorWindow(const std::vector<QString>& ports, const LogWindowSettings& logSettings, QWidget* parent)
    : QDialog(parent) {
  Build(ports, logSettings);
}

// The taps have to be joined here, while queue_ and the widgets still exist: Stop drains the queue
// and writes to the labels, and QWidget deletes its children only after this body has run.
DozorWindow::~DozorWindow() { Stop(); }

void DozorWindow::Build(const std::vector<QString>& ports, const LogWindowSettings& logSettings) {
  setWindowTitle(QString::fromUtf8(kDozorTitle));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);

  // The ports, each with what it says of itself in its tooltip.
  const std::vector<ListedPort> listed = ListSerialPorts();
  auto* taps = new QGridLayout;
  for (std::size_t i = 0; i < kMaxTaps; ++i) {
    auto* box = new QComboBox(this);
    box->setObjectName(QStringLiteral("tapPort%1").arg(i + 1));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(24);
    if (i > 0) box->addItem(QString::fromUtf8(kNoTap));
    for (const ListedPort& port : listed) {
      box->addItem(Utf8(port.port.path));
      box->setItemData(box->count() - 1, Utf8(port.port.identity), Qt::ToolTipRole);
    }
    if (i < ports.size() && !ports[i].isEmpty()) {
      box->setEditText(ports[i]);
    } else if (i > 0) {
      box->setCurrentIndex(0);
    }
    portBoxes_[i] = box;
    auto* line = new QLabel(this);
    line->setObjectName(QStringLiteral("tapLine%1").arg(i + 1));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long identity wraps: unwrapped, it would widen the window past a
    // small screen and push the frame counts at its end out of sight.
    line->setWordWrap(true);
    tapLines_[i] = line;
    taps->addWidget(new QLabel(QStringLiteral("Канал %1:").arg(i + 1), this), static_cast<int>(i), 0);
    taps->addWidget(box, static_cast<int>(i), 1);
    taps->addWidget(line, static_cast<int>(i), 2);
  }
  taps->setColumnStretch(2, 1);

  startButton_ = new QPushButton(QStringLiteral("Начать"), this);
  startButton_->setObjectName(QStringLiteral("startButton"));
  auto* quit = new QPushButton(QStringLiteral("Завершить"), this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(startButton_);
  buttons->addWidget(status_, 1);
  buttons->addWidget(quit);

  // The latest value of every field, one panel per direction.
  auto* latest = new QHBoxLayout;
  for (Direction direction : {Direction::Request, Direction::Response}) {
    const std::size_t d = Index(direction);
    auto* column = new QVBoxLayout;
    latestTitles_[d] = new QLabel(DirectionTitle(direction), this);
    QFont bold = latestTitles_[d]->font();
    bold.setBold(true);
    latestTitles_[d]->setFont(bold);
    auto* table = new QTableWidget(0, 2, this);
    table->setObjectName(direction == Direction::Request ? QStringLiteral("latestRequests")
                                                         : QStringLiteral("latestResponses"));
    table->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    latest_[d] = table;
    column->addWidget(latestTitles_[d]);
    column->addWidget(table, 1);
    latest->addLayout(column, 1);
  }
  auto* latestPane = new QWidget(this);
  latestPane->setLayout(latest);
  latest->setContentsMargins(0, 0, 0, 0);

  LogWindowSettings settings = logSettings;
  settings.programName = QStringLiteral("dozor");
  settings.formatLine = FrameEventLine;
  settings.embedded = true;
  // A recording ends when the taps stop, as the other programs' ends when
  // their port closes.
  settings.portOpen = [this] { return Running(); };
  settings.directionText = [](const FrameLogEntry& e) {
    return QStringLiteral("%1: %2").arg(e.tap).arg(DirectionOf(e) == Direction::Request ? QStringLiteral("запрос")
                                                                                        : QStringLiteral("ответ"));
  };
  settings.longestDirection = QStringLiteral("Направление");
  log_ = new LogWindow(std::move(settings), this);
  // Its controls line up with the window's; its own margins would only
  // take height a small screen does not have.
  log_->layout()->setContentsMargins(0, 0, 0, 0);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(latestPane);
  split->addWidget(log_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  // Room above for a Halten RS response's eleven fields, the most of any frame.
  split->setSizes({(fontMetrics().height() + 4) * 14, fontMetrics().height() * 34});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(taps);
  layout->addLayout(buttons);
  layout->addWidget(split, 1);
  resize(InitialSize(screen()->availableGeometry().size()));

  connect(startButton_, &QPushButton::clicked, this, [this] {
    if (Running()) {
      Stop();
    } else {
      Start();
    }
  });
  connect(quit, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  // Enter in a port box starts listening, as the button would.
  InstallWindowKeys(this, [this](QWidget* box) {
    if (!Running() && (box == portBoxes_[0] || box == portBoxes_[1])) Start();
  });
  connect(&timer_, &QTimer::timeout, this, [this] { Drain(); });
  timer_.start(kDrainEvery);
  UpdateTapLines();
  UpdateControls();
}

// Gives the chosen paths without gaps, so a position in the result is not always a box number:
// with box 1 empty and box 2 on COM4 the result is {COM4} at index 0. Start therefore looks at box
// 1 itself before it trusts the positions.
std::vector<QString> DozorWindow::ChosenPorts() const {
  std::vector<QString> ports;
  for (std::size_t i = 0; i < kMaxTaps; ++i) {
    const QString text = portBoxes_[i]->currentText().trimmed();
    if (text.isEmpty() || text == QString::fromUtf8(kNoTap)) continue;
    ports.push_back(text);
  }
  return ports;
}

bool DozorWindow::Start() {
  if (Running()) return true;
  const std::vector<QString> ports = ChosenPorts();
  // The taps keep their numbers: a port chosen for tap 2 alone would be
  // told as tap 1's.
  const QString first = portBoxes_[0]->currentText().trimmed();
  if (ports.empty() || first.isEmpty() || first == QString::fromUtf8(kNoTap)) {
    status_->setText(QStringLiteral("Выберите порт канала 1"));
    return false;
  }
  if (ports.size() == 2 && ports[0] == ports[1]) {
    status_->setText(QStringLiteral("Оба канала на одном порту %1").arg(ports[0]));
    return false;
  }
  std::vector<std::unique_ptr<Tap>> taps;
  std::vector<std::string> paths;
  std::vector<QString> identities;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string path = ports[i].toStdString();
    std::string reason;
    std::unique_ptr<SerialDevice> device = OpenTap(path, reason);
    if (!device) {
      for (auto& tap : taps) tap->Close();
      status_->setText(QStringLiteral("Нет доступа к %1 (%2)").arg(ports[i], QString::fromStdString(reason)));
      return false;
    }
    taps.push_back(std::make_unique<Tap>(i, std::move(device)));
    paths.push_back(path);
    const PortIdentity id = IdentifyPort(path);
    identities.push_back(QStringLiteral("%1: %2").arg(Utf8(id.path), Utf8(id.identity)));
  }
  taps_ = std::move(taps);
  identities_ = std::move(identities);
  const Clock::time_point start = Clock::now();
  core_.Begin(paths, start, log_->Log().NowMs());
  // A replugged adapter is listened to again, as in the other programs' windows.
  for (auto& tap : taps_) tap->Start(queue_, TapPlan{.reconnect = true});
  status_->setText(QStringLiteral("Слушаю"));
  UpdateTapLines();
  UpdateControls();
  return true;
}

// The order matters. Stopping the taps first means no more reports arrive, so the Drain that
// follows gets the last of them; it runs with taps_ still filled, so the log still sees an open
// port for those frames. Calling it when nothing runs does nothing, which lets done() and the
// destructor both call it.
void DozorWindow::Stop() {
  if (!Running()) return;
  for (auto& tap : taps_) tap->Stop();
  Drain();  // what the taps said before they stopped
  for (auto& tap : taps_) tap->Close();
  // This is what makes Running() false. states_ stays, so the tap lines keep the protocol and the
  // counts of the run that ended.
  taps_.clear();
  status_->setText(QStringLiteral("Остановлено"));
  UpdateTapLines();
  UpdateControls();
}

// Closing the dialog, Escape and the quit button all arrive here, since QDialog routes them
// through done().
void DozorWindow::done(int result) {
  // The window goes: every tap stops and is joined first.
  Stop();
  QDialog::done(result);
}

void DozorWindow::Drain() {
  batch_.clear();
  queue_.TakeAll(batch_, 0ms);
  const bool dropped = core_.CountDropped(queue_.TakeDropped()) > 0;
  if (!batch_.empty() || dropped) {
    OrderReports(batch_);
    for (const TapReport& report : batch_) Deliver(report);
    log_->Drain();
    UpdateTapLines();
  }
  FadeHighlights();
}

void DozorWindow::Deliver(const TapReport& report) {
  const DozorStep step = core_.Take(report);
  switch (step.kind) {
    case DozorStep::Kind::Frame: RecordFrame(report, step); return;
    case DozorStep::Kind::Away:
    case DozorStep::Kind::Gone:
    case DozorStep::Kind::Back: MarkGap(report); return;
    case DozorStep::Kind::Noise:
    case DozorStep::Kind::Silence:
    case DozorStep::Kind::Detected:
    case DozorStep::Kind::Ended:
    case DozorStep::Kind::Ignored: return;  // the tap lines show the tallies
  }
}

void DozorWindow::MarkGap(const TapReport& report) {
  const std::string& port = core_.Taps()[report.tap].port;
  const double t = static_cast<double>(core_.WallMs(report.time) - log_->Log().StartMs()) / 1000.0;
  const std::string line = TapGapLine(report, port, t);
  if (report.kind == TapReport::Kind::Lost) {
    status_->setText(Utf8(LostStatus(port) + "; ждём его снова: " + report.waitingFor));
    log_->MarkLinkLost(line);
  } else {
    status_->setText(QStringLiteral("%1: %2, перерыв в связи %3 мс")
                         .arg(Utf8(port), QString::fromUtf8(kReconnectedText))
                         .arg(report.gap.count()));
    log_->MarkLinkBack(line, report.gap.count());
  }
}

void DozorWindow::RecordFrame(const TapReport& report, const DozorStep& step) {
  // The entry as the side that receives the frame reads it, so that a
  // masked response gets its unmasked copy, as in the display's own log.
  const FrameLogEntry entry = HeardFrame(report, step);
  log_->Log().Push(entry);
  ShowLatest(entry, DirectionOf(entry));
}

void DozorWindow::ShowLatest(const FrameLogEntry& entry, Direction direction) {
  const std::size_t d = Index(direction);
  QTableWidget& table = *latest_[d];
  const ProtocolDescription& protocol = DescriptionOf(entry);
  const std::vector<FieldValueText> fields = FrameFieldTexts(entry);
  const auto now = std::chrono::steady_clock::now();
  std::vector<Shown>& shown = shown_[d];
  if (latestProtocol_[d] != &protocol || shown.size() != fields.size()) {
    // Another protocol on this direction: its own fields, none highlighted.
    latestProtocol_[d] = &protocol;
    latestTitles_[d]->setText(QStringLiteral("%1, %2").arg(DirectionTitle(direction), ProtocolTitle(protocol)));
    shown.clear();
    table.setRowCount(static_cast<int>(fields.size()));
    for (std::size_t row = 0; row < fields.size(); ++row) {
      shown.push_back(Shown{fields[row].field, fields[row].text, {}});
      const int r = static_cast<int>(row);
      auto* name = new QTableWidgetItem(Utf8(FieldTitle(fields[row].field)));
      name->setToolTip(Utf8(FieldName(fields[row].field)));
      table.setItem(r, 0, name);
      table.setItem(r, 1, new QTableWidgetItem(QString::fromStdString(fields[row].text)));
    }
    return;
  }
  for (std::size_t row = 0; row < fields.size(); ++row) {
    if (shown[row].value == fields[row].text) continue;
    shown[row].value = fields[row].text;
    shown[row].changed = now;
    QTableWidgetItem* item = table.item(static_cast<int>(row), 1);
    item->setText(QString::fromStdString(fields[row].text));
    item->setBackground(kChangedColour);
  }
}

void DozorWindow::FadeHighlights() {
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t d = 0; d < shown_.size(); ++d) {
    for (std::size_t row = 0; row < shown_[d].size(); ++row) {
      Shown& s = shown_[d][row];
      // A default time_point means "not highlighted". As this runs on the timer's tick, a colour
      // goes at the first tick after kHighlight has passed, not exactly on it.
      if (s.changed == std::chrono::steady_clock::time_point{} || now - s.changed < kHighlight) continue;
      s.changed = {};
      // An empty brush gives the cell back the table's own background.
      if (QTableWidgetItem* item = latest_[d]->item(static_cast<int>(row), 1)) item->setBackground(QBrush());
    }
  }
}

QSize DozorWindow::InitialSize(const QSize& available) const {
  // The frame is not known before the window is shown; a title bar and
  // borders come to less than three lines of text (39 px on Windows 10 at
  // 96 dpi, its invisible resize borders included; 37 px for GNOME's title
  // bar on X11).
  const int line = fontMetrics().height();
  const QSize frame(line, 3 * line);
  const QSize room = (available - frame).expandedTo(QSize(0, 0));
  return kWantedSize.boundedTo(room).expandedTo(minimumSizeHint());
}

QString DozorWindow::TapLine(std::size_t tap) const { return tapLines_[tap]->text(); }

QString DozorWindow::StatusText() const { return status_->text(); }

void DozorWindow::UpdateTapLines() {
  const std::vector<TapTally>& tallies = core_.Taps();
  for (std::size_t i = 0; i < kMaxTaps; ++i) {
    if (i >= tallies.size()) {
      tapLines_[i]->setText(i == 0 ? QStringLiteral("не слушает") : QString());
      continue;
    }
    const TapTally& state = tallies[i];
    QString what;
    if (state.lost) {
      what = state.waitingFor.empty()
                 ? QStringLiteral("связь потеряна")
                 : QStringLiteral("связь потеряна, ждём его снова: %1").arg(Utf8(state.waitingFor));
    } else if (state.detection && state.detection->Recognised()) {
      const LineRecognition& heard = state.detection->heard;
      // The search's time and rates: a line slow to come shows why.
      QStringList rates;
      for (const std::int32_t rate : RatesTried(*state.detection)) rates << QString::number(rate);
      what = QStringLiteral("%1, %2, %3 бод (найдено за %4 с; скорости: %5)")
                 .arg(ProtocolTitle(*heard.protocol), DirectionTitle(heard.direction))
                 .arg(state.detection->rate)
                 .arg(QString::number(static_cast<double>(state.detection->took.count()) / 1000.0, 'f', 1)
                          .replace(QLatin1Char('.'), QLatin1Char(',')))
                 .arg(rates.join(QStringLiteral(", ")));
    } else if (state.detection) {
      what = QStringLiteral("не распознано (кадров %1, верных КС %2), ищу дальше")
                 .arg(state.detection->heard.frames)
                 .arg(state.detection->heard.goodChecksums);
    } else {
      what = Running() ? QStringLiteral("определяю протокол и скорость…") : QStringLiteral("не слушает");
    }
    QString counts = QStringLiteral("кадров: %1, ошибок КС: %2").arg(state.frames).arg(state.badChecksums);
    // Frames the window could not keep up with (a flood), only when there were any.
    if (state.framesDropped > 0) counts += QStringLiteral(", пропущено: %1").arg(state.framesDropped);
    tapLines_[i]->setText(QStringLiteral("%1 — %2; %3").arg(identities_[i], what, counts));
    tapLines_[i]->setToolTip(QStringLiteral("Байтов вне кадров: %1").arg(state.noiseBytes));
  }
}

// The boxes are locked while listening, so they go on showing the ports the taps were started
// with.
void DozorWindow::UpdateControls() {
  startButton_->setText(Running() ? QStringLiteral("Остановить") : QStringLiteral("Начать"));
  for (QComboBox* box : portBoxes_) box->setEnabled(!Running());
}

bool DozorWindow::ShowsBothDirections() {
  Drain();
  const FrameTableModel& model = log_->Model();
  // Enough rows to fill the table's view a little.
  constexpr int kRowsShown = 20;
  const std::vector<TapTally>& tallies = core_.Taps();
  const bool tapsKnown = !tallies.empty() && std::all_of(tallies.begin(), tallies.end(), [](const TapTally& s) {
    return s.detection && s.detection->Recognised() && s.frames > 0;
  });
  if (!tapsKnown || model.rowCount() < kRowsShown) return false;
  // One tap hears one direction: its newest frame is shown.
  int selected = tallies.size() == 1 ? model.rowCount() - 1 : -1;
  bool request = false;
  for (int row = model.rowCount() - 1; row >= 0 && row >= model.rowCount() - 50; --row) {
    if (IsRequest(model.At(row))) {
      request = true;
    } else if (selected < 0 && model.At(row).replyTo >= 0) {
      selected = row;
    }
  }
  if (selected < 0 || (tallies.size() > 1 && !request)) return false;
  log_->Table().selectRow(selected);
  return true;
}

}  // namespace scooter::monitor
