/*
 * Builds the display simulator's window in code and ties it to the DisplayLogic it owns. The
 * constructor creates the controls, binds them to the logic's members through exchange_, then
 * installs the log window, link events, port watch, fields panel and replay item. A user action
 * saves the controls into the members, runs a logic method and, with the exceptions noted below,
 * loads the members back; link events and the port watch take the same path. BuildControls must
 * run before BindData, which finds the controls by their numbers, and both before the first
 * LoadData.
 */
#include "display_sim/ostrel_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <chrono>
#include <functional>

#include "display_sim/ostrel_controls.h"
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

// The window's size in dialog units, the same units as the positions in BuildControls;
// DialogUnitsRect turns both into pixels from the dialog's font.
constexpr int kDialogWidth = 315;
constexpr int kDialogHeight = 287;

// A right-aligned label that wraps only at blanks, as the Windows statics do:
// "МахP (-/P14):" breaks into "МахP" and "(-/P14):", never after the slash.
// A line wider than the label keeps its right edge and runs out to the left
// (the label is given a little room there).
class BlankWrapLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Fills lines greedily: a word joins the current line while the joined text fits the width,
  // otherwise it starts the next line. This replaces QLabel's own drawing, so the alignment set on
  // the label plays no part; the text is drawn right and top.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    QStringList lines;
    QString line;
    // Several blanks in a row count as one, and an empty text draws nothing.
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      // An empty line takes its word whatever the width, so a word too wide for the label gets its
      // own line and no blank line appears above it.
      if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width()) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    // The loop closes a line only when the next word overflows it, so the last line is still open
    // here.
    if (!line.isEmpty()) lines << line;
    int y = 0;
    for (const QString& l : lines) {
      painter.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignRight | Qt::AlignTop, l);
      y += metrics.height();
    }
  }
};

// An up-down control in its place, stepping through `onDelta`.
UpDownControl* MakeUpDown(QWidget* parent, const QRect& area, std::function<void(int)> onDelta) {
  auto* control = new UpDownControl(parent);
  // The area is in the parent's pixels, so callers convert dialog units first.
  control->setGeometry(area);
  control->SetHandler(std::move(onDelta));
  return control;
}

// The Up and Down keys in a number box step it like the arrows beside it.
class ArrowKeys : public QObject {
 public:
  // Does nothing until installEventFilter puts it on a box. Callers pass that same box as the
  // parent, so the filter lives as long as the box it watches.
  ArrowKeys(QObject* parent, std::function<void(int)> onDelta) : QObject(parent), onDelta_(std::move(onDelta)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // The same callback serves the up-down control beside the box, so the sign for each
        // direction must agree with the one that control passes.
        onDelta_(key == Qt::Key_Up ? -1 : +1);
        // Returning true ends the key press here, so the number box does not handle it as well.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(int)> onDelta_;
};

}  // namespace

COstrelDlg::COstrelDlg(QWidget* parent) : QDialog(parent, MainWindowFlags()), exchange_(QStringLiteral("Ostrel")) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QStringLiteral("Ostrel - КМ"));
  setWindowIcon(ProgramIcon(QStringLiteral("ostrel")));
  // Set before the size is fixed and the controls are built, because both convert dialog units
  // with this font.
  setFont(DialogFont());
  setFixedSize(DialogUnitsRect(font(), 0, 0, kDialogWidth, kDialogHeight).size());

  // Both calls come before the installers below: the EBS box is looked up there by its number, and
  // LoadData uses the button pointers that BuildControls sets.
  BuildControls();
  BindData();
  InstallWindowItems(
      this, [this] { OnAbout(); }, [this] { OnBaud(); }, QStringLiteral("&О проекте Ostrel..."));
  // frame log: a recording goes on while a lost port is waited for, and
  // the gap is marked in it.
  LogWindow* logWindow = InstallLogWindow(this, logic_.Link(), QStringLiteral("ostrel"), FrameEventLine,
                                          [this] { return logic_.Port().IsOpen() || logic_.WaitingToReopen(); });
  // The line takes its times from the log window's own clock, so the gap fits in with the entries
  // around it. Only the end of a gap also passes on its length, in milliseconds: 2500 for a link
  // that was away for 2.5 seconds.
  logic_.SetLinkGapHook([this, logWindow](LinkGap gap, std::chrono::milliseconds length) {
    const std::string line = LinkGapLine(gap, logic_, length, logWindow->Log().NowMs(), logWindow->Log().StartMs());
    if (gap == LinkGap::Lost)
      logWindow->MarkLinkLost(line);
    else
      logWindow->MarkLinkBack(line, length.count());
  });
  // Events come in batches. One save before the batch keeps what the user has typed from being
  // overwritten by the one load after it. The result of SaveQuietly is not looked at, so events
  // are handled even while a number box holds half-typed text.
  DeliverLinkEvents(logic_.Link(), this, [this](const std::vector<LinkEvent>& events) {
    exchange_.SaveQuietly();
    for (const LinkEvent& event : events) logic_.HandleLinkEvent(event);
    LoadData();
  });
  // Enter takes what the box holds into the window's data; in the EBS box it
  // also puts the level into the frame being sent, as the arrows beside it do.
  InstallWindowKeys(this, [this, ebs = FindControl<QWidget>(this, OstrelControl::Ebs)](QWidget* box) {
    // For a box other than EBS the body does nothing, and the save and load around it are the
    // whole effect.
    Command(*this, [&] {
      if (box == ebs) logic_.OnEbsLevel();
    });
  });
  // A lost port is waited for under its name and reopened, and the
  // command that ran goes on.
  logic_.SetReopenOnLoss(true);
  // The first function tells whether there is anything to do, the second does it. DeviceGone is
  // asked first, since a loss has to be noticed before a reopen is tried; one run does one or the
  // other, not both.
  WatchPort(
      this, [this] { return logic_.DeviceGone() || logic_.WaitingToReopen(); },
      [this] {
        exchange_.SaveQuietly();
        if (logic_.DeviceGone()) {
          logic_.NoticeDeviceGone();
        } else {
          logic_.ReopenLost();
        }
        LoadData();
      });
  // "Поля кадра": every field of the frames, also those no control writes.
  InstallFieldPanel(
      this,
      {.role = LinkRole::Display,
       .sentProtocol = [this] { return logic_.SentFieldsProtocol(); },
       .sentValue = [this](const FieldInfo& info) { return logic_.SentFieldValue(info); },
       .setSent = [this](Field field, double value) { Command(*this, [&] { logic_.SetSentField(field, value); }); },
       .received = [this]() -> const FrameLogEntry& { return logic_.Received(); },
       .expectedProtocol = [this] { return logic_.SelectedDescription(); }});
  InstallReplayItem(this,
                    {.running = [this] { return logic_.ReplayRunning(); },
                     .available = [this] { return logic_.Port().PortConnected(); },
                     .choose = [this] { return chooseReplayFile_ ? chooseReplayFile_() : ChooseReplayFile(this); },
                     .play =
                         [this](const QString& file) {
                           // toStdString gives UTF-8, which PathFromUtf8 expects, so file names
                           // with Cyrillic letters keep their spelling.
                           Command(*this, [&] { logic_.ReplayFromFile(PathFromUtf8(file.toStdString())); });
                         },
                     .stop = [this] { Command(*this, [this] { logic_.StopReplay(); }); }});

  // Shows the logic's starting values in the controls. It has to come before the Command below,
  // which begins by saving the controls: the still empty ones would otherwise overwrite those
  // values.
  LoadData();
  // The trackbars' first drawing fills their text boxes (and GearCode).
  Command(*this, [&] { logic_.OnAllTrackbars(); });
}

// The body runs before the members and the child widgets are destroyed, so exchange_ and the
// controls still exist while the link is being stopped.
COstrelDlg::~COstrelDlg() { logic_.Shutdown(); }

// The local functions each make one kind of control, give it its number and place it in dialog
// units. The number matters as much as the place: BindData and FindControl have no other way to
// reach a control that is not kept in a member.
void COstrelDlg::BuildControls() {
  const QFont dialogFont = font();
  auto at = [&](QWidget* control, int x, int y, int w, int h) {
    control->setGeometry(DialogUnitsRect(dialogFont, x, y, w, h));
  };
  auto button = [&](OstrelControl id, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    SetControlId(b, id);
    at(b, x, y, w, h);
    return b;
  };
  // The two flags at the end are read-only and centred: the port number's "false, true" makes an
  // editable box with centred text.
  auto edit = [&](OstrelControl id, int x, int y, int w, int h, bool readOnly, bool centred) {
    auto* e = new QLineEdit(this);
    SetControlId(e, id);
    at(e, x, y, w, h);
    if (readOnly) MakeReadOnlyBox(e);
    if (centred) e->setAlignment(Qt::AlignCenter);
    return e;
  };
  auto slider = [&](OstrelControl id, int x, int y, int w, int h, int maximum, bool ticks) {
    auto* s = new QSlider(Qt::Horizontal, this);
    SetControlId(s, id);
    at(s, x, y, w, h);
    // The maximum passed in is the same constant that limits the matching headless option, so the
    // window and the headless mode accept the same range.
    s->setRange(0, maximum);
    if (ticks) {
      s->setTickPosition(QSlider::TicksBothSides);
      s->setTickInterval(1);
    }
    return s;
  };
  auto check = [&](OstrelControl id, const char* text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(QString::fromUtf8(text), this);
    SetControlId(c, id);
    at(c, x, y, w, h);
    return c;
  };
  auto label = [&](const QString& text, int x, int y, int w, int h, bool right) {
    QLabel* l = nullptr;
    if (right) {
      // Room on the left for a second line wider than the template allows
      // with a substitute font; the right edge stays where it was.
      constexpr int kSpare = 6;
      l = new BlankWrapLabel(text, this);
      // Moves the left edge out and widens by the same amount. "МахP (-/P14):" asks for x 13 and
      // width 34 and gets x 7 and width 40, so its right edge stays at 47.
      at(l, x - kSpare, y, w + kSpare, h);
      l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    } else {
      l = new QLabel(text, this);
      at(l, x, y, w, h);
    }
    return l;
  };

  // Controls in tab order (creation order is Qt's focus chain).
  auto* finish = button(OstrelControl::Quit, "Завершить", 258, 266, 50, 14);
  connect(finish, &QPushButton::clicked, this, &QDialog::reject);

  auto* portEdit = edit(OstrelControl::PortNumber, 268, 7, 30, 14, false, true);
  // Shared by the arrows and the Up and Down keys, so both step the number alike. Command saves
  // the box first, so a number just typed is the one that is stepped.
  auto portSpin = [this](int delta) { Command(*this, [&] { logic_.PortSpin(delta); }); };
  SetControlId(MakeUpDown(this, DialogUnitsRect(dialogFont, 299, 7, 9, 14), portSpin), OstrelControl::PortSpin);
  portEdit->installEventFilter(new ArrowKeys(portEdit, portSpin));

  MakeHexBox(edit(OstrelControl::RawResponse, 6, 20, 182, 14, true, false));
  MakeHexBox(edit(OstrelControl::DecodedResponse, 6, 48, 172, 14, true, false));

  connect(button(OstrelControl::Connect, "Connect", 253, 24, 55, 14), &QPushButton::clicked, this,
          [this] { Command(*this, [&] { logic_.Connect(); }); });
  connect(button(OstrelControl::Disconnect, "Disconnect", 253, 41, 55, 14), &QPushButton::clicked, this,
          [this] { Command(*this, [&] { logic_.Disconnect(); }); });
  // Kept in a member, as are autoReadButton_ and captureButton_, because LoadData enables and
  // disables them.
  singleReadButton_ = button(OstrelControl::SingleRead, "Ед. чтен.", 253, 58, 55, 14);
  connect(singleReadButton_, &QPushButton::clicked, this, [this] { Command(*this, [&] { logic_.SingleRead(); }); });
  autoReadButton_ = button(OstrelControl::ContinuousRead, "Авто. чтен.", 253, 75, 55, 14);
  connect(autoReadButton_, &QPushButton::clicked, this, [this] { Command(*this, [&] { logic_.ContinuousRead(); }); });

  auto* protocol = new QComboBox(this);
  SetControlId(protocol, OstrelControl::Protocol);
  protocol->setEditable(true);
  // The logic works with the index of the chosen item, so the list must stay as AddProtocolItems
  // filled it; NoInsert keeps typed text from becoming a new item.
  protocol->setInsertPolicy(QComboBox::NoInsert);
  AddProtocolItems(protocol, LinkRole::Display);
  // The drop-down's closed height is that of its edit field; the template's
  // 57 units are the height of the opened list.
  at(protocol, 61, 66, 129, 14);
  // The fields panel lists what the next read sends under the protocol chosen.
  connect(protocol, &QComboBox::currentIndexChanged, this, [this] {
    // The panel asks the logic for the protocol, not the combo box, so the new index has to reach
    // m_protocol first.
    exchange_.SaveQuietly();
    RefreshFieldPanel(this);
  });

  // The status texts: a long one (a path given with --port) shows with its
  // middle left out.
  auto* portStatus = new ElidingLabel(QStringLiteral("_"), this);
  SetControlId(portStatus, OstrelControl::PortStatus);
  at(portStatus, 250, 110, 48, 19);
  portStatus->setWordWrap(true);
  portStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  MakeHexBox(edit(OstrelControl::Template, 6, 238, 229, 14, false, false));
  MakeHexBox(edit(OstrelControl::Request, 6, 265, 240, 14, true, false));

  auto* simulate = new WrappingCheckBox(QStringLiteral("имит. БК"), this);
  SetControlId(simulate, OstrelControl::Simulate);
  at(simulate, 273, 137, 31, 20);
  // Qt does not emit clicked for setChecked, so loading the members into the box does not run this
  // handler again.
  connect(simulate, &QCheckBox::clicked, this, [this] {
    // Letters in the port or EBS box make the save fail, and the logic's handler is then not run.
    // The check boxes below have the same guard.
    if (!SaveData()) return;
    logic_.OnSimulateClicked();
    // Tested after the handler has run. While the simulation is on, the controls keep what they
    // show until another load, such as the one after the next link events.
    if (logic_.m_simulate == 0) LoadData();
  });

  edit(OstrelControl::SpeedTime, 37, 83, 41, 14, true, true);
  edit(OstrelControl::Power, 116, 83, 24, 14, true, true);

  statusLabel_ = new ElidingLabel(QStringLiteral("_"), this);
  SetControlId(statusLabel_, OstrelControl::ReadStatus);
  at(statusLabel_, 6, 112, 193, 8);

  auto* statusCheck = button(OstrelControl::StatusButton, "t", 304, 113, 7, 14);
  // Out of the user's reach, but still numbered and connected, so code can find it and click it.
  statusCheck->setVisible(false);
  connect(statusCheck, &QPushButton::clicked, this, [this] { Command(*this, [&] { logic_.StatusCheck(); }); });

  auto* gear = slider(OstrelControl::GearTrackbar, 49, 133, 68, 17, kGearMax, true);
  // With Qt's default tracking, valueChanged comes during a drag and not just at its end, so the
  // handler runs for each position the handle passes through.
  connect(gear, &QSlider::valueChanged, this, [this] { Command(*this, [&] { logic_.OnGearTrackbar(); }); });
  edit(OstrelControl::GearCode, 117, 137, 20, 14, true, true);
  auto* maxPower = slider(OstrelControl::MaxPowerTrackbar, 49, 154, 68, 15, kMaxPowerMax, false);
  connect(maxPower, &QSlider::valueChanged, this, [this] { Command(*this, [&] { logic_.OnMaxPowerTrackbar(); }); });

  // The check boxes only save: their change goes straight into the frame
  // (and the fields panel).
  connect(check(OstrelControl::ZeroStart, "~0 Старт (P5/P09)", 6, 172, 75, 10), &QCheckBox::clicked, this, [this] {
    if (!SaveData()) return;
    logic_.OnZeroStartClicked();
    // LoadData would refresh the panel, but this handler does not call it, so the panel is
    // refreshed on its own.
    RefreshFieldPanel(this);
  });
  edit(OstrelControl::MaxPower, 117, 154, 20, 14, true, true);
  connect(check(OstrelControl::Cruise, "Круиз (P6/P17)", 97, 172, 61, 10), &QCheckBox::clicked, this, [this] {
    if (!SaveData()) return;
    logic_.OnCruiseClicked();
    RefreshFieldPanel(this);
  });
  connect(check(OstrelControl::SoftStart, "~Плав. старт (P7/P12)", 6, 187, 89, 10), &QCheckBox::clicked, this, [this] {
    if (!SaveData()) return;
    logic_.OnSoftStartClicked();
    RefreshFieldPanel(this);
  });

  // The level can be typed or stepped. Typed text reaches m_ebs only with the next save, whichever
  // command or event causes it.
  auto* ebsEdit = edit(OstrelControl::Ebs, 144, 185, 18, 14, false, true);
  auto ebsSpin = [this](int delta) { Command(*this, [&] { logic_.EbsSpin(delta); }); };
  SetControlId(MakeUpDown(this, DialogUnitsRect(dialogFont, 163, 185, 10, 14), ebsSpin), OstrelControl::EbsSpin);
  ebsEdit->installEventFilter(new ArrowKeys(ebsEdit, ebsSpin));

  auto* throttle = slider(OstrelControl::ThrottleTrackbar, 173, 136, 68, 13, kThrottleMax, false);
  connect(throttle, &QSlider::valueChanged, this, [this] { Command(*this, [&] { logic_.OnThrottleTrackbar(); }); });
  edit(OstrelControl::Throttle, 241, 136, 20, 14, true, true);
  auto* maxSpeed = slider(OstrelControl::MaxSpeedTrackbar, 173, 153, 68, 15, kMaxSpeedMax, false);
  connect(maxSpeed, &QSlider::valueChanged, this, [this] { Command(*this, [&] { logic_.OnMaxSpeedTrackbar(); }); });
  edit(OstrelControl::MaxSpeed, 241, 153, 20, 14, true, true);

  captureButton_ = button(OstrelControl::Capture, "В файл 60s", 253, 92, 55, 14);
  connect(captureButton_, &QPushButton::clicked, this, [this] { Command(*this, [&] { logic_.Capture(); }); });

  // Labels (no identifiers; never focused).
  label(QStringLiteral("Сырой входной поток (от КМ):"), 6, 7, 111, 8, false);
  label(QStringLiteral("Порт COM"), 228, 9, 36, 8, false);
  label(QStringLiteral("Расшифровка:"), 6, 36, 50, 8, false);
  label(QStringLiteral("Декодер"), 14, 67, 30, 8, false);
  label(QStringLiteral("V/T="), 17, 85, 15, 8, false);
  label(QStringLiteral("P="), 103, 84, 10, 8, false);
  // A row of hyphens used as a dividing line between the link's part of the window and the
  // settings below; the label cuts off what goes beyond its width.
  label(QString(129, QLatin1Char('-')), 6, 126, 302, 8, false);
  label(QStringLiteral("\"Передача\":"), 11, 139, 40, 8, false);
  label(QStringLiteral("МахP (-/P14):"), 13, 151, 34, 17, true);
  label(QStringLiteral("Курок:"), 148, 138, 22, 8, true);
  label(QStringLiteral("МахV (P8/P08):"), 145, 151, 26, 17, true);
  label(QStringLiteral("EBS (P9/P11):"), 95, 187, 46, 8, true);
  label(QStringLiteral("Начальный шаблон:"), 6, 226, 67, 8, false);
  label(QStringLiteral("Выходной поток (к КМ):"), 8, 254, 79, 8, false);

  // Not in the Windows template: in the free space left of the connection
  // status.
  portInfo_ = new PortInfoLabel(this);
  // Ends at x 248 (192 + 56), two units short of the port status, which starts at 250.
  at(portInfo_, 192, 84, 56, 40);

  // The two response boxes are measured by the longest frame the display reads, the template and
  // the request by the longest it sends. This stands last because all four boxes must exist to be
  // found.
  const std::size_t read = LongestFrameRead(LinkRole::Display);
  const std::size_t sent = LongestFrameSent(LinkRole::Display);
  auto hex = [this](OstrelControl id) { return FindControl<QLineEdit>(this, id); };
  FitHexBoxes({{hex(OstrelControl::RawResponse), read},
               {hex(OstrelControl::DecodedResponse), read},
               {hex(OstrelControl::Template), sent},
               {hex(OstrelControl::Request), sent}});
}

// Pairs each control with the address of a member of logic_. The dialog owns both logic_ and
// exchange_, so the addresses stay valid as long as the exchange is used. A new control that
// carries data needs an entry here, or saves and loads pass it by.
void COstrelDlg::BindData() {
  auto line = [this](OstrelControl id) { return FindControl<QLineEdit>(this, id); };
  // Line edits and labels both go through AddText, so they are looked up as plain widgets.
  auto text = [this](OstrelControl id) { return FindControl<QWidget>(this, id); };
  auto slider = [this](OstrelControl id) { return FindControl<QSlider>(this, id); };
  auto box = [this](OstrelControl id) { return FindControl<QCheckBox>(this, id); };
  DisplayLogic& l = logic_;
  exchange_.AddInt(line(OstrelControl::PortNumber), &l.m_portNumber);
  exchange_.AddText(text(OstrelControl::RawResponse), &l.m_rawText);
  exchange_.AddText(text(OstrelControl::DecodedResponse), &l.m_decodedText);
  exchange_.AddComboIndex(FindControl<QComboBox>(this, OstrelControl::Protocol), &l.m_protocol);
  exchange_.AddText(text(OstrelControl::PortStatus), &l.m_portStatusText);
  exchange_.AddText(text(OstrelControl::Template), &l.m_templateText);
  exchange_.AddText(text(OstrelControl::Request), &l.m_txText);
  exchange_.AddCheck(box(OstrelControl::Simulate), &l.m_simulate);
  exchange_.AddInt(line(OstrelControl::SpeedTime), &l.m_speedTime);
  exchange_.AddInt(line(OstrelControl::Power), &l.m_power);
  exchange_.AddText(text(OstrelControl::ReadStatus), &l.m_statusText);
  // A trackbar takes two entries: its position, and the text box beside it, which the logic fills
  // when the trackbar's handler runs.
  exchange_.AddSliderPosition(slider(OstrelControl::GearTrackbar), &l.m_gear);
  exchange_.AddText(text(OstrelControl::GearCode), &l.m_gearText);
  exchange_.AddSliderPosition(slider(OstrelControl::MaxPowerTrackbar), &l.m_maxPower);
  exchange_.AddText(text(OstrelControl::MaxPower), &l.m_maxPowerText);
  exchange_.AddCheck(box(OstrelControl::ZeroStart), &l.m_zeroStart);
  exchange_.AddCheck(box(OstrelControl::Cruise), &l.m_cruise);
  exchange_.AddCheck(box(OstrelControl::SoftStart), &l.m_softStart);
  exchange_.AddInt(line(OstrelControl::Ebs), &l.m_ebs);
  exchange_.AddSliderPosition(slider(OstrelControl::ThrottleTrackbar), &l.m_throttle);
  exchange_.AddSliderPosition(slider(OstrelControl::MaxSpeedTrackbar), &l.m_maxSpeed);
  exchange_.AddText(text(OstrelControl::Throttle), &l.m_throttleText);
  exchange_.AddText(text(OstrelControl::MaxSpeed), &l.m_maxSpeedText);
}

void COstrelDlg::UsePort(const QString& path) {
  const std::string device = path.toStdString();
  logic_.SetPortOverride(device);
  // A result of zero or less means that no COM number stands for this path. The number in
  // m_portNumber then stays as it was, and the path set above decides which device is opened.
  const int com = ComNumberOfDevice(device);
  if (com > 0) logic_.m_portNumber = com;
  ShowPortGiven(FindControl<QLineEdit>(this, OstrelControl::PortNumber),
                FindControl<QWidget>(this, OstrelControl::PortSpin), device, com);
  // Loads without saving first: a save would put the box's old number over the one just set.
  LoadData();
}

bool COstrelDlg::SaveData() { return exchange_.Save(); }

// After the bound controls it refreshes what exchange_ has no entry for: the buttons' enabled
// states, the port information, the replay item, the fields panel and the tooltip.
void COstrelDlg::LoadData() {
  exchange_.Load();
  // Both read buttons follow one flag, so they are enabled and greyed together.
  singleReadButton_->setEnabled(logic_.m_readButtonsEnabled);
  autoReadButton_->setEnabled(logic_.m_readButtonsEnabled);
  captureButton_->setEnabled(logic_.m_captureButtonEnabled);
  portInfo_->Show(logic_);
  RefreshReplayItem(this);
  RefreshFieldPanel(this);
  // The capture note has no control of its own and shows as the status line's tooltip; an empty
  // note means no tooltip.
  statusLabel_->setToolTip(QString::fromStdString(logic_.m_captureNote));
}

void COstrelDlg::OnAbout() {
  ShowAboutBox(
      this, {QStringLiteral("О проекте Ostrel"), QStringLiteral("Ostrel, v.2.0 2020г"), QStringLiteral("Стенд БК - КМ"),
             QRect(42, 10, 114, 17), QRect(43, 31, 66, 8), ProgramIcon(QStringLiteral("ostrel"))});
}

// Needs no save and load around it: the dialog is given the port itself and none of the bound
// members.
void COstrelDlg::OnBaud() { ShowBaudDialog(this, logic_.Port(), CDskir::Layout::Display); }

}  // namespace scooter
