#include "widgets/field_panel.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "link/frame_log_text.h"
#include "protocol/protocol_description.h"
#include "widgets/hex_font.h"

namespace scooter {
namespace {

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString RangeText(const FieldRange& range) {
  QString text = Utf8(RangeValueText(range, range.min) + ".." + RangeValueText(range, range.max));
  if (range.step != 1) text += QStringLiteral(", шаг ") + Utf8(RangeValueText(range, range.step));
  return text;
}

// The far end as the windows name it: the display is "БК", the controller "КМ".
QString Peer(LinkRole role) { return role == LinkRole::Controller ? QStringLiteral("БК") : QStringLiteral("КМ"); }

}  // namespace

FieldSpinBox::FieldSpinBox(const FieldRange& range, QWidget* parent) : QDoubleSpinBox(parent) {
  // Values as the frame lines and --set write them, beside the name they
  // take there: the point as the decimal sign, no group separators.
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::OmitGroupSeparator);
  setLocale(c);
  setDecimals(range.decimals);
  setRange(range.min, range.max);
  setSingleStep(range.step);
  // A value goes into the frames when it is whole: on Enter or the arrows,
  // not at each digit typed.
  setKeyboardTracking(false);
  setAlignment(Qt::AlignRight);
}

void FieldSpinBox::ShowValue(double value) {
  if (value == this->value()) return;
  const QSignalBlocker quiet(this);
  setValue(value);
}

void FieldSpinBox::OnValueSet(std::function<void(double)> handler) {
  connect(this, &QDoubleSpinBox::valueChanged, this, [handler = std::move(handler)](double value) { handler(value); });
}

FieldPanel::FieldPanel(FieldPanelSource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
  setWindowTitle(QString::fromUtf8(kFieldPanelTitle));
  auto* content = new QWidget;
  content_ = content;
  auto* column = new QVBoxLayout(content);
  for (Section* section : {&received_, &sent_}) {
    section->box = new QGroupBox(content);
    section->grid = new QGridLayout(section->box);
    section->grid->setColumnStretch(0, 1);
    column->addWidget(section->box);
  }
  column->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  resize(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 64, fontMetrics().height() * 34);
}

void FieldPanel::List(Section& section, const ProtocolDescription* protocol, Direction direction,
                      const QString& caption, bool editable) {
  const QString name = protocol != nullptr ? QString::fromUtf8(ItemText(*protocol, source_.role)).trimmed() : QString();
  section.box->setTitle(name.isEmpty() ? caption : caption + QStringLiteral(": ") + name);
  if (section.built && section.listed == protocol) return;
  section.built = true;
  section.listed = protocol;
  // The rows go later, not now: a refresh may come from a row's own
  // spin box, inside its signal.
  while (QLayoutItem* item = section.grid->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  section.infos = protocol != nullptr ? FieldInfos(*protocol, direction) : std::vector<FieldInfo>{};
  section.values.clear();
  if (section.infos.empty()) {
    section.grid->addWidget(new QLabel(QStringLiteral("Полей нет"), section.box), 0, 0);
    return;
  }
  const QFont hex = MakeHexFont();
  int row = 0;
  for (const FieldInfo& info : section.infos) {
    auto* title = new QLabel(Utf8(info.title), section.box);
    auto* key = new QLabel(Utf8(info.name), section.box);
    key->setFont(hex);
    key->setEnabled(false);  // greyed: the name of the frame lines and --set
    section.grid->addWidget(title, row, 0);
    section.grid->addWidget(key, row, 1);
    QWidget* value = nullptr;
    if (editable) {
      auto* spin = new FieldSpinBox(info.range, section.box);
      spin->setObjectName(QStringLiteral("sent:") + Utf8(info.name));
      spin->OnValueSet([this, field = info.field](double v) {
        if (source_.setSent) source_.setSent(field, v);
      });
      auto* range = new QLabel(RangeText(info.range), section.box);
      range->setEnabled(false);
      section.grid->addWidget(spin, row, 2);
      section.grid->addWidget(range, row, 3);
      value = spin;
    } else {
      auto* label = new QLabel(QStringLiteral("—"), section.box);
      label->setObjectName(QStringLiteral("received:") + Utf8(info.name));
      label->setFont(hex);
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      section.grid->addWidget(label, row, 2);
      value = label;
    }
    section.values.push_back(value);
    ++row;
  }
}

void FieldPanel::Refresh() {
  const LinkRole role = source_.role;
  const FrameLogEntry& record = source_.received();
  const bool anyReceived = record.length > 0;
  const ProtocolDescription* receivedProtocol =
      anyReceived ? &DescriptionOf(record) : (source_.expectedProtocol ? source_.expectedProtocol() : nullptr);
  const ProtocolDescription* sent = source_.sentProtocol ? source_.sentProtocol() : nullptr;
  const bool relisted = received_.listed != receivedProtocol || sent_.listed != sent;
  List(received_, receivedProtocol, ProtocolDescription::ReceivedDirection(role),
       QStringLiteral("Принятый кадр (от %1)").arg(Peer(role)), false);
  const std::vector<FieldValueText> fields = anyReceived ? FrameFieldTexts(record) : std::vector<FieldValueText>{};
  for (std::size_t i = 0; i < received_.infos.size(); ++i) {
    const auto value = std::find_if(fields.begin(), fields.end(),
                                    [&](const FieldValueText& f) { return f.field == received_.infos[i].field; });
    static_cast<QLabel*>(received_.values[i])->setText(value != fields.end() ? Utf8(value->text) : QStringLiteral("—"));
  }

  List(sent_, sent, ProtocolDescription::SentDirection(role),
       QStringLiteral("Отправляемый кадр (к %1)").arg(Peer(role)), true);
  for (std::size_t i = 0; i < sent_.infos.size(); ++i) {
    static_cast<FieldSpinBox*>(sent_.values[i])->ShowValue(source_.sentValue(sent_.infos[i]));
  }
  // New rows show once the event loop has run (Qt shows a widget added to a
  // visible window then): they are measured after that.
  if (relisted && isVisible()) QTimer::singleShot(0, this, [this] { FitRows(); });
}

FieldSpinBox* FieldPanel::SentSpin(std::string_view name) const {
  for (std::size_t i = 0; i < sent_.infos.size(); ++i) {
    if (sent_.infos[i].name == name) return static_cast<FieldSpinBox*>(sent_.values[i]);
  }
  return nullptr;
}

QLabel* FieldPanel::ReceivedValue(std::string_view name) const {
  for (std::size_t i = 0; i < received_.infos.size(); ++i) {
    if (received_.infos[i].name == name) return static_cast<QLabel*>(received_.values[i]);
  }
  return nullptr;
}

void FieldPanel::showEvent(QShowEvent* event) {
  Refresh();
  FitRows();
  QWidget::showEvent(event);
}

void FieldPanel::FitRows() {
  // Every row in sight where the screen has room (the rest scrolls); the
  // panel grows for a protocol with more rows, never shrinks under the user.
  content_->layout()->activate();
  const QSize rows = content_->sizeHint();
  const int room = screen() != nullptr ? screen()->availableGeometry().height() * 9 / 10 : rows.height();
  resize(std::max(width(), rows.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent)),
         std::max(height(), std::min(rows.height(), room)));
}

FieldPanel* InstallFieldPanel(QWidget* dialog, FieldPanelSource source) {
  auto* panel = new FieldPanel(std::move(source), dialog);
  auto* action = new QAction(QString::fromUtf8(kFieldPanelTitle), dialog);
  action->setObjectName(kFieldPanelActionName);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  action->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(action, &QAction::triggered, panel, [panel] {
    panel->show();
    panel->raise();
    panel->activateWindow();
  });
  dialog->addAction(action);
  return panel;
}

void RefreshFieldPanel(QWidget* dialog) {
  for (FieldPanel* panel : dialog->findChildren<FieldPanel*>(Qt::FindDirectChildrenOnly)) {
    if (panel->isVisible()) panel->Refresh();
  }
}

}  // namespace scooter
