#include "widgets/port_info_label.h"

#include <QLineEdit>
#include <QPalette>
#include <QStringList>

#include "serial/port_identity.h"
#include "serial/port_names.h"

namespace scooter {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

int ComNumberOfDevice(const std::string& path, const std::vector<std::string>& devices) {
  const std::string device = ResolvedDevice(path);
  if (device.empty()) return 0;
  for (int n = 1; n <= kComNumbers; ++n) {
    const std::string candidate = DeviceForComNumber(n, devices);
    if (!candidate.empty() && ResolvedDevice(candidate) == device) return n;
  }
  return 0;
}

int ComNumberOfDevice(const std::string& path) { return ComNumberOfDevice(path, ListSerialDevices()); }

void ShowPortGiven(QLineEdit* comBox, QWidget* comArrows, const std::string& path, int com) {
  const QString tip =
      com > 0
          ? QStringLiteral("Порт задан ключом --port: %1 (это COM%2)").arg(Utf8(path)).arg(com)
          : QStringLiteral("Порт задан ключом --port: %1 (не из портов COM1..COM%2)").arg(Utf8(path)).arg(kComNumbers);
  comBox->setText(com > 0 ? QString::number(com) : QString());
  for (QWidget* w : {static_cast<QWidget*>(comBox), comArrows}) {
    w->setEnabled(false);
    w->setToolTip(tip);
  }
}

PortInfoLabel::PortInfoLabel(QWidget* parent) : ElidingLabel(parent) {
  setObjectName(QStringLiteral("portInfo"));
  setWordWrap(true);
  setAlignment(Qt::AlignRight | Qt::AlignTop);
  // Smaller than the template's texts: an identity is long and the free
  // places in the templates are narrow.
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  setFont(small);
}

void PortInfoLabel::Show(const PortChoice& choice, const std::function<std::string()>& deviceOfCom) {
  const std::string& reason = choice.reason;
  const std::string& given = choice.given;
  const std::string key = std::to_string(choice.com) + '\n' + given + '\n' + choice.status + '\n' + reason;
  if (key == shownKey_) return;
  shownKey_ = key;

  const std::string path = given.empty() ? deviceOfCom() : given;
  // The reason, when there is one, stands in for the port's name: it names
  // the path itself, and the name stays in the tooltip.
  QString text = Utf8(reason);
  QStringList tip;
  if (!reason.empty()) tip << text;
  if (path.empty()) {
    if (reason.empty()) text = QStringLiteral("COM%1: нет устройства").arg(choice.com);
  } else {
    const PortIdentity id = IdentifyPort(path);
    if (reason.empty()) {
      text = given.empty() ? QStringLiteral("COM%1 = %2").arg(choice.com).arg(Utf8(id.identity))
                           : QStringLiteral("%1: %2").arg(Utf8(id.path), Utf8(id.identity));
    }
    tip << QStringLiteral("Путь: %1").arg(Utf8(id.path));
    if (!id.device.empty() && id.device != id.path) tip << QStringLiteral("Устройство: %1").arg(Utf8(id.device));
    if (!id.byId.empty()) tip << QStringLiteral("Постоянное имя: %1").arg(Utf8(id.byId));
  }
  tip << (given.empty() ? QStringLiteral("COM n - n-е последовательное устройство: сначала адаптеры USB "
                                         "(ttyUSB*, ttyACM*), затем встроенные порты (ttyS*). Любой "
                                         "другой путь: ключ --port")
                        : QStringLiteral("Порт задан ключом --port; номер COM не используется"));

  // The reason in red, so a port that failed is seen at a glance; the
  // device in grey, as a note beside the template's own texts.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, reason.empty() ? QColor(0x50, 0x50, 0x50) : QColor(0xa0, 0, 0));
  setPalette(colours);
  setText(text);
  setToolTip(tip.join(QLatin1Char('\n')));
}

}  // namespace scooter
