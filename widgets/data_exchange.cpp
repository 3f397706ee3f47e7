#include "widgets/data_exchange.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <charconv>
#include <limits>

namespace scooter {
namespace {

QString TextOf(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return control->windowTitle();
}

void SetTextOf(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // Keep the cursor (and with it the scroll position) where the user left
    // it when the text does not change. A new text shows from its start:
    // setText leaves the cursor at the end, and a line edit scrolls a text
    // wider than its box until the cursor is in sight, which hides a
    // frame's first bytes.
    if (edit->text() != text) {
      edit->setText(text);
      edit->setCursorPosition(0);
    }
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else {
    control->setWindowTitle(text);
  }
}

int SelectedIndex(const QComboBox* combo) {
  const int index = combo->currentIndex();
  if (index < 0) return -1;
  if (combo->isEditable() && combo->currentText() != combo->itemText(index)) return -1;
  return index;
}

}  // namespace

DataExchange::DataExchange(QString programName) : programName_(std::move(programName)) {}

void DataExchange::AddText(QWidget* lineEditOrLabel, std::string* member) {
  bindings_.push_back({Kind::Text, lineEditOrLabel, member});
}
void DataExchange::AddInt(QLineEdit* edit, int* member) { bindings_.push_back({Kind::Int, edit, member}); }
void DataExchange::AddCheck(QAbstractButton* box, int* member) { bindings_.push_back({Kind::Check, box, member}); }
void DataExchange::AddComboIndex(QComboBox* combo, int* member) {
  bindings_.push_back({Kind::ComboIndex, combo, member});
}
void DataExchange::AddSliderPosition(QSlider* slider, int* member) {
  bindings_.push_back({Kind::SliderPosition, slider, member});
}

bool DataExchange::ParseDecimal(const QString& text, int& value) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (*first == '+') ++first;  // from_chars takes a minus only
  long long parsed = 0;
  const auto [end, err] = std::from_chars(first, last, parsed);
  if (err != std::errc() || end != last) return false;
  if (parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max()) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool DataExchange::SaveBinding(const Binding& b) {
  switch (b.kind) {
    case Kind::Text: *static_cast<std::string*>(b.member) = TextOf(b.control).toStdString(); break;
    case Kind::Int:
      if (!b.control->isEnabled()) return true;
      return ParseDecimal(static_cast<QLineEdit*>(b.control)->text(), *static_cast<int*>(b.member));
    case Kind::Check:
      *static_cast<int*>(b.member) = static_cast<QAbstractButton*>(b.control)->isChecked() ? 1 : 0;
      break;
    case Kind::ComboIndex: *static_cast<int*>(b.member) = SelectedIndex(static_cast<QComboBox*>(b.control)); break;
    case Kind::SliderPosition: *static_cast<int*>(b.member) = static_cast<QSlider*>(b.control)->value(); break;
  }
  return true;
}

bool DataExchange::Save() {
  refused_.clear();
  for (const Binding& b : bindings_) {
    if (!SaveBinding(b)) {
      refused_.push_back(b.control);
      AskForWholeNumber(static_cast<QLineEdit*>(b.control));
      return false;
    }
  }
  return true;
}

void DataExchange::SaveQuietly() {
  refused_.clear();
  for (const Binding& b : bindings_) {
    if (!SaveBinding(b)) refused_.push_back(b.control);
  }
}

void DataExchange::AskForWholeNumber(QLineEdit* box) {
  box->setFocus();
  box->selectAll();
  if (asking_) return;  // one message at a time
  // Opened without a loop of its own: the command that asked returns at
  // once, and the window stays blocked until the message is closed.
  auto* message = new QMessageBox(QMessageBox::Warning, programName_, QString::fromUtf8(kWholeNumberText),
                                  QMessageBox::Ok, box->window());
  message->setAttribute(Qt::WA_DeleteOnClose);
  // The focus changes that closing the message brings are delivered after
  // `finished`; the box takes the focus back once they are through.
  QObject::connect(message, &QDialog::finished, box, [box] {
    QTimer::singleShot(0, box, [box] {
      box->setFocus();
      box->selectAll();
    });
  });
  asking_ = message;
  message->open();
}

void DataExchange::Load() {
  for (const Binding& b : bindings_) {
    const QSignalBlocker blocker(b.control);
    switch (b.kind) {
      case Kind::Text: SetTextOf(b.control, QString::fromStdString(*static_cast<std::string*>(b.member))); break;
      case Kind::Int:
        // A box whose text the last save refused is left as the user typed it.
        if (b.control->isEnabled() && std::find(refused_.begin(), refused_.end(), b.control) == refused_.end()) {
          SetTextOf(b.control, QString::number(*static_cast<int*>(b.member)));
        }
        break;
      case Kind::Check: static_cast<QAbstractButton*>(b.control)->setChecked(*static_cast<int*>(b.member) != 0); break;
      case Kind::ComboIndex: {
        auto* combo = static_cast<QComboBox*>(b.control);
        const int index = *static_cast<int*>(b.member);
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        // An editable combo box keeps typed text at the same index; put the
        // item's own text back (or none, for no selection).
        if (combo->isEditable()) combo->setEditText(combo->itemText(combo->currentIndex()));
        break;
      }
      case Kind::SliderPosition: static_cast<QSlider*>(b.control)->setValue(*static_cast<int*>(b.member)); break;
    }
  }
}

}  // namespace scooter
