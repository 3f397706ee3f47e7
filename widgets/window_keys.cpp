#include "widgets/window_keys.h"

#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace scooter {
namespace {

// The box Enter applies: the focus itself, or the combo box whose edit field
// has it; null when the focus is on nothing the user types into.
QWidget* TypedBox(QWidget* focus) {
  if (focus == nullptr) return nullptr;
  if (auto* combo = qobject_cast<QComboBox*>(focus->parentWidget()); combo && combo->isEditable()) return combo;
  if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->isEditable()) return combo;
  if (auto* edit = qobject_cast<QLineEdit*>(focus); edit && !edit->isReadOnly()) return edit;
  return nullptr;
}

// Sees the keys the window's controls left alone (they reach the dialog
// last, before its own key handling).
class WindowKeys : public QObject {
 public:
  WindowKeys(QDialog* window, std::function<void(QWidget*)> apply)
      : QObject(window), window_(window), apply_(std::move(apply)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Escape: return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (QWidget* box = TypedBox(window_->focusWidget()); box && apply_) apply_(box);
        return true;
      default: return false;
    }
  }

 private:
  QDialog* window_;
  std::function<void(QWidget*)> apply_;
};

}  // namespace

void InstallWindowKeys(QDialog* window, std::function<void(QWidget* box)> apply) {
  // A push button in a dialog presses itself on Enter while it has the
  // focus (its "auto default"), before the dialog sees the key; without it
  // the key comes on to the window, which presses nothing.
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->window() != window) continue;
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  window->installEventFilter(new WindowKeys(window, std::move(apply)));
}

}  // namespace scooter
