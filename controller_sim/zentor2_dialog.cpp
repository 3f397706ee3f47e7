/*
 * Builds the simulator's main window and ties each control to a member of logic_, which does the
 * real work. A user action saves the controls into those members, calls one handler of the logic
 * and loads the members back, mostly by way of Command. What the workers report takes the same
 * path: OnLinkEvents saves, passes the events to the logic and loads. The link watch, the fields
 * panel and the replay item reach the logic through callbacks made in the constructor. Controls
 * must exist before handlers are connected, and the destructor shuts the logic down while the
 * controls still stand.
 */
#include "controller_sim/zentor2_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QToolTip>
#include <chrono>

#include "controller_sim/zentor2_controls.h"
#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "widgets/eliding_label.h"
#include "widgets/field_panel.h"
#include "widgets/link_bridge.h"
#include "widgets/port_info_label.h"
#include "widgets/port_watch.h"
#include "widgets/log_window.h"      // frame log
#include "simulator/frame_events.h"  // frame log
#include "widgets/program_icon.h"
#include "widgets/up_down.h"
#include "link/utf8_path.h"
#include "widgets/window_items.h"
#include "widgets/window_keys.h"
#include "widgets/window_style.h"
#include "widgets/wrapping_check_box.h"

namespace scooter {
namespace {

// Dialog units follow the size of the font, so one set of numbers keeps the controls in proportion
// to their text; DialogUnitsRect turns them into pixels.
constexpr int kDialogWidth = 315;  // dialog units
constexpr int kDialogHeight = 286;

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order matters. BuildControls makes the widgets and bindings that ConnectHandlers and
// LoadData use, and values set while building reach no handler because none is connected yet. With
// a port given, UsePort already runs LoadData here, before the replay item and the fields panel
// are installed, so the refresh calls in LoadData must also work without them.
CZentor2Dlg::CZentor2Dlg(const QString& portOverride, QWidget* parent)
    : QDialog(parent, MainWindowFlags()), data_(QStringLiteral("Zentor2")) {
  setObjectName(QStringLiteral("102"));
  BuildControls();
  ConnectHandlers();
  if (!portOverride.isEmpty()) UsePort(portOverride);

  InstallWindowItems(
      this, [this] { OnAbout(); }, [this] { OnBaud(); }, QStringLiteral("&О проекте Zentor2..."));
  // frame log: a recording goes on while a lost port is waited for, and
  // the gap is marked in it.
  LogWindow* logWindow = InstallLogWindow(this, logic_.Link(), QStringLiteral("zentor2"), FrameEventLine,
                                          [this] { return logic_.Port().IsOpen() || logic_.WaitingToReopen(); });
  // Both marks use the same line of text, placed in the log by its own clock and start time. Any
  // gap other than Lost is marked as the link's return, and only then is the length also passed as
  // a number, in milliseconds.
  logic_.SetLinkGapHook([this, logWindow](LinkGap gap, std::chrono::milliseconds length) {
    const std::string line = LinkGapLine(gap, logic_, length, logWindow->Log().NowMs(), logWindow->Log().StartMs());
    if (gap == LinkGap::Lost)
      logWindow->MarkLinkLost(line);
    else
      logWindow->MarkLinkBack(line, length.count());
  });
  // Workers post their events; they run here, on the window's thread.
  DeliverLinkEvents(logic_.Link(), this, [this](const std::vector<LinkEvent>& events) { OnLinkEvents(events); });
  // Enter takes what the box holds into the window's data; the template
  // goes out with the next read command.
  InstallWindowKeys(this, [this](QWidget*) { Command(*this, [] {}); });
  // A lost port is waited for under its name and reopened, and the
  // command that ran goes on.
  logic_.SetReopenOnLoss(true);
  // The first callback tells whether there is anything to do: the device has just gone, or a lost
  // one is being waited for. The second then does one step of the recovery.
  WatchPort(
      this, [this] { return logic_.DeviceGone() || logic_.WaitingToReopen(); },
      [this] {
        // LoadData below writes every bound member over its control, so what the user has typed or
        // chosen is taken into the members first; otherwise it would be replaced by older values.
        data_.SaveQuietly();
        if (logic_.DeviceGone()) {
          // A loss is first only noticed. Reopening is left to a pass that no longer finds the
          // device gone, so one pass never does both.
          logic_.NoticeDeviceGone();
        } else {
          logic_.ReopenLost();
        }
        LoadData();
      });
  // "Поля кадра": every field of the frames, also those no control writes.
  InstallFieldPanel(
      this,
      {.role = LinkRole::Controller,
       .sentProtocol = [this] { return logic_.SentFieldsProtocol(); },
       .sentValue = [this](const FieldInfo& info) { return logic_.SentFieldValue(info); },
       .setSent = [this](Field field, double value) { Command(*this, [&] { logic_.SetSentField(field, value); }); },
       .received = [this]() -> const FrameLogEntry& { return logic_.Received(); },
       .expectedProtocol = [this] { return logic_.SelectedDescription(); }});
  // A chooseReplayFile_ that is set takes the place of the file dialog, so a replay can be started
  // without one. Both play and stop go through Command, so the buttons and boxes follow the new
  // state.
  InstallReplayItem(this,
                    {.running = [this] { return logic_.ReplayRunning(); },
                     .available = [this] { return logic_.Port().PortConnected(); },
                     .choose = [this] { return chooseReplayFile_ ? chooseReplayFile_() : ChooseReplayFile(this); },
                     .play =
                         [this](const QString& file) {
                           // QString gives the name as UTF-8, and PathFromUtf8 makes the path from
                           // that, because a plain narrow string would be read in the system's
                           // code page on Windows.
                           Command(*this, [&] { logic_.ReplayFromFile(PathFromUtf8(file.toStdString())); });
                         },
                     .stop = [this] { Command(*this, [this] { logic_.StopReplay(); }); }});

  // The members' starting values must reach the controls before the Command below, which saves the
  // controls first and would otherwise carry their blank contents into the members.
  LoadData();
  // The trackbars' first drawing: V/T and P show the values they send.
  Command(*this, [this] { logic_.OnAllTrackbars(); });
}

// The destroy step: every worker is stopped and joined, the port restored
// and closed, before the controls the events would go to are gone.
CZentor2Dlg::~CZentor2Dlg() { logic_.Shutdown(); }

// Makes the controls, labels and bindings and fills m_responseBoxes, all without running a
// handler. Qt's default tab order is the order in which widgets are created, so a control inserted
// between two others also changes how Tab moves through the window.
void CZentor2Dlg::BuildControls() {
  const QFont font = DialogFont();
  setFont(font);
  setWindowTitle(QStringLiteral("Zentor - БК"));
  setWindowIcon(ProgramIcon(QStringLiteral("zentor2")));
  // The size is fixed because each control has an absolute position and no layout would move it
  // when the window grew.
  setFixedSize(DialogUnitsRect(font, 0, 0, kDialogWidth, kDialogHeight).size());

  auto at = [&](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(DialogUnitsRect(font, x, y, width, height));
  };
  // Controls with a number go through here, plain labels only through at(). The number is what
  // FindControl looks a widget up by, as the bench does with 1004 to press Connect.
  auto place = [&](QWidget* w, ZentorControl id, int x, int y, int width, int height) {
    SetControlId(w, id);
    at(w, x, y, width, height);
  };
  auto edit = [&](ZentorControl id, int x, int y, int w, int h, bool readOnly, bool centred) {
    // The dialog is the parent and deletes the widget, so no pointer here owns anything. Boxes
    // used only for their binding, such as zeroStart, can therefore stay local variables.
    auto* e = new QLineEdit(this);
    place(e, id, x, y, w, h);
    if (readOnly) MakeReadOnlyBox(e);
    if (centred) e->setAlignment(Qt::AlignCenter);
    return e;
  };
  auto button = [&](ZentorControl id, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, this);
    place(b, id, x, y, w, h);
    return b;
  };
  auto slider = [&](ZentorControl id, int x, int y, int w, int h, int maximum) {
    auto* s = new QSlider(Qt::Horizontal, this);
    place(s, id, x, y, w, h);
    // The maximum passed in is the constant the logic clamps to, 1024 for V/T and 100 for P, so a
    // position from the slider is never changed by the clamp.
    s->setRange(0, maximum);
    s->setTickPosition(QSlider::NoTicks);
    return s;
  };
  // multiLine is for captions longer than the box is wide: E07 has 40 units of width and 18 of
  // height, room for a second line, while the brake box is 10 high and keeps to one.
  auto check = [&](ZentorControl id, const QString& text, int x, int y, int w, int h, bool multiLine) {
    QCheckBox* c = multiLine ? new WrappingCheckBox(text, this) : new QCheckBox(text, this);
    place(c, id, x, y, w, h);
    return c;
  };
  // A long text (a path given with --port) shows with its middle left out.
  auto status = [&](ZentorControl id, const QString& text, int x, int y, int w, int h) {
    auto* l = new ElidingLabel(text, this);
    place(l, id, x, y, w, h);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  };

  // Controls in tab order.
  auto* quit = button(ZentorControl::Quit, QStringLiteral("Завершить"), 258, 265, 50, 14);
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
  m_rxEdit = edit(ZentorControl::Request, 7, 18, 240, 14, true, false);
  m_rxPrevEdit = edit(ZentorControl::PreviousRequest, 7, 35, 240, 14, true, false);
  m_portEdit = edit(ZentorControl::PortNumber, 278, 7, 21, 14, false, true);
  m_portSpin = new UpDownControl(this);
  // The arrows join the port box: it starts at 278 and is 21 wide, so they begin at 299, and their
  // 9 units end at 308, the right edge of the Connect button too (253 + 55).
  place(m_portSpin, ZentorControl::PortSpin, 299, 7, 9, 14);
  m_connectButton = button(ZentorControl::Connect, QStringLiteral("Connect"), 253, 25, 55, 14);
  m_disconnectButton = button(ZentorControl::Disconnect, QStringLiteral("Disconnect"), 253, 42, 55, 14);
  m_singleReadButton = button(ZentorControl::SingleRead, QStringLiteral("Ед. чтен."), 253, 59, 55, 14);
  m_continuousReadButton = button(ZentorControl::ContinuousRead, QStringLiteral("Чтен. до изм."), 253, 77, 55, 14);
  m_protocolCombo = new QComboBox(this);
  // The template gives the dropped-down height (54); the closed box is as
  // tall as an edit.
  place(m_protocolCombo, ZentorControl::Protocol, 59, 54, 130, 14);
  m_protocolCombo->setEditable(true);
  // Text typed into the combo box must not become a new entry, because m_protocol is bound to the
  // index in this list.
  m_protocolCombo->setInsertPolicy(QComboBox::NoInsert);
  // The first entry added moves the index from -1 to 0 and emits currentIndexChanged; nothing
  // listens yet, so the trackbar handlers do not run on a half-built window.
  AddProtocolItems(m_protocolCombo, LinkRole::Controller);
  auto* zeroStart = edit(ZentorControl::ZeroStart, 59, 88, 22, 14, true, true);
  auto* cruise = edit(ZentorControl::Cruise, 140, 88, 22, 14, true, true);
  auto* softStart = edit(ZentorControl::SoftStart, 59, 105, 22, 14, true, true);
  auto* ebs = edit(ZentorControl::Ebs, 140, 105, 22, 14, true, true);
  auto* powerLimit = edit(ZentorControl::PowerLimit, 58, 122, 22, 14, true, true);
  m_speedTimeSlider = slider(ZentorControl::SpeedTimeTrackbar, 28, 167, 100, 15, kSpeedTimeMax);
  m_powerSlider = slider(ZentorControl::PowerTrackbar, 28, 184, 100, 15, kPowerMax);
  auto* speedTime = edit(ZentorControl::SpeedTime, 134, 167, 20, 14, true, true);
  auto* power = edit(ZentorControl::Power, 134, 183, 20, 14, true, true);
  m_simulateBox = check(ZentorControl::Simulate, QStringLiteral("Имитиров. ответ КМ"), 247, 167, 51, 20, true);
  m_portStatusLabel = status(ZentorControl::PortStatus, QStringLiteral("_"), 254, 113, 54, 17);
  auto* brake = check(ZentorControl::Brake, QStringLiteral("Тормоз"), 9, 205, 35, 10, false);
  auto* e07 = check(ZentorControl::ErrE07, QStringLiteral("Ош.двиг (E07)"), 92, 205, 40, 18, true);
  m_templateEdit = edit(ZentorControl::Template, 7, 238, 172, 14, false, false);
  m_txEdit = edit(ZentorControl::Response, 7, 265, 182, 14, true, false);
  m_statusLabel = status(ZentorControl::ReadStatus, QStringLiteral("_"), 252, 138, 48, 17);
  m_testButton = button(ZentorControl::TestButton, QStringLiteral("t"), 301, 142, 7, 14);
  m_testButton->setVisible(false);  // nothing shows it: a developer's button
  auto* spare = status(ZentorControl::Spare, QStringLiteral("3"), 284, 188, 24, 8);
  m_captureButton = button(ZentorControl::Capture, QStringLiteral("В файл 60s"), 253, 94, 55, 14);
  auto* throttle = edit(ZentorControl::Throttle, 59, 71, 22, 14, true, true);
  auto* gear = edit(ZentorControl::Gear, 140, 71, 22, 14, true, true);
  auto* speedLimit = edit(ZentorControl::SpeedLimit, 140, 122, 22, 14, true, true);
  auto* motorPoles = edit(ZentorControl::MotorPoles, 216, 72, 22, 14, true, true);
  auto* e08 = check(ZentorControl::ErrE08, QStringLiteral("Ош.??. (E08)"), 139, 205, 37, 18, true);
  auto* e09 = check(ZentorControl::ErrE09, QStringLiteral("Ош.прот (E09)"), 187, 205, 42, 18, true);
  auto* cruiseConfirm = check(ZentorControl::CruiseConfirm, QStringLiteral("подт.круиз."), 171, 170, 53, 10, false);
  auto* e11 = check(ZentorControl::ErrE11, QStringLiteral("Ош.?? (E11)"), 235, 205, 33, 18, true);
  auto* e06 = check(ZentorControl::ErrE06, QStringLiteral("Ош.?? (E06)"), 48, 205, 38, 16, true);

  // Only the starting state: each LoadData sets these three again from m_readButtonsEnabled and
  // m_captureButtonEnabled, so a change made directly on a button lasts until the next load.
  for (QPushButton* b : {m_singleReadButton, m_continuousReadButton, m_captureButton}) b->setEnabled(false);
  // The same value m_powerPos starts with in the logic; the two should stay equal.
  m_powerSlider->setValue(5);

  // Labels without identifiers.
  struct LabelRow {
    const char* text;
    int x, y, w, h;
    bool right;
  };
  // Static, because the table below keeps only the pointer from c_str(). The parentheses ask for
  // 129 dashes, where braces would be read as a list of characters.
  static const std::string kSeparator(129, '-');
  const LabelRow labels[] = {
      {"Входной поток (от БК):", 7, 7, 78, 8, false},
      {"Порт COM", 240, 8, 36, 8, false},
      {"Протокол:", 8, 55, 35, 8, false},
      {"~0 Старт (P5/P09):", 9, 86, 40, 17, true},
      {"Круиз (P6/P17):", 88, 90, 51, 8, false},
      {"~Плав. старт (P7/P12):", 8, 102, 44, 18, true},
      {"EBS (P9/P11):", 89, 106, 48, 10, true},
      {"Огр. мощн.% (P8/P14):", 7, 120, 44, 16, true},
      {kSeparator.c_str(), 7, 157, 301, 8, false},
      {"V/T:", 7, 169, 17, 8, true},
      {"P:", 16, 186, 8, 8, false},
      {"Начальный шаблон:", 7, 226, 77, 8, false},
      {"Выходной поток (к БК):", 9, 254, 77, 8, false},
      {"Курок:", 29, 72, 22, 8, true},
      {"\"Передача\":", 96, 73, 40, 8, true},
      {"Огр. скор.% (-/P08):", 89, 119, 44, 16, true},
      {"Полюсов (P2/P07):", 165, 68, 44, 16, true},
  };
  for (const LabelRow& row : labels) {
    auto* l = new QLabel(QString::fromUtf8(row.text), this);
    at(l, row.x, row.y, row.w, row.h);
    // A line of text takes about 8 units, so only rows higher than 10 wrap: the EBS label, 10
    // high, stays on one line, while the 16 to 18 high ones break into two.
    l->setWordWrap(row.h > 10);
    l->setAlignment((row.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  }
  // Not in the Windows template: in the free space left of the connection
  // status.
  m_portInfo = new PortInfoLabel(this);
  at(m_portInfo, 166, 92, 84, 46);

  for (QLineEdit* e : {m_rxEdit, m_rxPrevEdit, m_templateEdit, m_txEdit}) MakeHexBox(e);
  // The lengths are taken once, when the window is built, so protocols loaded from files must be
  // registered before that, as main does. The two request boxes are fitted to frames read, the
  // template and response boxes to frames sent.
  const std::size_t read = LongestFrameRead(LinkRole::Controller);
  const std::size_t sent = LongestFrameSent(LinkRole::Controller);
  FitHexBoxes({{m_rxEdit, read}, {m_rxPrevEdit, read}, {m_templateEdit, sent}, {m_txEdit, sent}});

  // Member bindings (order and kinds as the window's data exchange has them).
  data_.AddText(m_rxEdit, &logic_.m_rxText);
  data_.AddText(m_rxPrevEdit, &logic_.m_rxPrevText);
  data_.AddText(m_templateEdit, &logic_.m_templateText);
  data_.AddText(m_txEdit, &logic_.m_txText);
  data_.AddInt(m_portEdit, &logic_.m_portNumber);
  data_.AddComboIndex(m_protocolCombo, &logic_.m_protocol);
  data_.AddText(m_portStatusLabel, &logic_.m_portStatusText);
  data_.AddText(m_statusLabel, &logic_.m_statusText);
  data_.AddCheck(m_simulateBox, &logic_.m_simulate);
  data_.AddText(zeroStart, &logic_.m_zeroStartText);
  data_.AddText(cruise, &logic_.m_cruiseText);
  data_.AddText(softStart, &logic_.m_softStartText);
  data_.AddText(ebs, &logic_.m_ebsText);
  data_.AddText(powerLimit, &logic_.m_powerLimitText);
  // The slider is bound to the position, and the box beside it to m_speedTime, which the handler
  // works out from that position. Under Halten RS the two are equal; under QS-S4 the box shows a
  // period instead.
  data_.AddSliderPosition(m_speedTimeSlider, &logic_.m_speedTimePos);
  data_.AddSliderPosition(m_powerSlider, &logic_.m_powerPos);
  data_.AddInt(speedTime, &logic_.m_speedTime);
  data_.AddInt(power, &logic_.m_power);
  data_.AddCheck(brake, &logic_.m_brake);
  data_.AddText(spare, &logic_.m_spareText);
  data_.AddText(throttle, &logic_.m_throttleText);
  data_.AddText(gear, &logic_.m_gearText);
  data_.AddText(speedLimit, &logic_.m_speedLimitText);
  data_.AddText(motorPoles, &logic_.m_motorPolesText);
  data_.AddCheck(cruiseConfirm, &logic_.m_cruiseConfirm);
  data_.AddCheck(e06, &logic_.m_errE06);
  data_.AddCheck(e07, &logic_.m_errE07);
  data_.AddCheck(e08, &logic_.m_errE08);
  data_.AddCheck(e09, &logic_.m_errE09);
  data_.AddCheck(e11, &logic_.m_errE11);

  // ConnectHandlers walks this table, so it must be filled first. A further response box needs a
  // row here, a binding above, and its cases in the logic's FieldOf and BoxMemberOf as well as an
  // entry in kResponseBoxes.
  m_responseBoxes = {{brake, ResponseBox::Brake}, {cruiseConfirm, ResponseBox::CruiseConfirm},
                     {e06, ResponseBox::ErrE06},  {e07, ResponseBox::ErrE07},
                     {e08, ResponseBox::ErrE08},  {e09, ResponseBox::ErrE09},
                     {e11, ResponseBox::ErrE11}};
}

// Connects each control to one call of the logic. Those wrapped in Command save before the call
// and load after it; the port box, the simulate box and the response boxes do without the load. It
// needs the widgets and m_responseBoxes that BuildControls leaves behind.
void CZentor2Dlg::ConnectHandlers() {
  connect(m_connectButton, &QPushButton::clicked, this, [this] { Command(*this, [this] { logic_.Connect(); }); });
  connect(m_disconnectButton, &QPushButton::clicked, this, [this] { Command(*this, [this] { logic_.Disconnect(); }); });
  m_portSpin->SetHandler([this](int delta) { Command(*this, [this, delta] { logic_.PortSpin(delta); }); });
  // textEdited comes only from the user's typing, not from the setText of a load. The number is
  // stored without a Command, so the box is not rewritten under the cursor, and text that does not
  // parse leaves the last number in place.
  connect(m_portEdit, &QLineEdit::textEdited, this, [this] {
    int number = 0;
    if (DataExchange::ParseDecimal(m_portEdit->text(), number)) {
      logic_.m_portNumber = number;
      m_portInfo->Show(logic_);
    }
  });
  connect(m_singleReadButton, &QPushButton::clicked, this, [this] { Command(*this, [this] { logic_.SingleRead(); }); });
  connect(m_continuousReadButton, &QPushButton::clicked, this,
          [this] { Command(*this, [this] { logic_.ContinuousRead(); }); });
  connect(m_captureButton, &QPushButton::clicked, this, [this] { Command(*this, [this] { logic_.Capture(); }); });
  // The simulate switch and the response boxes only save: they change the
  // frame being sent, which only the fields panel shows.
  connect(m_simulateBox, &QCheckBox::clicked, this, [this] {
    // The save has to come first, because OnSimulateClicked reads m_simulate: cleared, it stops
    // the sender; ticked, it returns at once.
    if (SaveData()) logic_.OnSimulateClicked();
  });
  for (const BoxControl& b : m_responseBoxes) {
    // clicked, unlike toggled, is not emitted when a load sets the tick, so loading never writes
    // to the frame. The kind is copied into the handler, which then does not depend on the table.
    connect(b.box, &QCheckBox::clicked, this, [this, kind = b.kind] {
      if (!SaveData()) return;
      logic_.OnResponseBoxClicked(kind);
      // No LoadData follows here, so the panel has to be refreshed by itself to show the changed
      // bit.
      RefreshFieldPanel(this);
    });
  }
  // valueChanged also comes when code sets the position, but not when the position stays the same,
  // so loading back an unchanged value does not start the handler again.
  connect(m_speedTimeSlider, &QSlider::valueChanged, this,
          [this] { Command(*this, [this] { logic_.OnSpeedTimeTrackbar(); }); });
  connect(m_powerSlider, &QSlider::valueChanged, this,
          [this] { Command(*this, [this] { logic_.OnPowerTrackbar(); }); });
  // Before the first read, the V/T box shows it as the protocol chosen will
  // send it: run the trackbar handlers again when the choice changes (once
  // frames go out, it keeps showing what they carry).
  connect(m_protocolCombo, &QComboBox::currentIndexChanged, this,
          [this] { Command(*this, [this] { logic_.OnAllTrackbars(); }); });
  connect(m_testButton, &QPushButton::clicked, this, [this] {
    Command(*this, [this] { logic_.OnTestButton(); });
    // The handler has just set or cleared m_dumpError. The load leaves it in the status label's
    // tooltip for later; this shows it at once, just below the label.
    if (!logic_.m_dumpError.empty()) {
      QToolTip::showText(m_statusLabel->mapToGlobal(QPoint(0, m_statusLabel->height())), Utf8(logic_.m_dumpError),
                         m_statusLabel);
    }
  });
}

// Makes the logic open this device instead of the one the COM number stands for. The port number
// follows only when the device has a COM number above 0; otherwise it keeps its value. The load at
// the end brings the changed members to the controls.
void CZentor2Dlg::UsePort(const QString& path) {
  const std::string device = path.toStdString();
  logic_.SetPortOverride(device);
  const int com = ComNumberOfDevice(device);
  if (com > 0) logic_.m_portNumber = com;
  ShowPortGiven(m_portEdit, m_portSpin, device, com);
  LoadData();
}

// A false result makes the simulate and response box handlers give up before they call the logic.
bool CZentor2Dlg::SaveData() { return data_.Save(); }

// Writes the members to the controls, then sets what has no binding: enabled buttons, port
// details, replay item, fields panel and tooltips. It overwrites every bound control, so callers
// save first when the user may have changed something.
void CZentor2Dlg::LoadData() {
  data_.Load();
  m_singleReadButton->setEnabled(logic_.m_readButtonsEnabled);
  m_continuousReadButton->setEnabled(logic_.m_readButtonsEnabled);
  m_captureButton->setEnabled(logic_.m_captureButtonEnabled);
  m_portInfo->Show(logic_);
  RefreshReplayItem(this);
  RefreshFieldPanel(this);
  m_portStatusLabel->setToolTip(Utf8(logic_.m_portReason));
  QStringList notes;
  // Up to two notes share the tooltip, one per line. With both empty the joined text is empty too,
  // which removes a tooltip left from before.
  for (const std::string* note : {&logic_.m_dumpError, &logic_.m_captureNote}) {
    if (!note->empty()) notes << Utf8(*note);
  }
  m_statusLabel->setToolTip(notes.join(QLatin1Char('\n')));
}

// Takes a whole batch with one save before it and one load after it, so several frames cost a
// single redraw of the boxes. The events are handled in the order given, which matters because
// each request shown moves the one before it to the previous line.
void CZentor2Dlg::OnLinkEvents(const std::vector<LinkEvent>& events) {
  data_.SaveQuietly();
  for (const LinkEvent& event : events) logic_.HandleLinkEvent(event);
  LoadData();
}

void CZentor2Dlg::OnAbout() {
  ShowAboutBox(this, {QStringLiteral("О проекте Zentor2"), QStringLiteral("Zentor, v.2.0 2020г"),
                      QStringLiteral("Имитатор контроллера (КМ)"), QRect(42, 14, 114, 8), QRect(42, 26, 114, 8),
                      ProgramIcon(QStringLiteral("zentor2"))});
}

// Works on the logic's port without a Command around it, so no control is saved or loaded here.
void CZentor2Dlg::OnBaud() { ShowBaudDialog(this, logic_.Port(), CDskir::Layout::Controller); }

}  // namespace scooter
