#include "widgets/window_style.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>

#include "protocol/protocol_registry.h"
#include "widgets/hex_font.h"

namespace scooter {
namespace {

// The tooltip of a hex box is its whole text as it is when the user hovers,
// however the text came (a frame shown, a template typed): the data
// exchange sets the text with the box's signals blocked, so no signal could
// keep it up to date.
class WholeTextTip : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      if (auto* box = qobject_cast<QLineEdit*>(watched)) box->setToolTip(box->text().trimmed());
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

Qt::WindowFlags MainWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

void MakeReadOnlyBox(QLineEdit* box) {
  box->setReadOnly(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
}

void MakeHexBox(QLineEdit* box) {
  box->setFont(MakeHexFont());
  box->installEventFilter(new WholeTextTip(box));
}

void AddProtocolItems(QComboBox* box, LinkRole role) {
  for (const ProtocolDescription* protocol : ComboProtocols(role)) {
    box->addItem(QString::fromUtf8(ItemText(*protocol, role)));
  }
}

}  // namespace scooter
