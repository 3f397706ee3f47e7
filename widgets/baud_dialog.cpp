/*
 * A modal-style box for choosing a serial port's baud rate, laid out for either of two programs.
 * The rate under edit lives in rate_, starts as the port's current one, and moves between that
 * field and the edit box through SaveRate and LoadRate. Arrow buttons and the Up and Down keys
 * change only these two; the port is touched when OK or Enter reaches accept. A refused text or
 * rate keeps the dialog open with an error line, while Cancel closes it without applying anything.
 */
#include "widgets/baud_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <string>

#include "serial/baud_ladder.h"
#include "link/serial_port.h"
#include "widgets/control_id.h"
#include "widgets/data_exchange.h"
#include "widgets/dialog_units.h"
#include "widgets/up_down.h"

namespace scooter {
namespace {

struct Rect {
  int x, y, w, h;
};

// Positions of templates 131 (controller) and 132 (display), dialog units.
struct BaudLayout {
  Rect ok, cancel, label, edit, arrows;
  int editId, arrowsId;
};
constexpr BaudLayout kControllerLayout{
    {13, 25, 50, 14}, {72, 25, 50, 14}, {7, 9, 65, 8}, {72, 7, 46, 14}, {119, 7, 10, 14}, 1030, 1031};
constexpr BaudLayout kDisplayLayout{
    {14, 25, 50, 14}, {72, 25, 50, 14}, {8, 8, 62, 8}, {72, 7, 46, 14}, {118, 7, 10, 14}, 1024, 1026};

constexpr int kDialogWidth = 135;
constexpr int kDialogHeight = 46;
// The extra 20 units hold the error line, which starts at 42, below the buttons' bottom edge at 25
// + 14 = 39.
constexpr int kDialogHeightWithError = 66;

QRect Du(const QFont& font, const Rect& r) { return DialogUnitsRect(font, r.x, r.y, r.w, r.h); }

}  // namespace

CDskir::CDskir(SerialPort& port, Layout layout, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      port_(port) {
  const BaudLayout& l = layout == Layout::Controller ? kControllerLayout : kDisplayLayout;
  const QFont font = DialogFont();
  setFont(font);
  setWindowTitle(QStringLiteral("Скорость"));
  setObjectName(layout == Layout::Controller ? QStringLiteral("131") : QStringLiteral("132"));
  setFixedSize(DialogUnitsRect(font, 0, 0, kDialogWidth, kDialogHeight).size());

  // Tab order is creation order: OK, Cancel, label, edit, arrows.
  ok_ = new QPushButton(QStringLiteral("ОК"), this);
  SetControlId(ok_, 1);
  ok_->setGeometry(Du(font, l.ok));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &CDskir::accept);

  cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
  SetControlId(cancel_, 2);
  cancel_->setGeometry(Du(font, l.cancel));
  connect(cancel_, &QPushButton::clicked, this, &CDskir::reject);

  auto* label = new QLabel(QStringLiteral("Текущая скорость:"), this);
  label->setGeometry(Du(font, l.label));

  edit_ = new QLineEdit(this);
  SetControlId(edit_, l.editId);
  edit_->setGeometry(Du(font, l.edit));
  edit_->setAlignment(Qt::AlignCenter);
  // Lets eventFilter see the arrow keys before the line edit does.
  edit_->installEventFilter(this);

  auto* arrows = new UpDownControl(this);
  SetControlId(arrows, l.arrowsId);
  arrows->setGeometry(Du(font, l.arrows));
  // A negative delta means up here, so the sign must not be swapped.
  arrows->SetHandler([this](int delta) { delta < 0 ? StepUp() : StepDown(); });
  up_ = arrows->UpArrow();
  down_ = arrows->DownArrow();

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("error"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #b00000"));
  error_->setGeometry(DialogUnitsRect(font, 7, 42, kDialogWidth - 14, kDialogHeightWithError - 44));
  error_->hide();

  rate_ = port_.CurrentBaud();
  LoadRate();
  // The rate box has the keyboard as the dialog opens, its text selected:
  // a rate typed replaces it, Enter applies it, the arrow keys step it.
  // (Left to itself, Qt would give the focus to the first button.)
  edit_->setFocus(Qt::OtherFocusReason);
  edit_->selectAll();
}

// Parses into a local first, so on failure rate_ keeps its last valid number. With rate_ at 9600,
// "9600x" or an empty box returns false and leaves 9600; " +4800 " gives 4800.
bool CDskir::SaveRate() {
  int value = 0;
  if (!DataExchange::ParseDecimal(edit_->text(), value)) return false;
  rate_ = value;
  return true;
}

void CDskir::LoadRate() { edit_->setText(QString::number(rate_)); }

void CDskir::StepUp() {
  SaveRate();  // text that is no number steps from the last valid rate
  rate_ = BaudStepUp(rate_);
  LoadRate();
}

void CDskir::StepDown() {
  SaveRate();
  rate_ = BaudStepDown(rate_);
  LoadRate();
}

// Asks isHidden, not isVisible: a child of a dialog not yet on screen is never visible, even after
// its own show().
QString CDskir::ErrorText() const { return error_->isHidden() ? QString() : error_->text(); }

// The dialog grows once from 46 to 66 units and stays so; a later error only replaces the text.
void CDskir::ShowError(const QString& text) {
  error_->setText(text);
  error_->show();
  setFixedSize(DialogUnitsRect(font(), 0, 0, kDialogWidth, kDialogHeightWithError).size());
}

// The base accept, which closes the dialog, runs only after the port has taken the rate. A rate
// the port refuses stays in rate_ and in the box, selected for retyping.
void CDskir::accept() {
  if (!SaveRate()) {
    ShowError(QString::fromUtf8(kWholeNumberText));
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  std::string error;
  if (!port_.ApplyBaud(rate_, error)) {
    ShowError(QStringLiteral("Скорость %1 не принята портом (%2)").arg(rate_).arg(QString::fromStdString(error)));
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  QDialog::accept();
}

bool CDskir::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up) {
      StepUp();
      // Consumed, so the line edit does not handle the key as well.
      return true;
    }
    if (key == Qt::Key_Down) {
      StepDown();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace scooter
